#include "catalogue/command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/run_settings.h"
#include "support/run_log.h"
#include "tests/test_support.h"

namespace {

void ExpectSameSettings(const RunSettings& got, const RunSettings& want) {
  EXPECT_EQ(got.outputName, want.outputName);
  EXPECT_EQ(got.title, want.title);
  EXPECT_EQ(got.thumbDirName, want.thumbDirName);
  EXPECT_EQ(got.templateName, want.templateName);
  EXPECT_EQ(got.orderFileName, want.orderFileName);
  EXPECT_EQ(got.unixSeparators, want.unixSeparators);
  EXPECT_EQ(got.recurse, want.recurse);
  EXPECT_EQ(got.forceThumbnails, want.forceThumbnails);
  EXPECT_EQ(got.perDirectoryCatalogues, want.perDirectoryCatalogues);
  EXPECT_EQ(got.verbosity, want.verbosity);
  EXPECT_EQ(got.styleIndex, want.styleIndex);
}

}  // namespace

TEST(InitSettingsTest, Defaults) {
  std::unique_ptr<RunSettings> s = InitSettings();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->outputName.has_value());
  EXPECT_EQ(s->title, "");
  EXPECT_EQ(s->startDirectory, "");
  EXPECT_EQ(s->thumbDirName, "thumbs");
  EXPECT_EQ(s->templateName, "tpl.htm");
  EXPECT_EQ(s->orderFileName, "dirlist.dat");
  EXPECT_EQ(s->unixSeparators, 1);
  EXPECT_EQ(s->recurse, 1);
  EXPECT_EQ(s->forceThumbnails, 0);
  EXPECT_EQ(s->perDirectoryCatalogues, 0);
  EXPECT_EQ(s->recursionLevel, 0);
  EXPECT_EQ(s->verbosity, 5);
  EXPECT_EQ(s->styleIndex, 0);
  EXPECT_EQ(s->styleCount, 0);  // the program's start sets it
  EXPECT_EQ(s->picturesFound, 0);
  EXPECT_EQ(s->thumbnailsCreated, 0);
}

