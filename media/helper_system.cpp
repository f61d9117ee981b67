/*
 * Prepares the media helper's process: it drops inherited descriptors, moves data over standard
 * input and output, caps memory and gives up the right to change files. The two transfer functions
 * loop until the whole length is done or the channel fails. The sandbox cannot be lifted again, so
 * a file to be written has to be opened before ForbidWrites; writing to descriptors already open,
 * such as standard output, goes on working.
 */
#include "media/helper_system.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HELPER_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HELPER_UNDER_SANITIZER 1
#endif
#endif

#ifdef HELPER_UNDER_SANITIZER
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

void CloseInheritedDescriptors() {
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
  const long most = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (most > 0 ? most : 1024); ++fd) ::close(static_cast<int>(fd));
}

int ReadFromParent(void* data, size_t length) {
  char* at = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t got = ::read(0, at, length);
    // A signal that interrupts the wait before any byte came is no failure. A 9-byte message may
    // arrive as 4 and 5 bytes, which the advance below joins.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    at += got;
    length -= static_cast<size_t>(got);
  }
  return 0;
}

int WriteToParent(const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t put = ::write(1, at, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    at += put;
    length -= static_cast<size_t>(put);
  }
  return 0;
}

bool LimitHelperMemory(uint64_t bytes) {
#ifdef HELPER_UNDER_SANITIZER
  (void)bytes;
  return false;
#else
  rlimit limit{};
  // The hard limit goes down with the soft one, so an unprivileged helper cannot raise it again.
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
  return ::setrlimit(RLIMIT_DATA, &limit) == 0;
#endif
}

// Debian 12's kernel headers stop at Landlock's second version; the third
// (truncation) has this right.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {

bool RestrictWithLandlock() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  landlock_ruleset_attr attributes{};
  // Rights named here are refused unless a rule grants them; reading is not named and stays
  // allowed.
  attributes.handled_access_fs =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
      LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
      LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
      LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  // A kernel refuses a ruleset that names a right it does not know, so the later rights wait for
  // their version.
  if (abi >= 2) attributes.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) attributes.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
  // Only the fields this ABI version knows are handed over.
  const size_t size = offsetof(landlock_ruleset_attr, handled_access_fs) +
                      sizeof attributes.handled_access_fs;
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0U);
  if (ruleset < 0) return false;
  // No rule is added: nothing may be written anywhere.
  const bool done = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0;
  ::close(static_cast<int>(ruleset));
  // no_new_privs has to be set first, or an unprivileged process may not restrict itself. Closing
  // the ruleset leaves the restriction in force.
  return done;
}

bool FilterWithSeccomp() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return false;
  bool ok = true;
  auto deny = [&](int call, int error) {
    if (call < 0) return;  // not a call of this architecture
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0) == 0;
  };
  // An open that could write: any of these flags in its flags argument.
  const unsigned kWriting[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND, O_TMPFILE & ~O_DIRECTORY};
  // Conditions within one rule must all hold, so each flag gets its own rule. O_RDONLY is 0 and
  // matches none; O_RDWR | O_CLOEXEC matches the one for O_RDWR. The flags are the second argument
  // of open and the third of openat.
  for (unsigned flag : kWriting) {
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1,
                                SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
  }
  // openat2 carries its flags in memory a filter cannot read: the C library
  // falls back to openat.
  deny(SCMP_SYS(openat2), ENOSYS);
  // Landlock does not cover changes of mode, owner, times or extended attributes, so the filter
  // does. io_uring is shut because its operations do not pass through the filter.
  for (int call : {SCMP_SYS(creat), SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(rename),
                   SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat),
                   SCMP_SYS(rmdir), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink),
                   SCMP_SYS(symlinkat), SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(chmod),
                   SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown),
                   SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(mknod), SCMP_SYS(mknodat),
                   SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat), SCMP_SYS(futimesat),
                   SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr),
                   SCMP_SYS(removexattr), SCMP_SYS(lremovexattr), SCMP_SYS(fremovexattr),
                   SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(socket), SCMP_SYS(connect),
                   SCMP_SYS(io_uring_setup), SCMP_SYS(mount),
                   SCMP_SYS(name_to_handle_at), SCMP_SYS(open_by_handle_at)})
    deny(call, EPERM);
  // No tracing of other processes (the parent among them); but a sanitizer
  // build's leak check traces the helper's own threads at its end.
  if (!kUnderSanitizer) deny(SCMP_SYS(ptrace), EPERM);
  // Loaded only when every rule was added, so a partial filter is not put in force. The release
  // frees the library's copy, not the loaded filter.
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

}  // namespace

// Both parts bind the calling thread and the threads it starts later, so this belongs before any
// worker thread. Each is tried whatever the other gave.
SandboxState ForbidWrites() {
  SandboxState state;
  state.landlock = RestrictWithLandlock();
  state.seccomp = FilterWithSeccomp();
  return state;
}

bool TryToCreate(const std::string& path, std::string* why) {
  // O_EXCL fails on an existing file, so true means that this very call made it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// The default action is restored first, because a handler, such as a sanitizer's, could turn the
// signal into an ordinary exit and the parent would see a status instead of a signal.
void CrashOnPurpose() {
  ::signal(SIGSEGV, SIG_DFL);
  ::raise(SIGSEGV);
  ::_exit(70);  // not reached
}
