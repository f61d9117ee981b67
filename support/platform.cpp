#include "support/platform.h"

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <thread>
#include <utility>

#include "support/folder_listings.h"

using platform_internal::FoldCase;
using platform_internal::Folded;
using platform_internal::Folders;
using platform_internal::NameOrder;
using platform_internal::SplitNative;

namespace {

// The outcome of a call that failed with `error`; a failure whose call left
// no reason is an input/output error, so a failed status is never ok.
IoStatus FailedWith(int error) { return IoStatus{error != 0 ? error : EIO}; }

// The outcome of the system call that just failed: errno, read at once.
IoStatus Failed() { return FailedWith(errno); }

// A failed result of any kind, carrying `status`.
struct FailedResult {
  IoStatus status;
  template <class T>
  operator IoResult<T>() const {  // NOLINT(google-explicit-constructor)
    IoResult<T> result;
    result.status = status;
    return result;
  }
};

template <class T>
IoResult<T> Succeeded(T value) {
  IoResult<T> result;
  result.value = std::move(value);
  return result;
}

// A native name as the system calls must see it: a relative one is anchored
// at the base folder when there is one.
std::string Anchored(const BaseFolder& base, std::string path) {
  if (base.path.empty() || (!path.empty() && path[0] == '/')) return path;
  if (path.empty() || path == ".") return base.path;
  return base.path == "/" ? "/" + path : base.path + "/" + path;
}

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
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

bool ComesBeforeInNameOrder(std::string_view a, std::string_view b) { return NameOrder(a, b); }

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

std::string ToNativePath(const BaseFolder& base, std::string_view name, NameLookup lookup) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (lookup == NameLookup::kExactLast) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return Anchored(base, path);
    if (slash == 0) return path;
    return ToNativePath(base, path.substr(0, slash), NameLookup::kTyped) + path.substr(slash);
  }
  if (path.empty()) return path;
  path = Anchored(base, path);
  if (Exists(path)) return path;
  // Most names that are not there as written are new files or missing ones
  // in a folder that is: only the last part is looked for then.  Resolving
  // every part from the root would cost a look-up per folder of the path for
  // each name, which a deep tree pays again for every file in it.
  const size_t lastSlash = path.find_last_of('/');
  if (lastSlash != std::string::npos && lastSlash > 0 && lastSlash + 1 < path.size()) {
    const std::string parent = path.substr(0, lastSlash);
    const std::string last = path.substr(lastSlash + 1);
    if (last != "." && last != ".." && Exists(parent)) {
      const std::string entry = Folders().Find(parent, last);
      return entry.empty() ? path : JoinPath(parent, entry);
    }
  }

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
      std::string entry = Folders().Find(resolved, part);
      missing = entry.empty();
      if (!missing) joined = JoinPath(resolved, entry);
    }
    resolved = joined;
    if (slash == path.size()) break;
    pos = slash + 1;
  }
  return resolved;
}

namespace {

// Opens for writing with fopen's `mode` ("wb", or "wbx" for an exclusive
// create); never a directory.
IoResult<std::FILE*> OpenNative(const BaseFolder& base, std::string_view name, const char* mode) {
  if (name.empty()) return FailedResult{FailedWith(ENOENT)};
  std::string path = ToNativePath(base, name);
  std::FILE* f = nullptr;
  int error = 0;
  Folders().Apply({{path, true}}, [&] {  // the file may be new
    f = std::fopen(path.c_str(), mode);
    error = f ? 0 : errno;
    return f != nullptr;
  });
  if (!f) return FailedResult{FailedWith(error)};
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return FailedResult{FailedWith(EISDIR)};
  }
  return Succeeded(f);
}

// A stream of `fd`, opened without blocking with `openFlags`, when it is a
// regular file: blocking again, in `mode`; otherwise fails (EISDIR or
// EINVAL), fd closed.  F_SETFL takes only the status flags and leaves the
// access mode as it is, so the flags of the open serve without asking.
IoResult<std::FILE*> RegularFileStream(int fd, int openFlags, const char* mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool directory = S_ISDIR(st.st_mode);
    ::close(fd);
    return FailedResult{FailedWith(directory ? EISDIR : EINVAL)};
  }
  ::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    const IoStatus status = Failed();
    ::close(fd);
    return FailedResult{status};
  }
  return Succeeded(f);
}

}  // namespace

