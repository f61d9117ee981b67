/*
 * Builds the clean line in one pass: CleanLine asks Utf8Character for the character at each
 * position, and a length of 0 makes it skip a single byte and try again. A blank is only
 * remembered when met and is written together with the next kept character, which trims both ends.
 */
#include "support/clean_text.h"

#include <cstdint>

namespace {

// The length of the well-formed UTF-8 character at text[i] (1 to 4) and its
// code point in *cp; 0 when the bytes there are not one.
size_t Utf8Character(std::string_view text, size_t i, uint32_t* cp) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  size_t length;
  uint32_t value, lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  // Needs i < text.size(), which CleanLine's loop ensures; otherwise the subtraction would wrap.
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  // `lowest` rejects overlong forms: E0 80 AF gives 0x2F, below 0x800.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return length;
}

}  // namespace

std::string CleanLine(std::string_view raw, size_t maxBytes) {
  std::string out;
  bool blankPending = false;
  for (size_t i = 0; i < raw.size();) {
    uint32_t cp = 0;
    const size_t length = Utf8Character(raw, i, &cp);
    if (length == 0) {
      ++i;  // a byte of no character
      continue;
    }
    const std::string_view character = raw.substr(i, length);
    i += length;
    if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r') {
      blankPending = !out.empty();
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    const size_t needed = (blankPending ? 1 : 0) + character.size();
    // For "abc def" and a limit of 4, 'd' needs 2 bytes after 3, so the loop ends with the blank
    // unwritten.
    if (out.size() + needed > maxBytes) break;
    if (blankPending) out += ' ';
    blankPending = false;
    out += character;
  }
  return out;
}
