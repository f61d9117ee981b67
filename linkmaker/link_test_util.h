// Helpers shared by the link maker's tests.
#pragma once

#include <string>
#include <vector>

#include "linkmaker/link_run.h"
#include "linkmaker/link_settings.h"
#include "support/platform.h"
#include "tests/test_support.h"

// The messages of log.txt in the current directory, each without its time
// stamp and tag ("<time> <tag>: " cut off) and without its CR LF.
inline std::vector<std::string> LogMessages() {
  std::vector<std::string> messages;
  std::string log = ReadFile("log.txt");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    size_t colon = line.find(": ");
    messages.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    start = end + 2;
  }
  return messages;
}

inline bool Logged(const std::string& message) {
  for (const std::string& m : LogMessages())
    if (m == message) return true;
  return false;
}

// Parses a command line given without the program name.
inline void ParseArgs(LinkSettings* settings, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"vinedex"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  ParseLinkCommandLine(settings, static_cast<int>(argv.size()), argv.data());
}

// The two comment lines every page begins with, as they are on disk.
inline const std::string kPageStart =
    "<!! Trellisant.   Version 1.0 Rev. 1> \r\n"
    "<!! (c) 2026 The Vistarelle developers. Free software.> \r\n";

// Runs the link sequence in-process for a command line given without the
// program name; returns the exit status, and the page's bytes behind its two
// comment lines in *body (the whole file when it does not begin with them;
// empty when there is no page).
inline int RunPage(const std::vector<std::string>& args, std::string* body) {
  LinkSettings settings;
  ParseArgs(&settings, args);
  int status = RunLinkSequence(&settings);
  // A device given as the page (/dev/full) is never read back.
  bool readable = settings.outputName && settings.outputName->rfind("/dev/", 0) != 0;
  std::string page = readable ? ReadFile(*settings.outputName) : std::string();
  if (page.compare(0, kPageStart.size(), kPageStart) == 0) page.erase(0, kPageStart.size());
  *body = page;
  return status;
}