bool IoStatus::IsNotFound() const { return error == ENOENT; }

std::string IoStatus::Reason() const {
  if (error == 0) return std::string();
  char buffer[256];
  // The GNU strerror_r: its text may be its own, not the buffer.
  return std::string(::strerror_r(error, buffer, sizeof buffer));
}

// The name is opened without blocking and examined before anything is read,
// so a FIFO or a device is refused without waiting for a writer.
IoResult<std::FILE*> OpenForReading(const BaseFolder& base, std::string_view name,
                                    NameLookup lookup) {
  if (name.empty()) return FailedResult{FailedWith(ENOENT)};
  // The name as written first: when it opens, it is what ToNativePath would
  // have given, without the look-up's stat; otherwise the looked-up name.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  std::string written(name);
  std::replace(written.begin(), written.end(), '\\', '/');
  written = Anchored(base, written);
  int fd = ::open(written.c_str(), kFlags);
  if (fd < 0) {
    const IoStatus first = Failed();
    const std::string path = ToNativePath(base, name, lookup);
    if (path == written) return FailedResult{first};
    fd = ::open(path.c_str(), kFlags);
    if (fd < 0) return FailedResult{Failed()};
  }
  return RegularFileStream(fd, kFlags, "rb");
}

IoResult<std::FILE*> OpenForWriting(const BaseFolder& base, std::string_view name) {
  return OpenNative(base, name, "wb");
}

IoResult<std::FILE*> OpenForAppending(const BaseFolder& base, std::string_view name) {
  if (name.empty()) return FailedResult{FailedWith(ENOENT)};
  // Never through a link, never a blocking open: a FIFO would hold the run
  // until a reader came, a link would append to whatever it leads to.
  const std::string path = ToNativePath(base, name);
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  int error = 0;
  Folders().Apply({{path, true}}, [&] {
    fd = ::open(path.c_str(), kFlags, 0666);
    error = fd >= 0 ? 0 : errno;
    return fd >= 0;
  });
  if (fd < 0) return FailedResult{FailedWith(error)};
  return RegularFileStream(fd, kFlags, "ab");
}

IoResult<std::FILE*> CreateNewFile(const BaseFolder& base, std::string_view name) {
  return OpenNative(base, name, "wbx");
}

IoStatus WriteText(std::FILE* file, std::string_view text) {
  if (!file) return FailedWith(EBADF);
  // The first write that falls short gives the reason: errno is cleared
  // before each, so a reason is never one an earlier call left behind.
  IoStatus status;
  auto put = [&](const char* data, size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size && status.ok()) status = Failed();
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = (lf == std::string_view::npos) ? text.size() : lf;
    if (end > start) put(text.data() + start, end - start);
    if (lf == std::string_view::npos) break;
    put("\r\n", 2);
    start = lf + 1;
  }
  return status;
}

bool ReadTextLine(std::FILE* file, size_t maxChars, std::string* line) {
  line->clear();
  if (!file || maxChars == 0) return false;
  // One reader per stream: the stream is locked once, not for every byte.
  ::flockfile(file);
  while (line->size() < maxChars) {
    int c = getc_unlocked(file);
    if (c == EOF) break;
    if (c == '\r') {
      int next = getc_unlocked(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file);
      }
    }
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  ::funlockfile(file);
  return !line->empty();
}

IoStatus WriteBytes(std::FILE* file, const void* data, size_t size) {
  if (!file) return FailedWith(EBADF);
  errno = 0;
  return std::fwrite(data, 1, size, file) == size ? IoStatus() : Failed();
}

IoStatus CloseFile(std::FILE* file) {
  if (!file) return FailedWith(EBADF);
  errno = 0;
  const bool failedBefore = std::ferror(file) != 0;
  if (std::fclose(file) != 0) return Failed();
  return failedBefore ? FailedWith(EIO) : IoStatus();
}

IoResult<int64_t> FileLength(std::FILE* file) {
  if (!file) return FailedResult{FailedWith(EBADF)};
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0) return FailedResult{Failed()};
  return Succeeded(static_cast<int64_t>(st.st_size));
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

