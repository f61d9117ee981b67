#include "support/run_log.h"

#include <cstdio>
#include <mutex>

#include "support/platform.h"

namespace {

// Recursive: the dialog's hook dispatches window events, which may log again
// on the same thread.
std::recursive_mutex& LogMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::string& Tag() {
  static std::string tag;
  return tag;
}

std::function<void(const std::string&)>& Hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

bool& ConsoleEcho() {
  static bool echo = true;
  return echo;
}

// The capture of the calling thread, or none.
thread_local CapturedLog* t_capture = nullptr;

}  // namespace

void SetProgramTag(std::string_view tag) { Tag() = std::string(tag); }
const std::string& ProgramTag() { return Tag(); }
void SetLogLineHook(std::function<void(const std::string&)> hook) { Hook() = std::move(hook); }
void SetConsoleEcho(bool on) { ConsoleEcho() = on; }

int AppendLogLine(std::string_view line) {
  std::FILE* f = OpenForAppending("log.txt");
  if (!f) return 1;
  bool ok = WriteText(f, line);
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : 1;
}

int LogMessage(std::string_view format, const std::vector<FormatArg>& args) {
  std::string message = FormatText(format, args);
  if (t_capture) {
    t_capture->entries.push_back(CapturedLog::Entry{false, std::move(message)});
    return 0;
  }
  std::string line = FormatText("%t %s: %s\n", Tag(), message);
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  if (ConsoleEcho()) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (Hook()) {
    std::function<void(const std::string&)> hook = Hook();
    hook(line);
  }
  AppendLogLine(line);
  return 0;
}

void ReportLibraryMessage(std::string_view text) {
  if (t_capture) {
    t_capture->entries.push_back(CapturedLog::Entry{true, std::string(text)});
    return;
  }
  std::string line = std::string(text) + "\n";
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

ScopedLogCapture::ScopedLogCapture(CapturedLog* into) : previous_(t_capture) { t_capture = into; }
ScopedLogCapture::~ScopedLogCapture() { t_capture = previous_; }

void ReplayLog(const CapturedLog& log) {
  for (const CapturedLog::Entry& entry : log.entries) {
    if (entry.standardError)
      ReportLibraryMessage(entry.text);
    else
      LogMessage("%s", entry.text);
  }
}
