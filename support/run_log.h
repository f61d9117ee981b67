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
// line); an empty function removes it.
void SetLogLineHook(std::function<void(const std::string&)> hook);

// Whether lines are printed on standard output (on by default).
void SetConsoleEcho(bool on);

// Formats one message and logs it: the line "<time> <tag>: <message>\n" is
// written to standard output verbatim (a '%' in it is an ordinary character),
// handed to the hook, and appended to log.txt.  A message of any length is
// written whole.  Returns 0 in every case.
int LogMessage(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
int LogMessage(std::string_view format, const Args&... args) {
  return LogMessage(format, std::vector<FormatArg>{FormatArg(args)...});
}

// Opens log.txt for appending, writes the line in text mode (LF as CR LF),
// closes the file.  Returns 0, or 1 when the file cannot be opened or written.
int AppendLogLine(std::string_view line);
