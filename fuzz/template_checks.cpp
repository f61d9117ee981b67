/*
 * Tests the pieces of a cut against the text they came from, with SoundSection judging each body
 * part.
 */
#include "fuzz/template_checks.h"

#include "fuzz/fuzz_workdir.h"

bool SoundSection(const std::string& section, std::string_view open, std::string_view close) {
  if (section.empty()) return true;
  return section.compare(0, open.size(), open) == 0 && section.find(close) == std::string::npos;
}

void CheckCutFrame(std::string_view text, const std::string& header, const std::string& footer,
                   const std::vector<std::string>& bodyParts, size_t maxBodyParts) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  FUZZ_CHECK(text.compare(0, header.size(), header) == 0);
  FUZZ_CHECK(header.find("%e") == std::string::npos);
  // Bounds the footer before the next check subtracts its size, which would wrap if larger; 10
  // bytes of text allow a footer of 8.
  FUZZ_CHECK(footer.size() + 2 <= text.size());
  FUZZ_CHECK(text.compare(text.size() - footer.size(), footer.size(), footer) == 0);
  FUZZ_CHECK(bodyParts.size() <= maxBodyParts);
  // SoundSection accepts an empty section, so emptiness is ruled out separately.
  for (const std::string& part : bodyParts) FUZZ_CHECK(SoundSection(part, "%3", "%4") && !part.empty());
}
