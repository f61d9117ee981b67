// mosaix (and mosaix2): the catalogue maker's console program.
//
// Exit status: 0 when the run did its job, a tree without pictures included,
// and when the usage screens were shown; 1 when it could not: no output
// name, the output could not be opened or written, the output name is a
// picture's or the file there no page, the template was rejected, a
// subdirectory's catalogue (-m) or a thumbnail could not be written, a file
// that is not a thumbnail of ours stood where a thumbnail or preview was to
// be written (a link, a photo: left as it was), standard output could not be
// written, or the settings could not be allocated; 2 when a
// long option is not known (a message on standard error, nothing else).
//
// Long options are taken out before anything is printed (TakeLongOptions).
// --version prints the banner, which is the version line and the maker's
// notice, and the licence line; --help prints the same and then the help
// text.  Both end with status 0 and log nothing.  When nothing of the
// designed command line is left (only long options were given), the usage
// screens are shown as for a start without arguments.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "catalogue/command_line.h"
#include "catalogue/run_settings.h"
#include "support/licence_notice.h"
#include "support/platform.h"
#include "support/run_log.h"

#ifndef PROGRAM_NAME
#error "PROGRAM_NAME must name the program shown by the usage screens"
#endif
#ifndef PROGRAM_TAG
#error "PROGRAM_TAG must give the program's log tag"
#endif

namespace {

void PrintText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Shows the usage screens on standard output.  Keys already waiting at the
// console are discarded first; after each screen but the last the pause
// line is printed and, only when standard input and standard output are
// both terminals, one character is waited for (at end of input it goes on
// at once).  With output to a pipe or file, or no one at the keyboard, a
// pause would only hold the output up.
void ShowUsageScreens() {
  while (ConsoleKeyWaiting()) ConsoleReadChar();
  const bool pause = StandardStreamsAreTerminals();
  for (int screen = 1; screen <= kUsageScreenCount; ++screen) {
    PrintText(UsageScreen(screen, PROGRAM_NAME));
    if (screen < kUsageScreenCount) {
      PrintText(kUsagePausePrompt);
      if (pause) ConsoleReadChar();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramTag(PROGRAM_TAG);
  KeepFreedMemoryForReuse();

  std::string banner = "Vistarelle.   Version ";
  banner.append(kVersionText);
  banner.append("\n");
  banner.append(kMakerNotice);
  banner.append("\n");

  std::unique_ptr<RunSettings> settings = InitSettings();
  if (!settings) {
    std::fputs(banner.c_str(), stdout);
    std::fputs("Calloc error\n", stdout);
    return 1;
  }
  settings->styleCount = kStyleCount;

  LongOptionRequest request;
  std::vector<char*> designed;
  TakeLongOptions(settings.get(), argc, argv, &request, &designed);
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

  std::fputs(banner.c_str(), stdout);
  if (request.help || request.version) std::fputs(kLicenceNotice, stdout);
  if (request.help) std::fputs(("\n" + HelpText(PROGRAM_NAME)).c_str(), stdout);
  std::fflush(stdout);
  if (request.help || request.version) return 0;

  const int designedCount = static_cast<int>(designed.size()) - 1;
  if (designedCount < 2) {
    ShowUsageScreens();
    return 0;
  }
  // With an output folder apart, the log is kept there from the start; a
  // folder the run will refuse is neither made nor written in: its refusal
  // goes to the log.txt of the current directory, with the run's other lines.
  if (!settings->outputDirectory.empty() && !OutputFolderIsRefused(*settings) &&
      MakeDirectories(CurrentDirectoryBase(), settings->outputDirectory).ok())
    SetLogFile(RunWrittenFile(*settings, "log.txt"));

  ParseCommandLine(settings.get(), designedCount, designed.data());

  if (!settings->outputName) {
    LogMessage("No html file to create!");
    return 1;
  }

  // An interrupted run removes the files it had begun to write; a closed
  // console is a failed write, not the end of the process.
  InstallInterruptCleanup();
  IgnoreBrokenPipes();
  if (RunCatalogueSequence(settings.get(), false) != CatalogueRun::kDone) return 1;

  if (settings->verbosity < 9) {
    LogMessage("Total Thumbs found: %d", settings->picturesFound);
    LogMessage("Total Thumbs Created: %d", settings->thumbnailsCreated);
    // Said only when something was passed over: a run that passes over
    // nothing logs the designed totals alone.
    if (settings->passedOverPictures > 0 || settings->passedOverFolders > 0)
      LogMessage("Total passed over: %d pictures of other kinds, %d folders",
                 settings->passedOverPictures, settings->passedOverFolders);
    if (settings->previewBox > 0) LogMessage("Total Previews Created: %d", settings->previewsCreated);
  }
  int status = 0;
  if (settings->thumbnailFailures > 0) {
    LogMessage("Error - %d thumbnail(s) could not be written", settings->thumbnailFailures);
    status = 1;
  }
  if (settings->catalogueFailures > 0) {
    LogMessage("Error - %d subdirectory catalogue(s) could not be written",
               settings->catalogueFailures);
    status = 1;
  }
  if (settings->filesLeftAlone > 0) {
    LogMessage("Error - %d file(s) in the way of thumbnails or previews left as they were",
               settings->filesLeftAlone);
    status = 1;
  }
  if (ConsoleWriteFailed()) {
    std::fputs("Standard output could not be written, the run's messages are in log.txt\n", stderr);
    status = 1;
  }
  return status;
}
