// The folders of one walk (or one run), each listed once: names, kinds,
// sizes and times from one listing, shared by every reader of the tree.
//
// A walk asks for a folder by the native path it reaches it by.  The first
// ask lists it (ListFolder); later asks, by the same path, are answered from
// memory.  Names below a listed folder are looked up as the platform module
// looks them up (ToNativePath with NameLookup::kTyped): a name that is there
// as written is used as it is; otherwise, when its folder is there as
// written, the first entry in name order whose name equals it with case
// ignored.  What the run itself makes in a listed folder is noted with
// NoteFolderMade; a change by anyone else after the listing goes unseen for
// the rest of the run.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"

struct ListedFolder {
  std::string native;  // the native path it was listed by
  bool opened = false; // false: it could not be listed (missing, not a folder, ...)
  std::vector<ListedEntry> entries;  // name order, "." and ".." and hidden names included

  // The entry the name leads to, looked up as described above; nullptr when
  // there is none.
  const ListedEntry* Find(std::string_view name) const;
};

class ListedFolders {
 public:
  // The listing of the folder at the native path `native` (listed now when
  // it has not been yet).  The reference stays valid as long as this record.
  const ListedFolder& Get(const std::string& native);

  // Notes that the run made the folder `name` in the listed folder `native`
  // (nothing when that folder was not listed, or already holds the name).
  void NoteFolderMade(const std::string& native, const std::string& name);

  // Folders listed so far.
  size_t size() const { return folders_.size(); }

 private:
  std::map<std::string, std::unique_ptr<ListedFolder>> folders_;
};

// The native path of `name` (one part: no '/' or '\', not "." or "..")
// inside the listed folder `folder`, looked up as described above: the
// entry's own name when Find finds one, else the name as given.
std::string ListedChildPath(const ListedFolder& folder, const std::string& name);

// True when `name` is a single part that a listing can look up: not empty,
// no '/' or '\', not "." or "..".
bool IsSinglePart(std::string_view name);
