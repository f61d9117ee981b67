#include "support/run_log.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "support/platform.h"

namespace {

// One line at a time, from any thread.  The hook is called with it held, so
// a hook must not log (the dialog's only posts the line to its own thread).
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

// The run log's sink, the one state of the log shared by a process: who
// writes, where lines go, and which failures have been met.  Guarded by
// LogMutex, but for the tag, the hook and the echo, which are set before a
// run starts.
struct LogSink {
  std::string tag;
  std::function<void(const std::string&)> hook;
  bool consoleEcho = true;
  bool consoleFailed = false;         // a line could not be written to standard output
  std::string file = "log.txt";       // "log.txt" in the current directory unless a run
                                      // names its own folder's
  bool fileFailureReported = false;   // an unwritable log.txt has been said already
  bool held = false;                  // HoldLogFile: `open` is kept between lines
  std::FILE* open = nullptr;          // `file`, open for appending while held
};

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// Appends as AppendLogLine does; on failure *reason holds why, as the
// platform words it.
// REQUIRES: LogMutex held, when the log is held open.
int AppendToLog(std::string_view line, std::string* reason) {
  LogSink& sink = Sink();
  std::FILE* file = sink.open;
  if (!file) {
    const IoResult<std::FILE*> opened = OpenForAppending(CurrentDirectoryBase(), sink.file);
    if (!opened.ok()) {
      *reason = opened.status.Reason();
      return 1;
    }
    file = opened.value;
  }
  const IoStatus written = WriteText(file, line);
  if (sink.held && written.ok()) {
    // Out whole before the next line, as a close would have done.
    errno = 0;
    if (std::fflush(file) == 0) {
      sink.open = file;
      return 0;
    }
    *reason = IoStatus{errno != 0 ? errno : EIO}.Reason();
    sink.open = nullptr;
    CloseFile(file);
    return 1;
  }
  sink.open = nullptr;
  const IoStatus closed = CloseFile(file);
  if (written.ok() && closed.ok()) return 0;
  *reason = written.ok() ? closed.Reason() : written.Reason();
  return 1;
}

// Closes the log file held open, if it is.  REQUIRES: LogMutex held.
void CloseHeldLog() {
  if (!Sink().open) return;
  CloseFile(Sink().open);
  Sink().open = nullptr;
}

// Says once per process that log.txt cannot be written.  A log that fails
// once fails for every line, and a line on standard error for each would
// bury the run's own output.  REQUIRES: LogMutex held.
void ReportLogFailure(const std::string& reason) {
  if (Sink().fileFailureReported) return;
  Sink().fileFailureReported = true;
  std::string text = "Can not write log file(log.txt)";
  if (!reason.empty()) text += ": " + reason;
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetProgramTag(std::string_view tag) { Sink().tag = std::string(tag); }
const std::string& ProgramTag() { return Sink().tag; }
void SetLogLineHook(std::function<void(const std::string&)> hook) { Sink().hook = std::move(hook); }
void SetConsoleEcho(bool on) { Sink().consoleEcho = on; }

bool ConsoleWriteFailed() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return Sink().consoleFailed;
}

void SetLogFile(std::string_view path) {
  std::lock_guard<std::mutex> lock(LogMutex());
  const std::string file = path.empty() ? std::string("log.txt") : std::string(path);
  if (file != Sink().file) CloseHeldLog();
  Sink().file = file;
}

void HoldLogFile(bool held) {
  std::lock_guard<std::mutex> lock(LogMutex());
  Sink().held = held;
  if (!held) CloseHeldLog();
}

std::string LogFilePath() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return Sink().file;
}

int AppendLogLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(LogMutex());
  std::string reason;
  return AppendToLog(line, &reason);
}

std::string VisibleLogText(std::string_view message) {
  // The line ends a message carries at its very end stay as they are: they
  // end its line and can forge nothing.
  size_t end = message.size();
  while (end > 0 && (message[end - 1] == '\n' || message[end - 1] == '\r')) --end;
  std::string text;
  text.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (i < end && (c < 0x20 || c == 0x7F)) {
      text.push_back('^');
      text.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
    } else if (c == 0xC2 && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
      // A C1 control in UTF-8 (U+0080..U+009F): a terminal takes U+009B as
      // ESC [ and U+0085 as a line end.  Shown as `cat -v` shows the byte.
      const unsigned char control = static_cast<unsigned char>(message[++i]);
      text.append("M-^");
      text.push_back(static_cast<char>(control - 0x80 + 0x40));
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  return text;
}

int LogMessage(std::string_view format, const std::vector<FormatArg>& args) {
  std::string message = VisibleLogText(FormatText(format, args));
  std::string line = FormatText("%t %s: %s\n", Sink().tag, message);
  std::lock_guard<std::mutex> lock(LogMutex());
  if (Sink().consoleEcho) {
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    if (std::fflush(stdout) != 0 || !written) {
      // A console that cannot be written (a closed pipe) is not tried again.
      Sink().consoleEcho = false;
      Sink().consoleFailed = true;
    }
  }
  if (Sink().hook) {
    std::function<void(const std::string&)> hook = Sink().hook;
    hook(line);
  }
  std::string reason;
  if (AppendToLog(line, &reason) != 0) ReportLogFailure(reason);
  return 0;
}

void ReportLibraryMessage(std::string_view text) {
  std::string line = std::string(text) + "\n";
  std::lock_guard<std::mutex> lock(LogMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void AddMessage(CapturedLog* sink, std::string message) {
  if (!sink) {
    LogMessage("%s", message);
    return;
  }
  sink->entries.push_back(CapturedLog::Entry{false, std::move(message)});
}

void AddLibraryMessage(CapturedLog* sink, std::string text) {
  if (!sink) {
    ReportLibraryMessage(text);
    return;
  }
  sink->entries.push_back(CapturedLog::Entry{true, std::move(text)});
}

void ReplayLog(const CapturedLog& log) {
  for (const CapturedLog::Entry& entry : log.entries) {
    if (entry.standardError)
      ReportLibraryMessage(entry.text);
    else
      LogMessage("%s", entry.text);
  }
}

void ReplayLog(const CapturedLog& log, std::string_view subject) {
  for (const CapturedLog::Entry& entry : log.entries) {
    if (entry.standardError)
      LogMessage("Picture problem in %s: %s", subject, entry.text);
    else
      LogMessage("%s", entry.text);
  }
}
