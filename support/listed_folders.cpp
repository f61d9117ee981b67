/*
 * Answers name look-ups from a map of listings keyed by the exact path string, so two spellings of
 * one folder are listed separately. Get fills the map, Find scans a folder's entries, and
 * NoteFolderMade inserts into those same entries, which must stay in name order. Such an insert
 * can move them, so a pointer from Find must not be kept across it.
 */
#include "support/listed_folders.h"

#include <algorithm>
#include <utility>

namespace {

std::string JoinNative(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // The root already ends in its separator: "/" and "a" give "/a", not "//a".
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

bool IsSinglePart(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

const ListedEntry* ListedFolder::Find(std::string_view name) const {
  const ListedEntry* variant = nullptr;
  for (const ListedEntry& entry : entries) {
    // An exact name of kind kMissing does not end the search, but it can still become the variant
    // below.
    if (entry.name == name && entry.kind != FileKind::kMissing) return &entry;
    // Entries are in name order: the first that equals it with case ignored.
    if (!variant && EqualsIgnoringCase(entry.name, name)) variant = &entry;
  }
  return variant;
}

const ListedFolder& ListedFolders::Get(const std::string& native) {
  auto found = folders_.find(native);
  if (found != folders_.end()) return *found->second;
  auto folder = std::make_unique<ListedFolder>();
  folder->native = native;
  // A failed listing is kept too, with no entries, and is not retried.
  folder->opened = ListFolder(native, &folder->entries);
  return *folders_.emplace(native, std::move(folder)).first->second;
}

void ListedFolders::NoteFolderMade(const std::string& native, const std::string& name) {
  auto found = folders_.find(native);
  if (found == folders_.end() || !found->second->opened) return;
  std::vector<ListedEntry>& entries = found->second->entries;
  for (const ListedEntry& entry : entries)
    if (entry.name == name) return;
  ListedEntry made;
  made.name = name;
  made.stamp = GetFileStamp(CurrentDirectoryBase(), JoinNative(native, name));
  if (!made.stamp.exists) return;
  made.kind = GetFileKind(CurrentDirectoryBase(), JoinNative(native, name));
  // The order must match ListFolder's sort, or the binary search could pick a wrong place.
  auto at = std::lower_bound(entries.begin(), entries.end(), made,
                             [](const ListedEntry& a, const ListedEntry& b) {
                               return ComesBeforeInNameOrder(a.name, b.name);
                             });
  entries.insert(at, std::move(made));
}

std::string ListedChildPath(const ListedFolder& folder, const std::string& name) {
  const ListedEntry* entry = folder.Find(name);
  return JoinNative(folder.native, entry ? entry->name : name);
}