IoResult<DosTime> GetDosFileTime(std::FILE* file) {
  if (!file) return FailedResult{FailedWith(EBADF)};
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0) return FailedResult{Failed()};
  return Succeeded(ToDosTime(st.st_mtime));
}

FileStamp GetFileStamp(const BaseFolder& base, std::string_view name, NameLookup lookup) {
  FileStamp stamp;
  if (name.empty()) return stamp;
  // A name that exists as written is what ToNativePath gives: one stat.
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  path = Anchored(base, path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    path = ToNativePath(base, name, lookup);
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

IoStatus MakeDirectory(const BaseFolder& base, std::string_view name) {
  std::string path = ToNativePath(base, name);
  if (path.empty()) return FailedWith(ENOENT);
  int error = 0;
  if (Folders().Apply({{path, true}}, [&] {
        const bool made = ::mkdir(path.c_str(), 0777) == 0;
        error = made ? 0 : errno;
        return made;
      }))
    return IoStatus();
  if (error == EEXIST) return IsDirectory(base, name) ? IoStatus() : FailedWith(ENOTDIR);
  return FailedWith(error);
}

IoStatus MakeDirectories(const BaseFolder& base, std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty()) {
      const IoStatus status = MakeDirectory(base, part);
      if (!status.ok()) return status;
    }
    if (slash == std::string::npos) return IoStatus();
  }
}

std::string RelativeFolderPath(std::string_view from, std::string_view to) {
  auto parts = [](std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      if (slash > start) out.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    return out;
  };
  const std::vector<std::string_view> a = parts(from), b = parts(to);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (size_t i = common; i < a.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < b.size(); ++i) {
    if (!out.empty()) out += '/';
    out.append(b[i]);
  }
  return out.empty() ? std::string(".") : out;
}

IoStatus RenameFile(const BaseFolder& base, std::string_view from, std::string_view to) {
  std::string a = ToNativePath(base, from);
  std::string b = ToNativePath(base, to);
  if (a.empty() || b.empty()) return FailedWith(ENOENT);
  int error = 0;
  Folders().Apply({{a, false}, {b, true}}, [&] {
    const bool renamed = std::rename(a.c_str(), b.c_str()) == 0;
    error = renamed ? 0 : errno;
    return renamed;
  });
  return error == 0 ? IoStatus() : FailedWith(error);
}

