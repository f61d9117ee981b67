// vinedex (and vinedex2): writes an index page that links the HTML files of
// a directory tree.  The two builds differ only in the name their usage
// screens show and in their log tag.
//
// Long options are taken out first (TakeLinkLongOptions): an unknown one,
// or a --style value that is not 0 or 5, is named on standard error with
// the --help hint, nothing else is printed or logged, and the status is 2.
// Otherwise the banner is printed; --version adds the licence line, --help
// that line and the help text, and both end with status 0.  With fewer than
// two designed arguments after the program's name the usage screens are
// shown (status 0); otherwise they are read, with the long options'
// settings, and the link page is written (RunLinkSequence, whose status is
// the program's).  1 as well when the settings record cannot be allocated
// ("Calloc error"), or when standard output could not be written.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "linkmaker/link_run.h"
#include "linkmaker/link_settings.h"
#include "support/licence_notice.h"
#include "support/platform.h"
#include "support/run_log.h"

#ifndef PROGRAM_NAME
#define PROGRAM_NAME "vinedex"
#endif
#ifndef PROGRAM_TAG
#define PROGRAM_TAG "VINEDEX"
#endif

namespace {

void PrintText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Shows the two usage screens on standard output: keys already waiting on
// the console are discarded first, and between the screens the pause line
// is printed and, only when standard input and standard output are both
// terminals (someone there to answer it), one character is waited for (at
// end of input it goes on at once).
void ShowUsageScreens() {
  while (ConsoleKeyWaiting()) {
    if (ConsoleReadChar() < 0) break;
  }
  PrintText(LinkUsageScreen(1, PROGRAM_NAME));
  PrintText(kLinkUsagePausePrompt);
  if (StandardStreamsAreTerminals()) ConsoleReadChar();
  PrintText(LinkUsageScreen(2, PROGRAM_NAME));
}

// Takes the command line and writes the page; the exit status.
int RunVinedex(int argc, const char* const* argv) {
  LinkLongOptionRequest request;
  std::vector<const char*> designed;
  TakeLinkLongOptions(argc, argv, &request, &designed);
  if (!request.unknown.empty()) {
    std::fprintf(stderr, "%s: unknown option '%s'\nTry '%s --help' for more information.\n",
                 PROGRAM_NAME, request.unknown.c_str(), PROGRAM_NAME);
    return 2;
  }
  if (!request.badValue.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM_NAME,
                 request.badValue.c_str(), PROGRAM_NAME);
    return 2;
  }
  std::fputs(kLinkBanner, stdout);
  if (request.help || request.version) std::fputs(kLicenceNotice, stdout);
  if (request.help) std::fputs(("\n" + LinkHelpText(PROGRAM_NAME)).c_str(), stdout);
  std::fflush(stdout);
  if (request.help || request.version) return 0;

  const int designedCount = static_cast<int>(designed.size());
  if (designedCount < 3) {
    ShowUsageScreens();
    return 0;
  }
  std::unique_ptr<LinkSettings> settings = InitLinkSettings();
  if (!settings) {
    std::fputs("Calloc error\n", stdout);
    return 1;
  }
  ParseLinkCommandLine(settings.get(), designedCount, designed.data());
  ApplyLinkLongOptions(request, settings.get());
  // Ctrl-C removes the page's temporary file; the earlier page stays.
  InstallInterruptCleanup();
  return RunLinkSequence(settings.get());
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramTag(PROGRAM_TAG);
  // A closed console is a failed write (EPIPE), not the end of the process.
  IgnoreBrokenPipes();
  const int status = RunVinedex(argc, argv);
  if (status == 0 && ConsoleWriteFailed()) {
    std::fputs("Standard output could not be written, the run's messages are in log.txt\n", stderr);
    return 1;
  }
  return status;
}
