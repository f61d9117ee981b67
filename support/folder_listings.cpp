/*
 * Supplies the case folding, name order and path splitting that the folder listings look names up
 * by, and the process's single set of listings.
 */
#include "support/folder_listings.h"

namespace platform_internal {

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NameOrder(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared unsigned, so bytes from 0x80 up sort after ASCII whether or not plain char is
    // signed.
    unsigned char x = static_cast<unsigned char>(FoldCase(a[i]));
    unsigned char y = static_cast<unsigned char>(FoldCase(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached only when the names differ at most in case: "A" comes before "a".
  return a < b;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

std::pair<std::string, std::string> SplitNative(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  // For "/x" the part before the slash is empty, so the root is named explicitly.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

FolderNames& Folders() {
  static FolderNames* folders = new FolderNames;  // never destroyed: used until exit
  return *folders;
}

}  // namespace platform_internal