IoStatus DeleteFile(const BaseFolder& base, std::string_view name, NameLookup lookup) {
  std::string path = ToNativePath(base, name, lookup);
  if (path.empty()) return FailedWith(ENOENT);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return FailedWith(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  int error = 0;
  Folders().Apply({{path, false}}, [&] {
    const bool removed = ::unlink(path.c_str()) == 0;
    error = removed ? 0 : errno;
    return removed;
  });
  return error == 0 ? IoStatus() : FailedWith(error);
}

FileKind GetFileKind(const BaseFolder& base, std::string_view name, NameLookup lookup) {
  const std::string path = name.empty() ? Anchored(base, ".") : ToNativePath(base, name, lookup);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

bool IsSymbolicLink(const BaseFolder& base, std::string_view name, NameLookup lookup) {
  if (name.empty()) return false;
  const std::string path = ToNativePath(base, name, lookup);
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string RealFilePath(const BaseFolder& base, std::string_view name, NameLookup lookup) {
  const std::string path = name.empty() ? Anchored(base, ".") : ToNativePath(base, name, lookup);
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  std::string out = real ? std::string(real) : std::string();
  std::free(real);
  return out;
}

std::string LexicalAbsolutePath(std::string_view name) {
  std::string text(name);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.empty() || text[0] != '/') {
    const std::string here = CurrentDirectory();
    if (here.empty()) return std::string();
    text = here + "/" + text;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    const std::string part = text.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

namespace {

// --- Temporary files and the interrupt handler --------------------------------------

// The temporary files of the process that are open, by absolute path, for the
// interrupt handler.  A slot is 0 free, 1 being filled, 2 in use; the handler
// reads only slots in use, and only lock-free atomics and unlink, which a
// signal handler may call.
constexpr int kTemporarySlots = 64;
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TemporarySlot g_temporaries[kTemporarySlots];

int RememberTemporary(const std::string& absolute) {
  if (absolute.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int expected = 0;
    if (!g_temporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_temporaries[i].path, absolute.c_str(), absolute.size() + 1);
    g_temporaries[i].state.store(2);
    return i;
  }
  return -1;  // all taken: a leftover is removed by the next run instead
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) g_temporaries[slot].state.store(0);
}

void RemoveTemporariesAndRaise(int signal) {
  const int saved = errno;
  for (TemporarySlot& slot : g_temporaries)
    if (slot.state.load() == 2) ::unlink(slot.path);
  errno = saved;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

constexpr std::string_view kTemporaryMark = ".~";
constexpr std::string_view kTemporaryEnd = ".tmp";

// The process id in a temporary file's name ".<name>.~<pid>-<n>.tmp", or 0
// when the name does not have that form.
long TemporaryOwner(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || name.size() <= kTemporaryEnd.size() ||
      name.substr(name.size() - kTemporaryEnd.size()) != kTemporaryEnd)
    return 0;
  name.remove_suffix(kTemporaryEnd.size());
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view tail = name.substr(mark + kTemporaryMark.size());
  const size_t dash = tail.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= tail.size()) return 0;
  long pid = 0;
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if (i == dash) continue;
    if (c < '0' || c > '9') return 0;
    if (i < dash && pid < 100000000) pid = pid * 10 + (c - '0');
  }
  return pid;
}

// The native path with every link resolved; empty when it cannot be.
std::string RealPath(const std::string& path) {
  // The kernel's own name of what an open of the path reaches: one lookup
  // of the path, where realpath(3) looks up every prefix of it again (a
  // tree 200 folders deep costs it 200 look-ups of up to 200 parts each).
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(link, buffer.data(), buffer.size());
    ::close(fd);
    if (length > 0 && static_cast<size_t>(length) < buffer.size() && buffer[0] == '/') {
      std::string out(buffer.data(), static_cast<size_t>(length));
      constexpr std::string_view kDeleted = " (deleted)";
      if (!out.ends_with(kDeleted)) return out;
    }
  }
  // Without /proc (or for a name the kernel does not give): as the C
  // library resolves it.
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real ? std::string(real) : std::string();
  std::free(real);
  return out;
}

std::string Absolute(std::string path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string here = CurrentDirectory();
  if (here.empty()) return path;
  return JoinPath(here, path.empty() ? "." : path);
}

}  // namespace

IoStatus BeginPendingFile(const BaseFolder& base, std::string_view name, NameLookup lookup,
                          bool sync, LinkedTarget links, PendingFile* pending) {
  *pending = PendingFile();
  if (name.empty()) return FailedWith(ENOENT);
  std::string target = Absolute(ToNativePath(base, name, lookup));
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (links == LinkedTarget::kRefuse) return FailedWith(ELOOP);
    // Written where the link points, so the link stays a link.
    const std::string real = RealPath(target);
    if (!real.empty()) target = real;
  }
  if (::stat(target.c_str(), &st) == 0) pending->mode = static_cast<int>(st.st_mode & 07777);

  static std::atomic<unsigned> counter{0};
  const auto [folder, last] = SplitNative(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary =
        JoinPath(folder, "." + last.substr(0, 120) + std::string(kTemporaryMark) +
                             std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1) + 1) + std::string(kTemporaryEnd));
    // Remembered before it exists, so an interrupt right after the create
    // still finds it; no one else makes a name with this process's id.
    const int slot = RememberTemporary(temporary);
    int fd = -1;
    int error = 0;
    Folders().Apply({{temporary, true}}, [&] {
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      error = fd >= 0 ? 0 : errno;
      return fd >= 0;
    });
    if (fd < 0) {
      ForgetTemporary(slot);
      if (error == EEXIST) continue;
      return FailedWith(error);
    }
    // Held until the file is renamed or removed: a live writer's file.
    ::flock(fd, LOCK_EX);
    pending->file = ::fdopen(fd, "wb");
    if (!pending->file) {
      const IoStatus status = Failed();
      ::close(fd);
      ::unlink(temporary.c_str());
      ForgetTemporary(slot);
      return status;
    }
    pending->target = target;
    pending->temporary = temporary;
    pending->sync = sync;
    pending->slot = slot;
    pending->refuseLink = links == LinkedTarget::kRefuse;
    return IoStatus();
  }
  // A hundred names of this process's own taken: the last reason stands.
  return FailedWith(EEXIST);
}

