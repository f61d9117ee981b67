/*
 * Works out the relative links between a run's catalogues from path strings alone, without looking
 * at the disk. The main place is built first, and subfolder places copy its catalogue name and its
 * pointer to the shared record. Noting a catalogue adds its folder's key there, and later link
 * requests from subfolders look that key up, so the noting must come first.
 */
#include "catalogue/catalogue_links.h"

#include "catalogue/run_settings.h"

namespace {

std::string Join(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty()) joined += '\\';
  joined += name;
  return joined;
}

// The number of folder levels a path goes down: its parts other than empty
// ones and ".".
int Levels(std::string_view path) {
  int levels = 0;
  size_t start = 0;
  // With <=, an empty path or one ending in a separator gives a last, empty part, which is not
  // counted.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") ++levels;
    start = end + 1;
  }
  return levels;
}

}  // namespace

std::string FolderKey(std::string_view path) {
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") key = Join(key, part);
    start = end + 1;
  }
  return key;
}

CataloguePlace MainCataloguePlace(const RunSettings& settings, WrittenCatalogues* written) {
  CataloguePlace place;
  if (settings.perDirectoryCatalogues) place.catalogueName = settings.outputName.value_or("");
  place.written = written;
  return place;
}

CataloguePlace SubfolderCataloguePlace(const CataloguePlace& main, std::string_view sub,
                                       std::string_view parent) {
  CataloguePlace place;
  place.folder = std::string(sub);
  place.catalogueName = main.catalogueName;
  place.written = main.written;
  // Without a catalogue name, `up` must stay empty too, not become a bare "..\".
  if (place.catalogueName.empty()) return place;
  // The line that listed `sub` in `parent`: as many levels up as it went
  // down ("a\b" two, "a/./b" two as well).
  std::string_view line = sub;
  // The separator check keeps parent "a" from matching sub "ab\c".
  if (!parent.empty() && sub.size() > parent.size() + 1 && sub.substr(0, parent.size()) == parent &&
      (sub[parent.size()] == '\\' || sub[parent.size()] == '/'))
    line = sub.substr(parent.size() + 1);
  // For "x\a/./b" entered from "x", the line is "a/./b": two levels, so "..\..\" precedes the
  // name.
  for (int i = Levels(line); i > 0; --i) place.up += "..\\";
  place.up += place.catalogueName;
  return place;
}

std::string FolderCatalogueLink(const CataloguePlace& place, std::string_view directory) {
  if (place.catalogueName.empty() || FolderKey(directory).empty()) return std::string();
  // The key makes "./y" seen from "x" match the recorded "x\y".
  if (!place.folder.empty() &&
      !(place.written && place.written->count(FolderKey(Join(place.folder, directory)))))
    return std::string();
  // The link keeps the directory's own spelling, not its key.
  return Join(directory, place.catalogueName);
}

void NoteCatalogueWritten(const CataloguePlace& place) {
  if (place.written && !place.folder.empty()) place.written->insert(FolderKey(place.folder));
}
