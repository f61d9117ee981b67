// What the media helper asks of the operating system: its channel to the
// parent (standard input and output), its memory limit and its sandbox.
// The helper's own seam, apart from support/platform because the sandbox
// needs libseccomp, which the catalogue programs must not load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Closes every descriptor above standard error that the helper may have
// inherited.
void CloseInheritedDescriptors();

// Reads exactly `length` bytes of standard input.  0 read; -1 at the end
// of input (the parent is gone or done) or on an error.
int ReadFromParent(void* data, size_t length);

// Writes all `length` bytes to standard output.  0 written; -1 failed.
int WriteToParent(const void* data, size_t length);

// The helper's address-space data limit (RLIMIT_DATA), so that a memory
// bomb in a decoder fails its allocation instead of taking the machine.
// Returns true when set; false when it cannot be, and in a build under
// AddressSanitizer or ThreadSanitizer, whose shadow memory the limit would
// break: there it is never set.
bool LimitHelperMemory(uint64_t bytes);

// What of the sandbox is in force.
struct SandboxState {
  bool landlock = false;  // Landlock: no file-system writes anywhere
  bool seccomp = false;   // seccomp filter: no opens for writing, no file-system changes,
                          // no new programs, no sockets
};

// Forbids file-system writes, new programs and network sockets for the
// rest of the helper's life, as far as the kernel allows: Landlock where
// the kernel has it (5.13 on, when enabled), and a seccomp filter (through
// libseccomp) that fails those calls with EACCES or EPERM.  Where neither
// can be had the helper runs without them (still read-only in its own
// code, and still under its memory limit and the parent's watchdog).
SandboxState ForbidWrites();

// Tests of the sandbox: tries to create the file at `path`; true when it
// was made (and then removes nothing: the test looks), false with *why.
bool TryToCreate(const std::string& path, std::string* why);

// Tests of the parent's handling: dies of SIGSEGV.
[[noreturn]] void CrashOnPurpose();
