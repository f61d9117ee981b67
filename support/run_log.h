// The run log: every message of a program is printed on the console and
// appended, with a time stamp and the program's tag, to log.txt in the
// current directory.  Verbosity gates are applied by the callers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/format_text.h"

// Sets the tag written into every line ("MOSAIX", "VINEDEX", ...).  Each
// program sets it once at start.
void SetProgramTag(std::string_view tag);
const std::string& ProgramTag();

// A routine that also receives every finished line (the dialog's status
// line), on the thread that logs it; an empty function removes it.  It is
// called while lines are held back: it must not log.
void SetLogLineHook(std::function<void(const std::string&)> hook);

// The file every line is appended to: "log.txt" (in the current directory)
// by default; a run started in another folder names that folder's log.txt
// here.  The empty text restores the default.
void SetLogFile(std::string_view path);
std::string LogFilePath();

// While held, the log file is opened once, at the first line, and kept open
// for the lines after it instead of being opened again for each (a run logs
// a line per picture).  The bytes are the same either way, and each line is
// still written out whole before the next is taken.  The stream is closed
// when the hold ends, when SetLogFile names another file, and after a line
// that could not be written (the next line opens the file again).  Not
// nested: the last call decides.
void HoldLogFile(bool held);

// Whether lines are printed on standard output (on by default).
void SetConsoleEcho(bool on);

// True once a line could not be written to standard output (a pipe closed by
// its reader, with SIGPIPE ignored: EPIPE): from then on no line is printed
// there, the run goes on with log.txt and the hook, and a program ends with
// a failure.
bool ConsoleWriteFailed();

// The message as it is written to the console and log.txt: every control
// character (below 0x20, and DEL) is shown in caret notation ("^J" for a
// line feed, "^M" for a carriage return, "^[" for ESC, "^?" for DEL), and
// every C1 control written in UTF-8 (U+0080..U+009F, the bytes C2 80..C2 9F)
// as `cat -v` shows its code ("M-^[" for U+009B, which terminals take as
// ESC [; "M-^E" for U+0085, a line end to some), so a name cannot forge a
// log line or reach the terminal as an escape sequence.  Line ends (CR, LF)
// at the very end of the message (designed messages that end with their
// own) stay as they are.  Every other byte is kept, a lone 0x80..0x9F
// (no UTF-8 control) included.
std::string VisibleLogText(std::string_view message);

// Formats one message and logs it: the line "<time> <tag>: <message>\n",
// the message made visible by VisibleLogText, is written to standard output
// verbatim (a '%' in it is an ordinary character),
// handed to the hook, and appended to log.txt.  A message of any length is
// written whole.  When log.txt cannot be written (a read-only folder, a full
// disk), the first failure of the process is said on standard error,
// "Can not write log file(log.txt): <reason>", and never again: the run goes
// on with the console and the hook.  Returns 0 in every case.
int LogMessage(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
int LogMessage(std::string_view format, const Args&... args) {
  return LogMessage(format, std::vector<FormatArg>{FormatArg(args)...});
}

// Opens log.txt for appending, writes the line in text mode (LF as CR LF),
// closes the file.  Returns 0, or 1 when the file cannot be opened or written.
int AppendLogLine(std::string_view line);

// A library's message text (libjpeg's errors and warnings): written to
// standard error with a line end, as the library's own routine writes it; it
// does not reach log.txt.
void ReportLibraryMessage(std::string_view text);

// --- Work done ahead, on other threads -------------------------------------------
//
// Work done for the walk on a worker thread hands what it would log back with
// its result, in a sink the walk passes it (AddMessage), and the walk logs it
// when it reaches that work (ReplayLog), so the log, the console, the hook
// and standard error see everything in the walk's own order, on the walk's
// thread.  Nothing is captured behind a caller's back.

// What a piece of work had to say, in order.
struct CapturedLog {
  struct Entry {
    bool standardError = false;  // a library message, else a logged message
    std::string text;            // the message as formatted (no time stamp or tag)
  };
  std::vector<Entry> entries;
};

// Where the messages of a piece of work go when its caller collects them.
// With a sink, the message is appended to it (a logged message, or a library
// message with standardError set) and nothing is written; without one
// (nullptr), AddMessage logs it through LogMessage and AddLibraryMessage
// reports it through ReportLibraryMessage, at once.  `message` is the text as
// it is to be logged (already formatted, no time stamp or tag).
void AddMessage(CapturedLog* sink, std::string message);
void AddLibraryMessage(CapturedLog* sink, std::string text);

// Logs what was captured, in order, as it would have been logged at the time:
// each message through LogMessage (console, hook, log.txt, with the time
// stamp of now), each library message to standard error.
void ReplayLog(const CapturedLog& log);
// The same for the work on one picture (`subject`, its name as the walk
// names it): each library message is logged through LogMessage too, as
// "Picture problem in <subject>: <text>", whatever the verbosity, so it
// reaches log.txt and names the picture it is about.
void ReplayLog(const CapturedLog& log, std::string_view subject);
