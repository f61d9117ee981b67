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

// Writes the link page of a parsed command line: loads the template, writes
// the comment lines, the header, the entries of the search from the current
// directory and the footer, and logs the total ("Total Links found: %d",
// verbosity below 9).  Without search names, "*.htm" is looked for.  The page
// is written to a temporary file in the folder of settings->outputName (see
// PendingFile; leftovers of killed runs there are removed first) and renamed
// over the earlier page only once it is complete and on the disk; a page
// without links is not kept, and an earlier page of that name is deleted.
// Returns the exit status:
//   0  the page was written (or removed because nothing was found);
//   1  the run could not do its job: no output name, a template that is
//      rejected (no "%e" or "%f", or too large), an output name that is a
//      picture's or leads to one ("Error - The output file would be written
//      over a picture(%s)", IsPictureOutputName), an existing output that is
//      no text ("Error - The output file is not a page, left as it is(%s)",
//      IsTextOutput), an output name that leads
//      to a folder, FIFO or device ("Error - The output file is not a plain file(%s)"),
//      a page that cannot be made ("Can not open output file(%s)") or
//      written ("Error writing output file(%s): <reason>").  The message
//      saying so is logged at every verbosity, and an earlier page stays as
//      it was.
int RunLinkSequence(LinkSettings* settings);
