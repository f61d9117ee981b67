/*
 * Pins down how the program's arguments become settings, in the two passes that share one argv.
 * TakeLongOptions goes first: it takes the arguments beginning with two dashes out into
 * RunSettings and LongOptionRequest, and leaves the rest, in order, as a null-terminated list for
 * ParseCommandLine, which reads the one-letter options and the output name. Each pass is driven by
 * a table whose rows get fresh settings, so no row depends on another. The starting values and the
 * full help text are checked beside them, because the help quotes the same defaults and ranges the
 * tables test.
 */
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

// Compares the fields that ParseCommandLine's rows can change, one EXPECT each, so that one
// failure still shows the others. A field left out here goes unchecked in the whole option table;
// a new one-letter option needs its field added.
void ExpectSameSettings(const RunSettings& got, const RunSettings& want) {
  // An optional: no output name and an empty one differ, which is what tells the row with the
  // argument "" from the row with no argument at all.
  EXPECT_EQ(got.outputName, want.outputName);
  // The title must come through untouched, markup and percent signs included, whatever its length.
  EXPECT_EQ(got.title, want.title);
  // The one name that is lower-cased on the way in: "My Thumbs" is stored as "my thumbs", while -l
  // keeps "ORDER.TXT" as typed.
  EXPECT_EQ(got.thumbDirName, want.thumbDirName);
  EXPECT_EQ(got.templateName, want.templateName);
  EXPECT_EQ(got.orderFileName, want.orderFileName);
  // Either word of -d takes effect, so the later one wins: dos gives 0, a following Unix gives 1
  // again.
  EXPECT_EQ(got.unixSeparators, want.unixSeparators);
  // Unlike the separators this goes one way: "-r n" clears it and a later "-r y" does not set it
  // back.
  EXPECT_EQ(got.recurse, want.recurse);
  EXPECT_EQ(got.forceThumbnails, want.forceThumbnails);
  EXPECT_EQ(got.perDirectoryCatalogues, want.perDirectoryCatalogues);
  // Stored as read, with no range applied beyond that of int: -1 stays -1, and 99999999999 becomes
  // INT_MAX.
  EXPECT_EQ(got.verbosity, want.verbosity);
  // Stored without a check against the number of styles; -3 and 99 both arrive here as given, so
  // code that indexes by it must do its own bounding.
  EXPECT_EQ(got.styleIndex, want.styleIndex);
}

}  // namespace

// The literal values matter here because the option table compares one default-constructed
// RunSettings with another and would not notice a changed default.
TEST(InitSettingsTest, Defaults) {
  std::unique_ptr<RunSettings> s = InitSettings();
  // ASSERT rather than EXPECT, since the lines below dereference the pointer and must not run on
  // null.
  ASSERT_NE(s, nullptr);
  // No value at all, not an empty string: it means that no plain word has been given yet.
  EXPECT_FALSE(s->outputName.has_value());
  EXPECT_EQ(s->title, "");
  EXPECT_EQ(s->startDirectory, "");
  // This name and the next two are quoted as defaults in the help text; changing one means
  // changing the expected text of HelpTextTest as well.
  EXPECT_EQ(s->thumbDirName, "thumbs");
  EXPECT_EQ(s->templateName, "tpl.htm");
  EXPECT_EQ(s->orderFileName, "dirlist.dat");
  // 1 stands for '/' in links, the help's "default unix"; "-d dos" turns it to 0.
  EXPECT_EQ(s->unixSeparators, 1);
  // On unless -r is given a word such as n, no or No; a word like maybe leaves it at 1.
  EXPECT_EQ(s->recurse, 1);
  EXPECT_EQ(s->forceThumbnails, 0);
  EXPECT_EQ(s->perDirectoryCatalogues, 0);
  EXPECT_EQ(s->recursionLevel, 0);
  // The middle of the help's scale, where 0 shows every message and 9 failures only.
  EXPECT_EQ(s->verbosity, 5);
  EXPECT_EQ(s->styleIndex, 0);
  EXPECT_EQ(s->styleCount, 0);  // the program's start sets it
  // Results of a run rather than options, so they have to start from zero.
  EXPECT_EQ(s->picturesFound, 0);
  EXPECT_EQ(s->thumbnailsCreated, 0);
}

