#include "support/html_text.h"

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

std::string EscapeLinkTarget(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': encoded += "%25"; break;
      case '#': encoded += "%23"; break;
      case '?': encoded += "%3F"; break;
      default: encoded.push_back(c);
    }
  }
  return EscapeHtml(encoded);
}