TEST(ParseCommandLineTest, OptionTable) {
  const std::string longTitle(1500, 't');
  struct Case {
    const char* name;
    std::vector<std::string> args;           // behind the program name
    std::function<void(RunSettings*)> want;  // applied to the defaults
    std::vector<std::string> messages;       // logged, in order
  };
  const Case cases[] = {
      {"no argument leaves the defaults", {}, [](RunSettings*) {}, {}},
      {"a plain word is the output", {"index.htm"},
       [](RunSettings* s) { s->outputName = "index.htm"; }, {}},
      {"the last plain word wins; the one passed over is named", {"a.htm", "b.htm"},
       [](RunSettings* s) { s->outputName = "b.htm"; },
       {"Extra argument passed over, the last one names the catalogue: a.htm"}},
      {"an empty argument is an (empty) output name", {""},
       [](RunSettings* s) { s->outputName = ""; }, {}},
      {"unknown letter, then a plain word: the word is the output", {"-x", "out.htm"},
       [](RunSettings* s) { s->outputName = "out.htm"; }, {}},
      {"a lone dash is passed over alone", {"-", "out.htm"},
       [](RunSettings* s) { s->outputName = "out.htm"; }, {}},
      {"letters are case-sensitive: -T is unknown, its would-be value is a word",
       {"-T", "Big", "o.htm"},
       [](RunSettings* s) { s->outputName = "o.htm"; },
       {"Extra argument passed over, the last one names the catalogue: Big"}},
      {"-f takes the next argument whatever it is", {"-f", "-m", "out.htm"},
       [](RunSettings* s) {
         s->templateName = "-m";
         s->outputName = "out.htm";
       },
       {}},
      {"-f as the last argument is ignored", {"o.htm", "-f"},
       [](RunSettings* s) { s->outputName = "o.htm"; }, {}},
      {"-v as the last argument is ignored", {"o.htm", "-v"},
       [](RunSettings* s) { s->outputName = "o.htm"; }, {}},
      {"-m takes no value", {"-m", "o.htm"},
       [](RunSettings* s) {
         s->perDirectoryCatalogues = 1;
         s->outputName = "o.htm";
       },
       {}},
      {"only the letter counts: -mx is -m", {"-mx"},
       [](RunSettings* s) { s->perDirectoryCatalogues = 1; }, {}},
      {"-t lower-cases its value", {"-t", "My Thumbs"},
       [](RunSettings* s) { s->thumbDirName = "my thumbs"; }, {}},
      {"-r no", {"-r", "no"}, [](RunSettings* s) { s->recurse = 0; }, {}},
      {"-r No", {"-r", "No"}, [](RunSettings* s) { s->recurse = 0; }, {}},
      {"-r n", {"-r", "n"}, [](RunSettings* s) { s->recurse = 0; }, {}},
      {"-r yes keeps recursion", {"-r", "yes"}, [](RunSettings*) {}, {}},
      {"-r with another word keeps recursion", {"-r", "maybe"}, [](RunSettings*) {}, {}},
      {"-r n then -r y stays off", {"-r", "n", "-r", "y"},
       [](RunSettings* s) { s->recurse = 0; }, {}},
      {"-n Y forces thumbnails", {"-n", "Y"},
       [](RunSettings* s) { s->forceThumbnails = 1; }, {}},
      {"-n no keeps the default", {"-n", "no"}, [](RunSettings*) {}, {}},
      {"-d D gives backslashes", {"-d", "D"},
       [](RunSettings* s) { s->unixSeparators = 0; }, {}},
      {"-d dos then -d Unix", {"-d", "dos", "-d", "Unix"}, [](RunSettings*) {}, {}},
      {"-d with another word changes nothing", {"-d", "d", "-d", "x"},
       [](RunSettings* s) { s->unixSeparators = 0; }, {}},
      {"-f names the template", {"-f", "my.tpl"},
       [](RunSettings* s) { s->templateName = "my.tpl"; }, {}},
      {"-f repeated: the last wins", {"-f", "a.tpl", "-f", "b.tpl"},
       [](RunSettings* s) { s->templateName = "b.tpl"; }, {}},
      {"-l names the order file", {"-l", "ORDER.TXT"},
       [](RunSettings* s) { s->orderFileName = "ORDER.TXT"; }, {}},
      {"-h sets the title as given", {"-h", "Party <b>100%</b>"},
       [](RunSettings* s) { s->title = "Party <b>100%</b>"; }, {}},
      {"-h longer than 999 characters is kept whole", {"-h", longTitle},
       [&](RunSettings* s) { s->title = longTitle; }, {}},
      {"-s 7", {"-s", "7"}, [](RunSettings* s) { s->styleIndex = 7; },
       {"Setting Style to: 7"}},
      {"-s -3", {"-s", "-3"}, [](RunSettings* s) { s->styleIndex = -3; },
       {"Setting Style to: -3"}},
      {"-s 99", {"-s", "99"}, [](RunSettings* s) { s->styleIndex = 99; },
       {"Setting Style to: 99"}},
      {"-v 9 is still announced", {"-v", "9"}, [](RunSettings* s) { s->verbosity = 9; },
       {"Setting verbose level to: 9"}},
      {"-v -1", {"-v", "-1"}, [](RunSettings* s) { s->verbosity = -1; },
       {"Setting verbose level to: -1"}},
      {"-v abc reads as 0", {"-v", "abc"}, [](RunSettings* s) { s->verbosity = 0; },
       {"Setting verbose level to: 0"}},
      {"-v reads leading blanks and stops at the first non-digit", {"-v", "  12x"},
       [](RunSettings* s) { s->verbosity = 12; }, {"Setting verbose level to: 12"}},
      {"-v beyond int is clamped", {"-v", "99999999999"},
       [](RunSettings* s) { s->verbosity = INT_MAX; },
       {"Setting verbose level to: 2147483647"}},
      {"-v twice: both announced, the last wins", {"-v", "2", "-v", "7"},
       [](RunSettings* s) { s->verbosity = 7; },
       {"Setting verbose level to: 2", "Setting verbose level to: 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argStore = {"mosaix"};
    argStore.insert(argStore.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    MessageCapture log;
    RunSettings got;
    EXPECT_EQ(ParseCommandLine(&got, static_cast<int>(argStore.size()), argv.data()), 0);
    RunSettings want;
    c.want(&want);
    ExpectSameSettings(got, want);
    EXPECT_EQ(log.messages, c.messages);
  }
}
