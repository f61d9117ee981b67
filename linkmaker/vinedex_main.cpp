// vinedex (and vinedex2): writes an index page that links the HTML files of
// a directory tree.  The two builds differ only in the name their usage
// screens show and in their log tag.
#include <cstdio>

#include "linkmaker/link_run.h"
#include "support/platform.h"
#include "support/run_log.h"

#ifndef PROGRAM_NAME
#define PROGRAM_NAME "vinedex"
#endif
#ifndef PROGRAM_TAG
#define PROGRAM_TAG "VINEDEX"
#endif

int main(int argc, char** argv) {
  SetProgramTag(PROGRAM_TAG);
  // A closed console is a failed write (EPIPE), not the end of the process.
  IgnoreBrokenPipes();
  const int status = RunVinedex(argc, argv, PROGRAM_NAME, stdout);
  if (status == 0 && ConsoleWriteFailed()) {
    std::fputs("Standard output could not be written, the run's messages are in log.txt\n", stderr);
    return 1;
  }
  return status;
}
