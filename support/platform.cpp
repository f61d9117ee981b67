#include "support/platform.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <thread>

namespace {

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The directory the calling thread's relative names are taken from; empty:
// the process's current directory.
thread_local std::string t_threadDirectory;

// A name as the system calls of this thread must see it: relative names are
// anchored at the thread's directory when it has one.
std::string Anchored(std::string path) {
  if (t_threadDirectory.empty() || (!path.empty() && path[0] == '/')) return path;
  if (path.empty() || path == ".") return t_threadDirectory;
  return t_threadDirectory == "/" ? "/" + path : t_threadDirectory + "/" + path;
}

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Names compared as the platforms the system was made for order them: case
// ignored, ties by bytes so the order is total.
bool NameOrder(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(FoldCase(a[i]));
    unsigned char y = static_cast<unsigned char>(FoldCase(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::string anchored = Anchored(dir);
  DIR* d = ::opendir(anchored.empty() ? "." : anchored.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end(), NameOrder);
  return names;
}

bool GlobMatch(const char* p, const char* pe, const char* n, const char* ne) {
  // Iterative wildcard match with backtracking to the last '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (n < ne) {
    if (p < pe && (*p == '?' || FoldCase(*p) == FoldCase(*n))) {
      ++p;
      ++n;
    } else if (p < pe && *p == '*') {
      star = p++;
      resume = n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pe && *p == '*') ++p;
  return p == pe;
}

std::string JoinPath(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  if (dir == "/") return "/" + part;
  return dir + "/" + part;
}

bool Glob(std::string_view pattern, std::string_view name) {
  return GlobMatch(pattern.data(), pattern.data() + pattern.size(), name.data(),
                   name.data() + name.size());
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsIgnoringCase(text.substr(i, part.size()), part)) return true;
  return false;
}

void SetThreadDirectory(std::string_view absoluteDirectory) {
  t_threadDirectory = std::string(absoluteDirectory);
}

std::string ToNativePath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return path;
  path = Anchored(path);
  if (Exists(path)) return path;

  // Resolve component by component; once a component matches nothing, the
  // rest is kept as written.
  std::string resolved;  // empty: the current directory
  size_t pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  bool missing = false;
  for (;;) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    std::string joined = JoinPath(resolved, part);
    if (!missing && !part.empty() && part != "." && part != ".." && !Exists(joined)) {
      missing = true;
      for (const std::string& entry : ListDirectory(resolved)) {
        if (EqualsIgnoringCase(entry, part)) {
          joined = JoinPath(resolved, entry);
          missing = false;
          break;
        }
      }
    }
    resolved = joined;
    if (slash == path.size()) break;
    pos = slash + 1;
  }
  return resolved;
}

namespace {

std::FILE* OpenNative(std::string_view name, const char* mode) {
  if (name.empty()) return nullptr;
  std::string path = ToNativePath(name);
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (!f) return nullptr;
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

}  // namespace

std::FILE* OpenForReading(std::string_view name) { return OpenNative(name, "rb"); }
std::FILE* OpenForWriting(std::string_view name) { return OpenNative(name, "wb"); }
std::FILE* OpenForAppending(std::string_view name) { return OpenNative(name, "ab"); }
std::FILE* CreateNewFile(std::string_view name) { return OpenNative(name, "wbx"); }

bool WriteText(std::FILE* file, std::string_view text) {
  if (!file) return false;
  bool ok = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = (lf == std::string_view::npos) ? text.size() : lf;
    if (end > start && std::fwrite(text.data() + start, 1, end - start, file) != end - start)
      ok = false;
    if (lf == std::string_view::npos) break;
    if (std::fwrite("\r\n", 1, 2, file) != 2) ok = false;
    start = lf + 1;
  }
  return ok;
}

