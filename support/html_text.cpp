#include "support/html_text.h"

#include <cstdint>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

void AppendPercent(std::string* out, unsigned char byte) {
  out->push_back('%');
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 0xF]);
}

// One part of a link target (a directory or the file's name).  A separator in
// it is a byte of the name, so it is encoded like the others.  So is a ':',
// which at the start of a link would make a name such as
// "javascript:x.jpg" a scheme instead of a file.
void AppendEncodedPart(std::string* out, std::string_view part) {
  for (char c : part) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '%' || c == '#' || c == '?' || c == ':' ||
        IsSeparator(c))
      AppendPercent(out, byte);
    else
      out->push_back(c);
  }
}

// The directories of a link target: parts encoded, separators kept.
void AppendEncodedPath(std::string* out, std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    AppendEncodedPart(out, path.substr(start, end - start));
    if (end == path.size()) break;
    out->push_back(path[end]);
    start = end + 1;
  }
}

void AppendReference(std::string* out, uint32_t codePoint) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexDigits[codePoint & 0xF];
    codePoint >>= 4;
  } while (codePoint != 0);
  out->append("&#x");
  while (n > 0) out->push_back(digits[--n]);
  out->push_back(';');
}

constexpr uint32_t kReplacement = 0xFFFD;

// Reads one character of UTF-8 at text[*i] and moves *i past it.  Returns its
// code point, or kReplacement for a maximal ill-formed sequence: a byte that
// cannot begin a character, or a beginning whose next byte does not fit
// (that byte is left for the next call).  The ranges are those of
// well-formed UTF-8, so overlong forms, surrogates and code points above
// U+10FFFF are ill-formed.
uint32_t NextCodePoint(std::string_view text, size_t* i) {
  const unsigned char lead = static_cast<unsigned char>(text[(*i)++]);
  if (lead < 0x80) return lead;
  int more = 0;
  uint32_t codePoint = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return kReplacement;  // a continuation byte, C0, C1 or F5-FF
  }
  for (; more > 0; --more) {
    if (*i >= text.size()) return kReplacement;
    const unsigned char next = static_cast<unsigned char>(text[*i]);
    if (next < low || next > high) return kReplacement;
    codePoint = (codePoint << 6) | (next & 0x3F);
    ++*i;
    low = 0x80;
    high = 0xBF;
  }
  return codePoint;
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string EscapeNameText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const uint32_t codePoint = NextCodePoint(text, &i);
    if (codePoint >= 0x20 && codePoint < 0x7F)
      out += EscapeHtml(text.substr(start, 1));
    else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F))
      AppendReference(&out, kReplacement);
    else
      AppendReference(&out, codePoint);
  }
  return out;
}

std::string EscapeLinkTarget(std::string_view path) {
  std::string encoded;
  encoded.reserve(path.size());
  AppendEncodedPath(&encoded, path);
  return EscapeHtml(encoded);
}

std::string EscapeLinkTarget(std::string_view path, std::string_view name) {
  if (name.empty() || path.size() < name.size()) return EscapeLinkTarget(path);
  const size_t cut = path.size() - name.size();
  if (cut > 0 && !IsSeparator(path[cut - 1])) return EscapeLinkTarget(path);
  for (size_t k = 0; k < name.size(); ++k) {
    const char inPath = path[cut + k];
    if (inPath != name[k] && !(IsSeparator(inPath) && IsSeparator(name[k])))
      return EscapeLinkTarget(path);
  }
  std::string encoded;
  encoded.reserve(path.size());
  AppendEncodedPath(&encoded, path.substr(0, cut));
  AppendEncodedPart(&encoded, name);
  return EscapeHtml(encoded);
}
