// The subdirectory iteration shared by the catalogue walk and the link
// search: the subdirectories of a directory in the order of its directory
// order file (dirlist.dat) when it has one, in directory-search order
// otherwise.
//
// Order file format: one subdirectory name per line, relative to the
// directory holding the file.  At most 259 characters (the line end
// included) are read at a time; the rest of a longer line is read as the
// next line.  A name ends at the first CR or LF that follows some other
// character (line ends at the very start of a line are kept).  The list ends
// at the end of the file or at the first line shorter than two characters
// after that cut, so an empty line or "." ends it.  A piece that holds a zero
// byte names no folder and is passed over.  Only the names listed are
// walked, in the order listed.  The file is read as a stream, one piece at a
// time: an iteration keeps the current piece only, so any order file costs
// time linear in its size and no memory beyond one line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"

// Who iterates: the two programs log different messages.
enum class OrderFileVoice {
  kCatalogue,  // "Dirlist file name: ..." and the Dirlist.dat/NO dirlist.dat trace
  kLinkMaker,  // only "looking for: ..." at the start
};

struct DirectoryIteration {
  std::FILE* orderFile = nullptr;  // the open order file, or none
  DirectorySearch search;          // the directory search when there is none
  std::string currentName;         // the current subdirectory name
  BaseFolder base;                 // what the names are relative to
  OrderFileVoice voice = OrderFileVoice::kCatalogue;
  int verbosity = 5;               // the gate of the messages above

  DirectoryIteration() = default;
  DirectoryIteration(const DirectoryIteration&) = delete;
  DirectoryIteration& operator=(const DirectoryIteration&) = delete;
  ~DirectoryIteration();
};

// Longest piece of an order-file line read at a time, the line end included.
constexpr size_t kOrderLineChars = 259;

// Starts the iteration of directory `dir`, relative to `base` (the empty
// text for the base folder itself).  `pattern` is the walker's subdirectory
// pattern (dir\*. or *.), also relative to `base`, `orderFileName` the order
// file looked for in dir.  An order file that cannot be opened counts as
// none.  Returns 0 when a first name is ready in currentName, -1 when there
// is none.
int OpenDirectoryOrder(DirectoryIteration* it, const BaseFolder& base, std::string_view dir,
                       std::string_view pattern, std::string_view orderFileName,
                       OrderFileVoice voice, int verbosity);

// The same over a folder already listed: `orderFile` is the native path of
// its order file, empty when the folder holds none (no open is tried then),
// and `subfolders`, its subfolders that match the walker's pattern in name
// order, stand for the directory search.  Logs what OpenDirectoryOrder
// logs, with `dir` and `orderFileName` naming the order file.
int OpenListedDirectoryOrder(DirectoryIteration* it, std::string_view dir,
                             const std::string& orderFile, std::vector<std::string> subfolders,
                             std::string_view orderFileName, OrderFileVoice voice, int verbosity);

// Moves to the next name.  Returns 0 when a name is ready, -1 at the end (the
// order file is then closed).
int NextDirectory(DirectoryIteration* it);

// Applies the cut of the order-file format to one piece read by
// ReadTextLine; returns false when the list ends with it.  Exposed for tests.
bool CutOrderLine(std::string* line);

// An order file is outside input: a line may name any path, and a walker
// must still enter only folders below the one that holds the file.  Returns
// true when `name` (a name the iteration reported) leads below that folder;
// false when it is empty, starts at the root ('/' or '\'), has a ".." part
// anywhere ("..\x", "a/../../b") or is "." itself.  A walker passes over a
// refused name and logs "Directory name is invalid: %s" (the joined path)
// whatever the verbosity.
bool StaysInsideFolder(std::string_view name);