bool ReadTextLine(std::FILE* file, size_t maxChars, std::string* line) {
  line->clear();
  if (!file || maxChars == 0) return false;
  while (line->size() < maxChars) {
    int c = std::getc(file);
    if (c == EOF) break;
    if (c == '\r') {
      int next = std::getc(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file);
      }
    }
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

int64_t FileLength(std::FILE* file) {
  struct stat st;
  if (!file || ::fstat(::fileno(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

DosTime ToDosTime(std::time_t when) {
  struct tm local;
  DosTime out;
  if (!::localtime_r(&when, &local) || local.tm_year < 80) {
    out.date = static_cast<uint16_t>((0 << 9) | (1 << 5) | 1);
    out.time = 0;
    return out;
  }
  int year = local.tm_year - 80;
  if (year > 127) year = 127;
  out.date = static_cast<uint16_t>((year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  out.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return out;
}

bool GetDosFileTime(std::FILE* file, DosTime* out) {
  struct stat st;
  if (!file || !out || ::fstat(::fileno(file), &st) != 0) return false;
  *out = ToDosTime(st.st_mtime);
  return true;
}

FileStamp GetFileStamp(std::string_view name) {
  FileStamp stamp;
  if (name.empty()) return stamp;
  // A name that exists as written is what ToNativePath gives: one stat.
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  path = Anchored(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    path = ToNativePath(name);
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  }
  stamp.exists = true;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

int MakeDirectory(std::string_view name) {
  std::string path = ToNativePath(name);
  if (path.empty()) return -1;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  if (errno == EEXIST) return IsDirectory(name) ? 1 : -1;
  return -1;
}

int ChangeDirectory(std::string_view name) {
  std::string path = ToNativePath(name);
  if (path.empty()) return -1;
  return ::chdir(path.c_str()) == 0 ? 0 : -1;
}

int RenameFile(std::string_view from, std::string_view to) {
  std::string a = ToNativePath(from);
  std::string b = ToNativePath(to);
  if (a.empty() || b.empty()) return -1;
  return std::rename(a.c_str(), b.c_str()) == 0 ? 0 : -1;
}

int DeleteFile(std::string_view name) {
  std::string path = ToNativePath(name);
  if (path.empty()) return 1;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
  if (::unlink(path.c_str()) == 0) return 0;
  return errno == ENOENT ? 1 : -1;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string();
}

bool IsDirectory(std::string_view name) {
  std::string path = name.empty() ? Anchored(".") : ToNativePath(name);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetDirectoryIdentity(std::string_view name, FileIdentity* out) {
  std::string path = name.empty() ? Anchored(".") : ToNativePath(name);
  struct stat st;
  if (!out || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  if (Glob(pattern, name)) return true;
  bool hasDot = name.find('.') != std::string_view::npos;
  if (hasDot) return false;
  // "abc." and "*." also match names without a dot; "*.*" and "abc.*" too.
  if (pattern.size() >= 1 && pattern.back() == '.')
    return Glob(pattern.substr(0, pattern.size() - 1), name);
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

int FindFirst(std::string_view pattern, SearchFilter filter, DirectorySearch* search,
              FoundEntry* found) {
  if (!search || !found) return -1;
  search->entries.clear();
  search->next = 0;

  std::string full(pattern);
  std::replace(full.begin(), full.end(), '\\', '/');
  size_t slash = full.rfind('/');
  std::string dirName = slash == std::string::npos ? std::string() : full.substr(0, slash);
  std::string namePattern = slash == std::string::npos ? full : full.substr(slash + 1);
  if (slash == 0) dirName = "/";
  std::string dir = dirName.empty() ? Anchored(std::string()) : ToNativePath(dirName);

  for (const std::string& name : ListDirectory(dir)) {
    bool dotEntry = name == "." || name == "..";
    if (name[0] == '.' && !dotEntry) continue;  // hidden
    if (!MatchesNamePattern(namePattern, name)) continue;
    std::string path = JoinPath(dir, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link, say
    bool isDir = S_ISDIR(st.st_mode);
    if (isDir) {
      if (filter != SearchFilter::kFilesAndDirectories) continue;
    } else if (!S_ISREG(st.st_mode) || dotEntry) {
      continue;
    }
    FoundEntry entry;
    entry.name = name;
    entry.attributes = isDir ? kAttrDirectory : kAttrArchive;
    if (::access(path.c_str(), W_OK) != 0) entry.attributes |= kAttrReadOnly;
    entry.time = ToDosTime(st.st_mtime);
    entry.size = static_cast<int64_t>(st.st_size);
    search->entries.push_back(std::move(entry));
  }
  return FindNext(search, found);
}

int FindNext(DirectorySearch* search, FoundEntry* found) {
  if (!search || !found || search->next >= search->entries.size()) return -1;
  *found = search->entries[search->next++];
  return 0;
}

bool ConsoleKeyWaiting() {
  if (!::isatty(STDIN_FILENO)) return false;
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int ConsoleReadChar() {
  unsigned char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int UsableProcessors() {
  int usable = 0;
  // The mask may be larger than the default cpu_set_t on a big machine.
  for (int size = CPU_SETSIZE; size <= 1 << 16 && usable == 0; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    if (::sched_getaffinity(0, bytes, set) == 0) {
      usable = CPU_COUNT_S(bytes, set);
    } else if (errno != EINVAL) {
      CPU_FREE(set);
      break;
    }
    CPU_FREE(set);
  }
  int machine = static_cast<int>(std::thread::hardware_concurrency());
  if (usable <= 0) usable = machine;
  if (machine > 0 && usable > machine) usable = machine;
  return usable > 0 ? usable : 1;
}

std::string FormatLocalTime(const char* pattern) {
  std::time_t now = std::time(nullptr);
  struct tm local;
  if (!::localtime_r(&now, &local)) return std::string();
  // The C locale's names (May, PM) whatever the environment says; the
  // programs never call setlocale, so the process is in the C locale.
  char buffer[61];
  size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}
