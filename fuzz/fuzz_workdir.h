// The private working directory of a fuzz target.
//
// The engine names its files relative to the current directory and appends
// every log message to log.txt there.  A fuzz target runs the engine inside a
// directory of its own, made under $TMPDIR (or /tmp) on first use, in which
// log.txt is a link to /dev/null: a run of millions of inputs leaves no
// growing log behind.  The console echo of the run log is turned off.
//
// The current directory is changed only while a FuzzScope lives, so
// libFuzzer's own relative paths (corpus directories, input files) keep
// their meaning between inputs.  Crash files go to the directory the target
// was started in, unless -artifact_prefix says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Call from LLVMFuzzerInitialize with its arguments.  Makes the private
// directory and, when the command line has no -artifact_prefix, adds one
// naming the current directory (absolute), so a crash file is written there
// even when the crash happens inside a FuzzScope.
void InitFuzzTarget(int* argc, char*** argv);

// While it lives, the private directory is the current directory.
class FuzzScope {
 public:
  FuzzScope();
  ~FuzzScope();
  FuzzScope(const FuzzScope&) = delete;
  FuzzScope& operator=(const FuzzScope&) = delete;

 private:
  int saved_;  // descriptor of the directory to return to
};

// Writes the bytes to a new file `name` in the current directory (an old
// one is removed first).  Ends the process when it cannot: the target cannot
// test anything then.
void WriteFuzzFile(std::string_view name, const uint8_t* data, size_t size);

// The names in `folder` (relative to the current directory), hidden ones
// included, without "." and "..", in byte order.
std::vector<std::string> ListFolder(const char* folder);

// A property the harness holds the engine to.  A failed check prints the
// condition and aborts, which libFuzzer reports as a crash with its stack.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : FuzzCheckFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void FuzzCheckFailed(const char* condition, const char* file, int line);