IoStatus CommitPendingFile(PendingFile* pending, const FileIdentity* keep) {
  if (!pending->file) return FailedWith(EBADF);
  // errno is cleared first: a stream that failed at an earlier write and
  // sets none at the flush must not report a reason some other call left.
  errno = 0;
  bool ok = std::fflush(pending->file) == 0 && std::ferror(pending->file) == 0;
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  if (ok && pending->sync && ::fsync(::fileno(pending->file)) != 0) {
    ok = false;
    error = errno;
  }
  if (ok && pending->mode >= 0) ::fchmod(::fileno(pending->file), static_cast<mode_t>(pending->mode));
  if (std::fclose(pending->file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  pending->file = nullptr;
  struct stat st;
  if (ok && pending->refuseLink && ::lstat(pending->target.c_str(), &st) == 0 &&
      S_ISLNK(st.st_mode)) {
    ok = false;
    error = ELOOP;
  }
  if (ok && keep && ::stat(pending->target.c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.st_dev) == keep->device &&
      static_cast<uint64_t>(st.st_ino) == keep->inode) {
    ok = false;
    error = EEXIST;
  }
  if (ok && !Folders().Apply({{pending->temporary, false}, {pending->target, true}}, [&] {
        return std::rename(pending->temporary.c_str(), pending->target.c_str()) == 0;
      })) {
    ok = false;
    error = errno;
  }
  if (!ok)
    Folders().Apply({{pending->temporary, false}},
                    [&] { return ::unlink(pending->temporary.c_str()) == 0; });
  ForgetTemporary(pending->slot);
  pending->slot = -1;
  return ok ? IoStatus() : FailedWith(error);
}

void DiscardPendingFile(PendingFile* pending) {
  if (pending->file) std::fclose(pending->file);
  pending->file = nullptr;
  if (!pending->temporary.empty())
    Folders().Apply({{pending->temporary, false}},
                    [&] { return ::unlink(pending->temporary.c_str()) == 0; });
  ForgetTemporary(pending->slot);
  pending->slot = -1;
}

int RemoveStaleTemporaries(const BaseFolder& base, std::string_view dir) {
  const std::string folder = dir.empty() ? Anchored(base, ".") : ToNativePath(base, dir);
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return 0;
  std::vector<std::string> stale;
  while (struct dirent* e = ::readdir(d)) {
    const long owner = TemporaryOwner(e->d_name);
    if (owner <= 0 || owner == static_cast<long>(::getpid())) continue;
    // A live process (or one we may not signal) may still be writing it.
    if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  int removed = 0;
  for (const std::string& name : stale) {
    const std::string path = JoinPath(folder, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A writer in another process namespace holds its lock.
    const bool unheld = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (unheld && Folders().Apply({{path, false}}, [&] { return ::unlink(path.c_str()) == 0; }))
      ++removed;
    ::close(fd);
  }
  return removed;
}

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // The largest mapping threshold glibc takes on a 64-bit system; setting it
  // also ends its moving threshold.  Freed memory at the top of a heap is
  // kept up to the trim threshold.
  constexpr int kMappingThreshold = 32 * 1024 * 1024;
  constexpr int kTrimThreshold = 256 * 1024 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kMappingThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

void InstallInterruptCleanup() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndRaise;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

std::string FolderPathToBe(const BaseFolder& base, std::string_view name) {
  std::string path = name.empty() ? Anchored(base, ".") : ToNativePath(base, name);
  if (path.empty()) path = ".";
  if (path[0] != '/') {
    const std::string here = CurrentDirectory();
    if (here.empty()) return std::string();
    path = here == "/" ? "/" + path : here + "/" + path;
  }
  std::vector<std::string> parts;
  for (size_t pos = 1; pos <= path.size();) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  // The longest leading part that exists, with its links resolved; the parts
  // after it do not exist yet, so no link can hide among them and they are
  // applied as written.
  size_t known = parts.size();
  std::string real;
  for (;; --known) {
    std::string prefix;
    for (size_t i = 0; i < known; ++i) prefix += "/" + parts[i];
    real = RealPath(prefix.empty() ? "/" : prefix);
    if (!real.empty() || known == 0) break;
  }
  if (real.empty()) return std::string();
  for (size_t i = known; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      const size_t slash = real.find_last_of('/');
      real = slash == 0 ? "/" : real.substr(0, slash);
      continue;
    }
    real = real == "/" ? "/" + parts[i] : real + "/" + parts[i];
  }
  return real;
}

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string RealFolderPath(const BaseFolder& base, std::string_view name) {
  const std::string path = name.empty() ? Anchored(base, ".") : ToNativePath(base, name);
  const std::string out = RealPath(path.empty() ? "." : path);
  struct stat st;
  if (out.empty() || ::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return out;
}

bool IsSameOrAncestorDirectory(const BaseFolder& base, std::string_view dir,
                               std::string_view other) {
  const std::string a = RealFolderPath(base, dir);
  const std::string b = RealFolderPath(base, other);
  if (a.empty() || b.empty()) return false;
  if (a == b || a == "/") return true;
  return b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/';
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

bool IsDirectory(const BaseFolder& base, std::string_view name) {
  std::string path = name.empty() ? Anchored(base, ".") : ToNativePath(base, name);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoResult<FileIdentity> GetDirectoryIdentity(const BaseFolder& base, std::string_view name) {
  std::string path = name.empty() ? Anchored(base, ".") : ToNativePath(base, name);
  struct stat st;
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return FailedResult{Failed()};
  if (!S_ISDIR(st.st_mode)) return FailedResult{FailedWith(ENOTDIR)};
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  return Succeeded(identity);
}

bool MatchesNamePattern(std::string_view pattern, std::string_view name, NameMatch match) {
  if (Glob(pattern, name)) return true;
  bool hasDot = name.find('.') != std::string_view::npos;
  if (hasDot) {
    if (match != NameMatch::kShortNameToo) return false;
    // The short name keeps the first three characters of the last extension:
    // the stems match as they stand, the extensions over those three.
    size_t patternDot = pattern.rfind('.');
    size_t nameDot = name.rfind('.');
    if (patternDot == std::string_view::npos || pattern.size() - patternDot - 1 != 3 ||
        name.size() - nameDot - 1 <= 3)
      return false;
    return Glob(pattern.substr(0, patternDot), name.substr(0, nameDot)) &&
           Glob(pattern.substr(patternDot + 1), name.substr(nameDot + 1, 3));
  }
  // "abc." and "*." also match names without a dot; "*.*" and "abc.*" too.
  if (pattern.size() >= 1 && pattern.back() == '.')
    return Glob(pattern.substr(0, pattern.size() - 1), name);
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

bool FindFirst(const BaseFolder& base, std::string_view pattern, SearchFilter filter,
               DirectorySearch* search, FoundEntry* found, NameMatch match) {
  if (!search || !found) return false;
  search->entries.clear();
  search->next = 0;

  std::string full(pattern);
  std::replace(full.begin(), full.end(), '\\', '/');
  size_t slash = full.rfind('/');
  std::string dirName = slash == std::string::npos ? std::string() : full.substr(0, slash);
  std::string namePattern = slash == std::string::npos ? full : full.substr(slash + 1);
  if (slash == 0) dirName = "/";
  std::string dir = dirName.empty() ? Anchored(base, std::string()) : ToNativePath(base, dirName);

  for (const std::string& name : ListDirectory(dir)) {
    bool dotEntry = name == "." || name == "..";
    if (name[0] == '.' && !dotEntry) continue;  // hidden
    if (!MatchesNamePattern(namePattern, name, match)) continue;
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

bool FindNext(DirectorySearch* search, FoundEntry* found) {
  if (!search || !found || search->next >= search->entries.size()) return false;
  *found = search->entries[search->next++];
  return true;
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

bool StandardStreamsAreTerminals() {
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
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

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

IoResult<std::string> ReadFileStart(const BaseFolder& base, std::string_view name,
                                    size_t maxBytes) {
  const std::string path = ToNativePath(base, name, NameLookup::kExactLast);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A folder part that is a file: no such file either.
  if (fd < 0) return FailedResult{FailedWith(errno == ENOTDIR ? ENOENT : errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const IoStatus status = S_ISDIR(st.st_mode) ? FailedWith(EISDIR) : FailedWith(EINVAL);
    ::close(fd);
    return FailedResult{status};
  }
  std::string bytes(maxBytes, '\0');
  size_t got = 0;
  while (got < maxBytes) {
    const ssize_t n = ::read(fd, bytes.data() + got, maxBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const IoStatus status = Failed();
      ::close(fd);
      return FailedResult{status};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return Succeeded(std::move(bytes));
}

bool ListFolder(const std::string& dir, std::vector<ListedEntry>* entries) {
  entries->clear();
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  while (struct dirent* e = ::readdir(d)) {
    ListedEntry entry;
    entry.name = e->d_name;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, 0) == 0) {
      entry.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
                   : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                                         : FileKind::kOther;
      entry.stamp.exists = true;
      entry.stamp.device = static_cast<uint64_t>(st.st_dev);
      entry.stamp.inode = static_cast<uint64_t>(st.st_ino);
      entry.stamp.size = static_cast<int64_t>(st.st_size);
      entry.stamp.modified =
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      entry.stamp.changed =
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(entries->begin(), entries->end(),
            [](const ListedEntry& a, const ListedEntry& b) { return NameOrder(a.name, b.name); });
  return true;
}

// --- Helper processes ----------------------------------------------------------

int StartHelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                       HelperProcess* child, std::string* why) {
  auto fail = [why](const char* what, int error) {
    char buffer[256];
    if (why) *why = std::string(what) + ": " + ::strerror_r(error, buffer, sizeof buffer);
    return -1;
  };
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return fail("socketpair", errno);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // dup2 onto 0 and 1 clears close-on-exec there; the rest closes on exec.
  ::posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  ::posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    return fail(program.c_str(), spawned);
  }
  child->pid = pid;
  child->channel = pair[0];
  return 0;
}

int WriteToHelper(const HelperProcess& child, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = ::send(child.channel, at, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -1;
    at += sent;
    length -= static_cast<size_t>(sent);
  }
  return 0;
}

int ReadFromHelper(const HelperProcess& child, void* data, size_t length, uint64_t deadlineMs) {
  char* at = static_cast<char*>(data);
  while (length > 0) {
    const uint64_t now = MonotonicMilliseconds();
    if (now >= deadlineMs) return 1;
    const uint64_t wait = deadlineMs - now;
    pollfd ready{child.channel, POLLIN, 0};
    const int polled = ::poll(&ready, 1, wait > INT_MAX ? INT_MAX : static_cast<int>(wait));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return -1;
    if (polled == 0) continue;  // the deadline is looked at again
    const ssize_t got = ::recv(child.channel, at, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    at += got;
    length -= static_cast<size_t>(got);
  }
  return 0;
}

namespace {

void TellEnd(int status, HelperEnd* end) {
  if (!end) return;
  *end = HelperEnd();
  if (WIFEXITED(status)) {
    end->exited = true;
    end->status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end->signal = WTERMSIG(status);
  }
}

int WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

void KillHelperProcess(HelperProcess* child, HelperEnd* end) {
  if (child->pid <= 0) return;
  ::kill(child->pid, SIGKILL);
  if (child->channel >= 0) ::close(child->channel);
  TellEnd(WaitForChild(child->pid), end);
  *child = HelperProcess();
}

void EndHelperProcess(HelperProcess* child, int graceMs, HelperEnd* end) {
  if (child->pid <= 0) return;
  if (child->channel >= 0) ::close(child->channel);
  child->channel = -1;
  const uint64_t deadline = MonotonicMilliseconds() + static_cast<uint64_t>(graceMs);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) {
      TellEnd(status, end);
      *child = HelperProcess();
      return;
    }
    if (done < 0 && errno != EINTR) break;
    if (MonotonicMilliseconds() >= deadline) break;
    ::usleep(1000);
  }
  KillHelperProcess(child, end);
}

uint64_t MonotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

std::string ProgramFolder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return std::string();
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash == 0 ? 1 : slash);
}

bool IsRunnableFile(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}
