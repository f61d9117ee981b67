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

// The long-option pass: what it takes out, what it leaves for the designed
// parser (in order), and that it never reads an option's value as a long
// option.
TEST(TakeLongOptionsTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;      // behind the program name
    std::vector<std::string> designed;  // left behind the program name
    bool help;
    bool version;
    int allFolders;
    std::string unknown;
  };
  const Case cases[] = {
      {"nothing given", {}, {}, false, false, 0, ""},
      {"designed arguments pass unchanged", {"-m", "-v", "3", "out.htm"},
       {"-m", "-v", "3", "out.htm"}, false, false, 0, ""},
      {"--help alone", {"--help"}, {}, true, false, 0, ""},
      {"--version after the output name", {"out.htm", "--version"}, {"out.htm"}, false, true,
       0, ""},
      {"--all-folders sets the field, the rest goes on", {"--all-folders", "-m", "out.htm"},
       {"-m", "out.htm"}, false, false, 1, ""},
      {"an unknown long option is named", {"--frobnicate", "out.htm"}, {"out.htm"}, false,
       false, 0, "--frobnicate"},
      {"only the first unknown one is named", {"--a", "--b"}, {}, false, false, 0, "--a"},
      {"-- alone is an unknown long option", {"--", "out.htm"}, {"out.htm"}, false, false, 0,
       "--"},
      {"a title that looks like a long option stays -h's value",
       {"-h", "-- draft --", "out.htm"}, {"-h", "-- draft --", "out.htm"}, false, false, 0, ""},
      {"every valued letter keeps its value: -f --help", {"-f", "--help", "out.htm"},
       {"-f", "--help", "out.htm"}, false, false, 0, ""},
      {"-t --all-folders is a folder name", {"-t", "--all-folders"},
       {"-t", "--all-folders"}, false, false, 0, ""},
      {"-m takes no value: the next one is in option position", {"-m", "--version"}, {"-m"},
       false, true, 0, ""},
      {"an unknown letter takes no value", {"-x", "--help"}, {"-x"}, true, false, 0, ""},
      {"a valued letter last keeps its place", {"out.htm", "-v"}, {"out.htm", "-v"}, false,
       false, 0, ""},
      {"after a value, option position again", {"-s", "2", "--all-folders", "o.htm"},
       {"-s", "2", "o.htm"}, false, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argStore = {"mosaix"};
    argStore.insert(argStore.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    MessageCapture log;
    RunSettings settings;
    LongOptionRequest request;
    std::vector<char*> designed;
    EXPECT_EQ(TakeLongOptions(&settings, static_cast<int>(argStore.size()), argv.data(),
                              &request, &designed),
              0);
    ASSERT_GE(designed.size(), 2u);
    EXPECT_STREQ(designed.front(), "mosaix");
    EXPECT_EQ(designed.back(), nullptr);
    std::vector<std::string> left(designed.begin() + 1, designed.end() - 1);
    EXPECT_EQ(left, c.designed);
    EXPECT_EQ(request.help, c.help);
    EXPECT_EQ(request.version, c.version);
    EXPECT_EQ(settings.allFolders, c.allFolders);
    EXPECT_EQ(request.unknown, c.unknown);
    EXPECT_EQ(log.messages, std::vector<std::string>{});  // nothing logged
  }
}

// Long options that take a value: both spellings, the value taken whatever
// it is, and every value that cannot be used named.
TEST(TakeLongOptionsTest, Values) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> designed;
    int box, quality, hidpi, previews;
    std::string output;
    std::string bad;
  };
  const Case cases[] = {
      {"none", {"out.htm"}, {"out.htm"}, 0, 0, 0, 0, "", ""},
      {"each in both spellings",
       {"--thumb-size", "256", "--quality=70", "--hidpi", "--previews=1600", "--output", "-m",
        "out.htm"},
       {"out.htm"}, 256, 70, 1, 1600, "-m", ""},
      {"a value after a designed option's value", {"-v", "3", "--thumb-size=16", "o.htm"},
       {"-v", "3", "o.htm"}, 16, 0, 0, 0, "", ""},
      {"the last one given wins", {"--quality=5", "--quality=6"}, {}, 0, 6, 0, 0, "", ""},
      {"a box too small", {"--thumb-size=15"}, {}, 0, 0, 0, 0, "",
       "--thumb-size takes a whole number from 16 to 2048, not '15'"},
      {"a box too large", {"--thumb-size", "2049"}, {}, 0, 0, 0, 0, "",
       "--thumb-size takes a whole number from 16 to 2048, not '2049'"},
      {"not a number", {"--quality=high"}, {}, 0, 0, 0, 0, "",
       "--quality takes a whole number from 1 to 100, not 'high'"},
      {"a sign is no number", {"--previews=+800"}, {}, 0, 0, 0, 0, "",
       "--previews takes a whole number from 256 to 8192, not '+800'"},
      {"an empty value", {"--quality="}, {}, 0, 0, 0, 0, "",
       "--quality takes a whole number from 1 to 100, not ''"},
      {"no value at the end", {"out.htm", "--output"}, {"out.htm"}, 0, 0, 0, 0, "",
       "--output needs a value"},
      {"an empty folder", {"--output="}, {}, 0, 0, 0, 0, "", "--output takes a folder name"},
      {"--hidpi without a box", {"--hidpi", "o.htm"}, {"o.htm"}, 0, 0, 1, 0, "",
       "--hidpi needs --thumb-size"},
      {"a flag given a value is unknown", {"--hidpi=yes"}, {}, 0, 0, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argStore = {"mosaix"};
    argStore.insert(argStore.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunSettings settings;
    LongOptionRequest request;
    std::vector<char*> designed;
    TakeLongOptions(&settings, static_cast<int>(argStore.size()), argv.data(), &request,
                    &designed);
    std::vector<std::string> left(designed.begin() + 1, designed.end() - 1);
    EXPECT_EQ(left, c.designed);
    EXPECT_EQ(request.badValue, c.bad);
    if (!c.bad.empty()) continue;
    EXPECT_EQ(settings.thumbBox, c.box);
    EXPECT_EQ(settings.thumbQuality, c.quality);
    EXPECT_EQ(settings.hidpi, c.hidpi);
    EXPECT_EQ(settings.previewBox, c.previews);
    EXPECT_EQ(settings.outputDirectory, c.output);
  }
  // A flag given a value is an unknown option.
  std::vector<std::string> argStore = {"mosaix", "--hidpi=yes"};
  std::vector<char*> argv = {argStore[0].data(), argStore[1].data(), nullptr};
  RunSettings settings;
  LongOptionRequest request;
  std::vector<char*> designed;
  TakeLongOptions(&settings, 2, argv.data(), &request, &designed);
  EXPECT_EQ(request.unknown, "--hidpi=yes");
}

// The --help text: the three designed screens without pauses, then the long
// options and the named template tags.
TEST(HelpTextTest, ScreensThenLongOptions) {
  const std::string text = HelpText("mosaix2");
  EXPECT_EQ(text.find("-- Press return"), std::string::npos);
  EXPECT_EQ(text.find("$PROGRAM"), std::string::npos);
  EXPECT_EQ(text.rfind("\n    This program will create thumbnail image files\n", 0), 0u);
  EXPECT_NE(text.find("\n mosaix2 [-options] OutCatalogueHtmlFileName.htm \n"), std::string::npos);
  const std::string tail =
      "        And templet files always over ride styles.\n"
      "\n"
      "Long options (in any place an option may stand):\n"
      "  --all-folders  also walk folders whose names hold a dot (hidden ones never)\n"
      "  --thumb-size N every thumbnail fits an N x N box (16 to 2048), sharp;\n"
      "                 without it, the designed sizes (45 to 128 pixels)\n"
      "  --quality Q    JPEG quality of the thumbnails, 1 to 100 (default 15, or 82\n"
      "                 with --thumb-size)\n"
      "  --hidpi        with --thumb-size: thumbnails made at twice the box for\n"
      "                 high-density screens; pages still show them at the box\n"
      "  --previews N   a web-size preview (longer side N, 256 to 8192, quality 85)\n"
      "                 of every larger picture, in the thumbnail folder's\n"
      "                 'previews' subfolder; %{preview} links it\n"
      "  --output DIR   thumbnails, previews, catalogues and log.txt go into DIR,\n"
      "                 mirroring the photo tree, which is only read\n"
      "  --help         show this help and exit\n"
      "  --version      show the version and exit\n"
      "A long option's value may also follow an '=' (--thumb-size=256).\n"
      "Any other argument beginning with -- (--frobnicate, say) is an error: it is\n"
      "named on standard error and the program ends with status 2.\n"
      "\n"
      "Named template tags, for catalogues that link each other (-m):\n"
      "  %{title}      the title, and \" - \" and the folder in a subfolder's catalogue\n"
      "  %{folder}     this catalogue's folder (header, footer), else the folder shown\n"
      "  %{up}         link to the catalogue of the folder whose walk entered this one\n"
      "  %{catalogue}  link to the own catalogue of the folder shown\n"
      "  %{preview}    link to the picture's preview, or to the picture\n"
      "  %{taken}      when the picture was taken (EXIF), as 2024-07-14 18:30\n"
      "Any other %{name} writes nothing.  Style 5 (-s 5) is a page for any screen.\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}