// Walks the one-letter options. A letter with a value consumes the next argument whatever it looks
// like, an unknown letter consumes nothing, and anything else is an output name. For {"-T", "Big",
// "o.htm"}: -T is unknown, so Big becomes the output, then o.htm replaces it and a message names
// Big.
TEST(ParseCommandLineTest, OptionTable) {
  // Longer than the 999 characters named in its row, so a fixed-size copy of the title would show
  // up. The row's lambda captures it by reference, so it has to be declared before the table and
  // outlive it.
  const std::string longTitle(1500, 't');
  struct Case {
    const char* name;
    std::vector<std::string> args;           // behind the program name
    // Names just the difference from the defaults; everything it does not touch is thereby
    // expected to stay unchanged, so a side effect of an option fails the row.
    std::function<void(RunSettings*)> want;  // applied to the defaults
    // Compared as a whole list, so an extra message fails a row as much as a missing one. Rows
    // with -s or -v and a value expect an announcement, even "-v 9", where the new level would
    // show failures only.
    std::vector<std::string> messages;       // logged, in order
  };
  // Repeated options are listed as pairs because they do not all behave alike: for -f and -v the
  // last one wins, for -r the first "no" sticks. Numbers are read leniently: "  12x" gives 12 and
  // "abc" gives 0, neither being an error.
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
         // The -m was used up as the template's name, so perDirectoryCatalogues is left at its
         // default in the expectation; were -m also read as an option, the comparison would fail.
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
         // Setting both fields proves that -m did not swallow the word behind it; if it had, the
         // output name would be missing.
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
  // The checks inside are EXPECTs, so a failing row does not keep the later ones from running.
  for (const Case& c : cases) {
    // Puts the row's name into each failure message of this pass; without it a failure would show
    // the values but not which row they belong to.
    SCOPED_TRACE(c.name);
    // Copies of the row's strings, because argv needs writable char pointers while the table is
    // const. The name in front fills argv[0], which is not an argument.
    std::vector<std::string> argStore = {"mosaix"};
    argStore.insert(argStore.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // Pointers are taken only after argStore is complete: adding a string later could reallocate
    // the vector and leave them dangling.
    for (std::string& a : argStore) argv.push_back(a.data());
    // The closing null that main's argv has too. It is not counted: for {"-r", "no"} argv has four
    // elements and the count passed is 3.
    argv.push_back(nullptr);

    // Has to exist before the parser runs to catch its messages, and is made anew for each row so
    // that none carry over.
    MessageCapture log;
    RunSettings got;
    // 0 is expected for every row, including unknown letters, unreadable numbers and a valued
    // letter with nothing behind it: none of these stops the parse.
    EXPECT_EQ(ParseCommandLine(&got, static_cast<int>(argStore.size()), argv.data()), 0);
    // Starts from the same construction as got, so the two can differ only by what the parser and
    // the row's lambda did.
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
  // Fields are filled by position, so a new one belongs at the end, or every row has to be
  // changed.
  struct Case {
    const char* name;
    std::vector<std::string> args;      // behind the program name
    // Program name and closing null are left out here; the loop strips them before comparing.
    std::vector<std::string> designed;  // left behind the program name
    bool help;
    bool version;
    // Ends up in RunSettings, whereas help, version and unknown are returned in the request: one
    // changes how the run works, the others decide whether there is a run.
    int allFolders;
    // The first long option not recognised, spelled as given; empty when there was none. A later
    // one does not replace it: "--a", "--b" gives "--a".
    std::string unknown;
  };
  // Most rows are about position. In {"-s", "2", "--all-folders", "o.htm"} the 2 belongs to -s, so
  // the next argument is in option position again and is taken out, leaving -s, 2 and o.htm. In
  // {"-f", "--help", "out.htm"} the --help is the template's name and stays where it is.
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

    // Captured to prove silence: this pass reports through its request and leaves any message to
    // its caller.
    MessageCapture log;
    RunSettings settings;
    LongOptionRequest request;
    std::vector<char*> designed;
    // An unknown long option does not change the return value either; the caller has to look at
    // request.unknown to find it.
    EXPECT_EQ(TakeLongOptions(&settings, static_cast<int>(argStore.size()), argv.data(),
                              &request, &designed),
              0);
    // Even with no arguments left there are two elements, the program name and the null. The range
    // built below skips both ends and would be invalid on a shorter list, so this stops the test
    // instead.
    ASSERT_GE(designed.size(), 2u);
    // The list has the shape of an argv of its own, name first and null last, so it can be handed
    // to ParseCommandLine with a count one less than its size.
    EXPECT_STREQ(designed.front(), "mosaix");
    EXPECT_EQ(designed.back(), nullptr);
    // For {"-m", "--version"} the list is mosaix, -m, null, and what remains to compare is -m
    // alone.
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
  // The last two members have initialisers, so rows that are not about sorting or pairing can end
  // after the bad-value text.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> designed;
    // For a row that is accepted, 0 means not set; it lies outside the accepted range of each of
    // the three numbers, so it cannot be mistaken for a given value. hidpi is a 0 or 1 flag.
    int box, quality, hidpi, previews;
    // Taken whatever it looks like: "--output", "-m" makes the folder "-m", and the -m is then
    // missing from what is left for the other parser.
    std::string output;
    // The complete sentence the user is to see, with option, range and offending text; empty for a
    // row whose values are accepted.
    std::string bad;
    PictureSort sort = PictureSort::kName;
    RawPairs pairs = RawPairs::kTogether;
  };
  // The style 5 rows show that this pass also looks at -s, though it leaves it in place. "-s 5"
  // alone gives box 256, hidpi 1 and previews 1600. Adding --thumb-size=128 turns the box to 128
  // and hidpi to 0 but keeps the previews, so the two defaults are decided separately. With "-h",
  // "-s", "5" the -s is a title, and no default applies.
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
      // --sort.
      {"--sort taken", {"--sort", "taken", "o.htm"}, {"o.htm"}, 0, 0, 0, 0, "", "",
       PictureSort::kTaken},
      {"--sort=taken-desc", {"--sort=taken-desc"}, {}, 0, 0, 0, 0, "", "",
       PictureSort::kTakenNewest},
      {"--sort name", {"--sort=name"}, {}, 0, 0, 0, 0, "", "", PictureSort::kName},
      {"--sort of another word", {"--sort", "Taken"}, {}, 0, 0, 0, 0, "",
       "--sort takes name, taken or taken-desc, not 'Taken'"},
      // --pairs.
      {"--pairs separate", {"--pairs", "separate", "o.htm"}, {"o.htm"}, 0, 0, 0, 0, "", "",
       PictureSort::kName, RawPairs::kSeparate},
      {"--pairs=together", {"--pairs=separate", "--pairs=together"}, {}, 0, 0, 0, 0, "", "",
       PictureSort::kName, RawPairs::kTogether},
      {"--pairs of another word", {"--pairs", "Separate"}, {}, 0, 0, 0, 0, "",
       "--pairs takes together or separate, not 'Separate'"},
      {"--pairs without a value", {"o.htm", "--pairs"}, {"o.htm"}, 0, 0, 0, 0, "",
       "--pairs needs a value"},
      // Style 5's defaults: sharp thumbnails and previews unless given.
      {"-s 5 alone: a box of 256 at twice the density, previews of 1600", {"-s", "5", "o.htm"},
       {"-s", "5", "o.htm"}, 256, 0, 1, 1600, "", ""},
      {"-s 5 read as the designed parser reads it", {"-s", "5x", "o.htm"}, {"-s", "5x", "o.htm"},
       256, 0, 1, 1600, "", ""},
      {"the last -s counts", {"-s", "5", "-s", "0", "o.htm"}, {"-s", "5", "-s", "0", "o.htm"}, 0,
       0, 0, 0, "", ""},
      {"-s 5 as another option's value is a title", {"-h", "-s", "5", "o.htm"},
       {"-h", "-s", "5", "o.htm"}, 0, 0, 0, 0, "", ""},
      {"other styles keep the designed thumbnails", {"-s", "4", "o.htm"}, {"-s", "4", "o.htm"},
       0, 0, 0, 0, "", ""},
      {"-s 5 with a box given: that box, no hidpi, the previews", {"-s", "5", "--thumb-size=128"},
       {"-s", "5"}, 128, 0, 0, 1600, "", ""},
      {"-s 5 with --hidpi alone: the box of 256", {"--hidpi", "-s", "5"}, {"-s", "5"}, 256, 0, 1,
       1600, "", ""},
      {"-s 5 with a quality: the default box at it", {"-s", "5", "--quality", "90"}, {"-s", "5"},
       256, 90, 1, 1600, "", ""},
      {"-s 5 with previews given", {"-s", "5", "--previews", "800"}, {"-s", "5"}, 256, 0, 1, 800,
       "", ""},
      {"-s 5 with --no-previews", {"-s", "5", "--no-previews"}, {"-s", "5"}, 256, 0, 1, 0, "",
       ""},
      {"--no-previews beside --previews", {"--previews=800", "--no-previews"}, {}, 0, 0, 0, 0, "",
       "--previews and --no-previews cannot both be given"},
      {"--no-previews without style 5", {"--no-previews", "o.htm"}, {"o.htm"}, 0, 0, 0, 0, "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argStore = {"mosaix"};
    argStore.insert(argStore.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Fresh for each row; otherwise a box or preview size from the row before would look like one
    // given here.
    RunSettings settings;
    LongOptionRequest request;
    std::vector<char*> designed;
    TakeLongOptions(&settings, static_cast<int>(argStore.size()), argv.data(), &request,
                    &designed);
    std::vector<std::string> left(designed.begin() + 1, designed.end() - 1);
    // Checked for refused rows too: a bad value is still removed together with its option, and the
    // arguments behind it are still passed on.
    EXPECT_EQ(left, c.designed);
    // Also compared when the expected text is empty, so an accepted row fails if any complaint is
    // made.
    EXPECT_EQ(request.badValue, c.bad);
    // After a refused value the settings are not looked at, so the numbers in such rows have no
    // effect. The row with --hidpi but no box lists hidpi as 1, yet that is never compared.
    if (!c.bad.empty()) continue;
    EXPECT_EQ(settings.thumbBox, c.box);
    // Stays 0 when only style 5's box is filled in; just an explicit --quality sets it, as in the
    // row with 90.
    EXPECT_EQ(settings.thumbQuality, c.quality);
    EXPECT_EQ(settings.hidpi, c.hidpi);
    EXPECT_EQ(settings.previewBox, c.previews);
    EXPECT_EQ(settings.outputDirectory, c.output);
    EXPECT_EQ(settings.pictureSort, c.sort);
    EXPECT_EQ(settings.rawPairs, c.pairs);
  }
  // A flag given a value is an unknown option.
  std::vector<std::string> argStore = {"mosaix", "--hidpi=yes"};
  // The table has no column for unknown options and its row for this case checks only that nothing
  // was set or left over, so the option's name is checked here. The pointers refer to argStore,
  // which is not changed afterwards.
  std::vector<char*> argv = {argStore[0].data(), argStore[1].data(), nullptr};
  RunSettings settings;
  LongOptionRequest request;
  std::vector<char*> designed;
  // Two arguments, the program name and the option; the closing null is not counted.
  TakeLongOptions(&settings, 2, argv.data(), &request, &designed);
  EXPECT_EQ(request.unknown, "--hidpi=yes");
}

// The --help text, whole, under mosaix2's name: the picture kinds, every
// style, the long options grouped, the tags, quoted examples (a title is -h),
// the exit status.  The designed usage screens are not part of it.
TEST(HelpTextTest, WholeText) {
  // Adjacent literals join into one string, so each line needs its own newline and a blank line is
  // a lone one. Escapes shorten in the output: '\\' prints a single backslash. The defaults, the
  // ranges (16 to 2048, 1 to 100, 256 to 8192) and style 5's values repeat what the tests above
  // expect, so a change to any of them has to be made in both places.
  const std::string expected =
    "Usage: mosaix2 [options] OUTPUT.htm\n"
    "\n"
    "Makes a thumbnail of every picture in the current folder and the folders\n"
    "below it, and writes the HTML catalogue OUTPUT.htm that shows them.\n"
    "Pictures: JPEG (.jpg .jpeg .jpe), PNG (.png), WebP (.webp), HEIC/HEIF\n"
    "(.heic .heif) and AVIF (.avif), names in any case.  Thumbnails are JPEG\n"
    "files in the folder 'thumbs' beside the pictures ('thumbs/other' for the\n"
    "formats other than JPEG); a thumbnail is made again only when it is\n"
    "missing or older than its picture.  The pictures are only ever read.\n"
    "Every message of the run is also added to log.txt in the starting folder.\n"
    "\n"
    "Options:\n"
    "  -h \"TITLE\"     the catalogue's title (HTML, written as it stands)\n"
    "  -s N           the built-in style, used when there is no template file:\n"
    "                   0  a table of two pictures a row, with names and sizes\n"
    "                   1  the same, three pictures a row\n"
    "                   2  the same, one a row, links open in the frame 'Picture'\n"
    "                   3  a block of small thumbnails (80 x 60), six a row\n"
    "                   4  the same, links open in the frame 'Picture'\n"
    "                   5  an HTML5 page for any screen, light and dark: a grid,\n"
    "                      dates taken, folder links and a picture viewer with\n"
    "                      the camera's facts (never where a picture was taken);\n"
    "                      sharp by default: --thumb-size 256 --hidpi --previews\n"
    "                      1600 unless thumbnail or preview options are given\n"
    "  -f FILE        the template file (default tpl.htm, looked for in each\n"
    "                 folder); a template file always overrides the style\n"
    "  -m             a catalogue in every subfolder too\n"
    "  -t NAME        the thumbnail folder's name (default thumbs)\n"
    "  -r No          do not descend into subfolders (default Yes)\n"
    "  -l FILE        the folder order file (default dirlist.dat): the\n"
    "                 subfolders to walk, one a line, in that order\n"
    "  -d dos|unix    '\\' or '/' between folders in links (default unix)\n"
    "  -n Yes         make every thumbnail again, whatever its age (default No)\n"
    "  -v N           verbosity, 0 (every message) to 9 (failures only); default 5\n"
    "\n"
    "Thumbnails and previews for today's screens:\n"
    "  --thumb-size N every thumbnail fits an N x N box (16 to 2048), sharp;\n"
    "                 without it, the designed sizes (45 to 128 pixels)\n"
    "  --quality Q    JPEG quality of the thumbnails, 1 to 100 (default 15, or 82\n"
    "                 with --thumb-size)\n"
    "  --hidpi        with --thumb-size: thumbnails made at twice the box for\n"
    "                 high-density screens; pages still show them at the box\n"
    "  --previews N   a web-size preview (longer side N, 256 to 8192, quality 85)\n"
    "                 of every larger picture, in 'thumbs/previews'\n"
    "  --no-previews  no previews (style 5 makes them by default)\n"
    "\n"
    "Order and entries:\n"
    "  --sort name|taken|taken-desc\n"
    "                 each folder's pictures by name (default), or by the date\n"
    "                 taken, oldest or newest first, pictures without one last;\n"
    "                 an order file still orders the folders\n"
    "  --pairs together|separate\n"
    "                 a raw photo beside a JPEG of the same name is one entry,\n"
    "                 the JPEG's, with a link to the raw file (default), or an\n"
    "                 entry each\n"
    "\n"
    "Where the run looks and writes:\n"
    "  --output DIR   thumbnails, previews, catalogues and log.txt go into DIR,\n"
    "                 mirroring the photo tree, which is only read\n"
    "  --all-folders  also walk folders whose names hold a dot (hidden ones never)\n"
    "                 or the thumbnail folder's name (Thumbsup party; never the\n"
    "                 thumbnail folders themselves)\n"
    "\n"
    "About the program:\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and the licence, and exit\n"
    "A long option may stand wherever an option may; its value follows it or an\n"
    "'=' (--thumb-size=256).  Any other argument beginning with -- is an error.\n"
    "\n"
    "Template tags (-f): %e ends the header, %f begins the footer; %1..%2 row\n"
    "start, %3..%4 a body part (up to 20, used in turn), %5..%6 row end,\n"
    "%7..%8 folder start, %9..%0 folder end.  In them: %b the picture's link,\n"
    "%l the thumbnail's, %d the file name, %s the file size, %t the title,\n"
    "%a the folder, %c the picture count, %w %h the thumbnail's width and\n"
    "height, %x %z the picture's (%w50: half of it), %r a new row, %% a '%'.\n"
    "Named tags: %{title} the title (with the folder in a subfolder's\n"
    "catalogue), %{folder} the folder, %{up} the link to the catalogue above,\n"
    "%{catalogue} the link to the shown folder's own catalogue (-m),\n"
    "%{preview} the link to the preview (or the picture), %{taken} the date\n"
    "taken (EXIF), %{exif} the camera's facts (date, camera, lens, focal length,\n"
    "aperture, exposure, ISO; never the location), %{size} the file size in\n"
    "decimal units (1.2 MB), %{name} the file name with line breaks allowed\n"
    "after _ - and ., %{raw} the link to the raw photo paired with the JPEG\n"
    "(empty without one).  Any other named tag writes nothing.\n"
    "\n"
    "Examples:\n"
    "  mosaix2 -m -s 5 -h \"Our holidays\" index.htm\n"
    "      a page for any screen in this folder and in every folder below\n"
    "  mosaix2 -m -s 5 --sort taken index.htm\n"
    "      the same, sharp on phones and high-density screens (style 5's\n"
    "      defaults), each folder's pictures in the order they were taken\n"
    "  mosaix2 -m -s 5 --output ~/www/photos index.htm\n"
    "      run in a read-only library: all that is written goes to ~/www/photos\n"
    "  mosaix2 -h \"My Car Pictures\" index.htm\n"
    "  mosaix2 -n Yes index.htm\n"
    "\n"
    "Exit status: 0 done (also when no picture was found), 1 the catalogue\n"
    "could not be made (the reason is logged), 2 a bad long option.\n";
  // The name passed in has to appear in the usage line and in each example. The comparison is
  // exact, so a changed space or line break fails it, and a new option needs its lines added to
  // the expected text.
  EXPECT_EQ(HelpText("mosaix2"), expected);
}
