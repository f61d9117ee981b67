// The run sequence of vinedex: one link page written from the current
// directory.
#pragma once

#include <cstdio>
#include <string_view>

struct LinkSettings;

// Banner lines printed on standard output at every start.
inline constexpr const char kLinkBanner[] =
    "Trellisant.   Version 1.0 Rev. 1\n"
    "(c) 2026 The Vistarelle developers. Free software.\n";

// The two comment lines that open every link page.
inline constexpr const char kLinkPageComment[] =
    "<!! Trellisant.   Version 1.0 Rev. 1> \n"
    "<!! (c) 2026 The Vistarelle developers. Free software.> \n";

// Writes the link page of a parsed command line: loads the template, opens
// settings->outputName, writes the comment lines, the header, the entries of
// the search from the current directory and the footer, closes the page,
// deletes it again when it holds no link, and logs the total ("Total Links
// found: %d", verbosity below 9).  Without search names, "*.htm" is looked
// for.  Returns the exit status:
//   0  the page was written (or removed because nothing was found);
//   1  the run could not do its job: no output name, a template that is
//      rejected (no "%e" or "%f", or too large), an output that cannot be
//      opened or written.  The message saying so is logged at every verbosity.
int RunLinkSequence(LinkSettings* settings);

// The whole program: prints the banner on `out`, shows the usage screens
// (under `programName`) when fewer than two arguments follow the program
// name, otherwise reads the command line and runs RunLinkSequence.  Returns
// the exit status (0 after the usage screens; 1 when the settings record
// cannot be allocated, "Calloc error" printed).
int RunVinedex(int argc, const char* const* argv, std::string_view programName, std::FILE* out);
