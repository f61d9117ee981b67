#include "support/dir_order.h"

#include <functional>

#include "support/run_log.h"

DirectoryIteration::~DirectoryIteration() {
  if (orderFile) std::fclose(orderFile);
}

bool CutOrderLine(std::string* line) {
  size_t end = line->find_first_of("\r\n", 1);
  if (end != std::string::npos) line->resize(end);
  return line->size() >= 2;
}

bool StaysInsideFolder(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return name != ".";
}

namespace {

// Reads the next name from the order file; false when the list ends.  A
// line holding a zero byte names no folder (a name cannot hold one): it is
// passed over, so a file of zeros costs a read of each piece and nothing
// more.  Only the current piece is ever kept.
bool ReadOrderName(DirectoryIteration* it) {
  for (;;) {
    it->currentName.clear();
    if (!ReadTextLine(it->orderFile, kOrderLineChars, &it->currentName)) return false;
    if (!CutOrderLine(&it->currentName)) return false;
    if (it->currentName.find('\0') == std::string::npos) return true;
  }
}

void CloseOrderFile(DirectoryIteration* it) {
  if (it->orderFile) std::fclose(it->orderFile);
  it->orderFile = nullptr;
}

// Continues the directory search to the next directory entry.
int SearchNextDirectory(DirectoryIteration* it, bool first, std::string_view pattern,
                        int threshold) {
  FoundEntry entry;
  bool found = first ? FindFirst(it->base, pattern, SearchFilter::kFilesAndDirectories,
                                 &it->search, &entry)
                     : FindNext(&it->search, &entry);
  while (found && !(entry.attributes & kAttrDirectory)) found = FindNext(&it->search, &entry);
  if (found) it->currentName = entry.name;
  const int status = found ? 0 : -1;
  if (it->voice == OrderFileVoice::kCatalogue && it->verbosity < threshold) {
    LogMessage("NO dirlist.dat Next - found: %s", it->currentName);
    LogMessage("NO dirlist.dat Next - returning %d", status);
  }
  return status;
}

}  // namespace

namespace {

// Says which order file is looked for, and starts the iteration: from the
// order file `open` opens, else from the directory search (`listed`: the
// entries of it->search, already filled; otherwise searched for `pattern`).
int StartDirectoryOrder(DirectoryIteration* it, std::string_view dir, std::string_view pattern,
                        std::string_view orderFileName, bool listed,
                        const std::function<std::FILE*(const std::string&)>& open) {
  CloseOrderFile(it);
  it->currentName.clear();
  std::string orderPath =
      dir.empty() ? std::string(orderFileName) : std::string(dir) + "\\" + std::string(orderFileName);
  if (it->voice == OrderFileVoice::kCatalogue) {
    if (it->verbosity < 5) LogMessage("Dirlist file name: %s", orderPath);
  } else if (it->verbosity < 2) {
    LogMessage("looking for: %s", orderPath);
  }

  it->orderFile = open(orderPath);
  if (it->orderFile) {
    bool ready = ReadOrderName(it);
    if (it->voice == OrderFileVoice::kCatalogue && it->verbosity < 5)
      LogMessage("Dirlist.dat first - Read dir name of: %s", it->currentName);
    if (!ready) {
      CloseOrderFile(it);
      return -1;
    }
    return 0;
  }
  return SearchNextDirectory(it, !listed, pattern, 4);
}

}  // namespace

int OpenDirectoryOrder(DirectoryIteration* it, const BaseFolder& base, std::string_view dir,
                       std::string_view pattern, std::string_view orderFileName,
                       OrderFileVoice voice, int verbosity) {
  it->base = base;
  it->voice = voice;
  it->verbosity = verbosity;
  return StartDirectoryOrder(it, dir, pattern, orderFileName, false,
                             [&](const std::string& path) { return OpenForReading(it->base, path).value; });
}

int OpenListedDirectoryOrder(DirectoryIteration* it, std::string_view dir,
                             const std::string& orderFile, std::vector<std::string> subfolders,
                             std::string_view orderFileName, OrderFileVoice voice, int verbosity) {
  it->base = CurrentDirectoryBase();
  it->voice = voice;
  it->verbosity = verbosity;
  it->search.entries.clear();
  it->search.next = 0;
  for (std::string& name : subfolders) {
    FoundEntry entry;
    entry.name = std::move(name);
    entry.attributes = kAttrDirectory;
    it->search.entries.push_back(std::move(entry));
  }
  return StartDirectoryOrder(it, dir, std::string_view(), orderFileName, true,
                             [&](const std::string&) {
                               return orderFile.empty() ? nullptr : OpenForReading(CurrentDirectoryBase(), orderFile).value;
                             });
}

int NextDirectory(DirectoryIteration* it) {
  if (it->orderFile) {
    if (!ReadOrderName(it)) {
      CloseOrderFile(it);
      return -1;
    }
    if (it->voice == OrderFileVoice::kCatalogue && it->verbosity != 0 && it->verbosity < 5) {
      LogMessage("Dirlist.dat Next - Read dir name of: '%s'", it->currentName);
      LogMessage("Dirlist.dat Next - Returning 0 - There are more files");
    }
    return 0;
  }
  return SearchNextDirectory(it, false, std::string_view(), 5);
}
