/*
 * Sets up the scratch directory a fuzz target works in and gives the target its file helpers and
 * failure reports. InitFuzzTarget must run first: it stores the directory's path in a process-wide
 * string, which FuzzScope and the exit handler read later. WriteFuzzFile and ListFolder resolve
 * relative names against the current directory, so they belong inside a FuzzScope. A setup or file
 * error ends the process through HarnessFailure, a broken property through FuzzCheckFailed.
 */
#include "fuzz/fuzz_workdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/run_log.h"

namespace {

std::string& PrivateDirectory() {
  static std::string path;
  return path;
}

// FTW_DEPTH delivers a directory after its contents, as FTW_DP, so it is empty when rmdir gets it.
// FTW_PHYS keeps nftw from following links: log.txt itself is unlinked, not its target. A nonzero
// result stops the walk.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

void RemovePrivateDirectory() {
  const std::string& path = PrivateDirectory();
  if (!path.empty()) ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] void HarnessFailure(const char* what) {
  std::fprintf(stderr, "fuzz harness: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

}  // namespace

void FuzzCheckFailed(const char* condition, const char* file, int line) {
  // Through the sanitizers' report channel: it survives -close_fd_mask=2,
  // which the JPEG target runs with to keep libjpeg's messages quiet.
  std::string summary = std::string("FUZZ_CHECK failed at ") + file + ":" + std::to_string(line) +
                        ": " + condition;
  __sanitizer_report_error_summary(summary.c_str());
  std::abort();
}

void InitFuzzTarget(int* argc, char*** argv) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vistarelle-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) HarnessFailure("cannot make the private directory");
  PrivateDirectory() = pattern;
  // Registered after the first PrivateDirectory() call: exit work runs in reverse order, so the
  // handler still finds the static string alive. abort() skips the handler, and the directory then
  // stays.
  std::atexit(RemovePrivateDirectory);
  if (::symlink("/dev/null", (pattern + "/log.txt").c_str()) != 0)
    HarnessFailure("cannot link log.txt to /dev/null");
  SetProgramTag("FUZZ");
  SetConsoleEcho(false);

  bool hasPrefix = false;
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0 ||
        std::strncmp((*argv)[i], "-exact_artifact_path=", 21) == 0)
      hasPrefix = true;
  if (hasPrefix) return;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return;
  // The new argument vector lives as long as the process.
  static std::string prefix;
  static std::vector<char*> arguments;
  prefix = std::string("-artifact_prefix=") + cwd + "/";
  std::free(cwd);
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(prefix.data());
  // argv ends in a null pointer that argc does not count: two arguments become four entries here,
  // and argc becomes 3.
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
}

FuzzScope::FuzzScope() {
  saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (saved_ < 0) HarnessFailure("cannot open the current directory");
  if (::chdir(PrivateDirectory().c_str()) != 0) HarnessFailure("cannot enter the private directory");
}

FuzzScope::~FuzzScope() {
  if (::fchdir(saved_) != 0) HarnessFailure("cannot return to the starting directory");
  ::close(saved_);
}

void WriteFuzzFile(std::string_view name, const uint8_t* data, size_t size) {
  std::string path(name);
  // A new file, not an old one emptied: ext4 writes a file that was
  // truncated and written again to disk when it is closed, and that would
  // be most of the time of an input.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) HarnessFailure("cannot replace an input file");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) HarnessFailure("cannot create an input file");
  // An empty input skips fwrite, as data may then be null. fclose is checked too, because buffered
  // bytes may only fail to be written there.
  if ((size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    HarnessFailure("cannot write an input file");
}

std::vector<std::string> ListFolder(const char* folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder);
  if (!dir) HarnessFailure("cannot list the private directory");
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  // readdir promises no order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}
