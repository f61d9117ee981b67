/*
 * Loads a template file into a string and cuts sections or repeated body parts from such text by
 * plain searches. The cutting functions return copies, so their results outlive the text passed
 * in.
 */
#include "support/template_text.h"

#include <cstdio>

#include "support/platform.h"

TemplateFileRead ReadTemplateFile(const BaseFolder& base, std::string_view name, std::string* text) {
  text->clear();
  std::FILE* file = OpenForReading(base, name).value;
  if (!file) return TemplateFileRead::kCannotOpen;
  // Read in pieces until the end of the file or until more than the limit is
  // held, which tells a file of exactly the limit from a larger one.
  char piece[64 * 1024];
  while (text->size() <= kMaxTemplateFileBytes) {
    size_t got = std::fread(piece, 1, sizeof piece, file);
    text->append(piece, got);
    if (got < sizeof piece) break;
  }
  // Asked before fclose, after which the stream may not be used; a short read alone does not tell
  // an error from the end of the file.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return TemplateFileRead::kReadError;
  // Tested before the cut at a zero byte, so an oversized file is refused even if its text ends
  // early.
  if (text->size() > kMaxTemplateFileBytes) return TemplateFileRead::kTooLarge;
  size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  return TemplateFileRead::kRead;
}

std::string MarkedSection(std::string_view text, std::string_view open, std::string_view close) {
  size_t from = text.find(open);
  size_t to = text.find(close);
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) return {};
  return std::string(text.substr(from, to - from));
}

std::vector<std::string> CutBodyParts(std::string_view text, size_t most) {
  std::vector<std::string> parts;
  size_t position = 0;
  while (parts.size() < most) {
    size_t start = text.find("%3", position);
    size_t end = text.find("%4", position);
    if (start == std::string_view::npos || end == std::string_view::npos) break;
    // In "%4x%3ab%4" the first pass only moves the position to 2; the second yields "%3ab".
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    position = end + 2;
  }
  return parts;
}
