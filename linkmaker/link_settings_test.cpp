/*
 * Turns sample command lines into LinkSettings records and compares the fields, and where messages
 * matter the log, with what the parsing rules promise. The fixture tests call ParseArgs, which
 * puts a program name in front and runs ParseLinkCommandLine, and the message tests then read
 * log.txt back through LogMessages. The table at the end covers the pass that runs earlier:
 * TakeLinkLongOptions splits the arguments into a request and a remaining list, and
 * ApplyLinkLongOptions carries the request into a record. Settings and requests are built anew for
 * each case, so no value carries over from one row to the next.
 */
#include "linkmaker/link_settings.h"

#include <gtest/gtest.h>

#include <climits>

#include "linkmaker/link_test_util.h"
#include "support/run_log.h"

class LinkSettingsTest : public TempDirTest {
 protected:
  // The base class is set up first and torn down last, so the log settings changed here apply only
  // while its environment is in place.
  void SetUp() override {
    TempDirTest::SetUp();
    // LogMessages cuts a line at its first ": ", which has to be the one behind the tag. A tag
    // containing ": " itself would leave part of the prefix in the message, while a later one, as
    // in "max: 4", is kept.
    SetProgramTag("VINEDEX");
    SetConsoleEcho(false);
  }
  void TearDown() override {
    SetConsoleEcho(true);
    TempDirTest::TearDown();
  }
};

TEST_F(LinkSettingsTest, Defaults) {
  std::unique_ptr<LinkSettings> s = InitLinkSettings();
  // ASSERT, not EXPECT: the lines below dereference the pointer, so the test must stop here on
  // null.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->templateName, "lktpl.htm");
  EXPECT_FALSE(s->outputName.has_value());
  EXPECT_TRUE(s->searchNames.empty());
  EXPECT_EQ(s->title, "");
  EXPECT_EQ(s->unixSeparators, 1);
  EXPECT_EQ(s->maxDepth, 16);
  EXPECT_EQ(s->currentDepth, 0);
  EXPECT_EQ(s->verbosity, 5);
}

TEST_F(LinkSettingsTest, OptionRules) {
  // A row states the complete expected result, defaults included, so an option that disturbs an
  // unrelated field fails too. The three closing numbers are unixSeparators, maxDepth and
  // verbosity.
  struct {
    const char* note;
    std::vector<std::string> args;
    const char* output;  // nullptr: no output name
    std::vector<std::string> names;
    const char* templateName;
    const char* title;
    int unixSeparators;
    int maxDepth;
    int verbosity;
  } cases[] = {
      {"output then search name", {"index.htm", "cat.htm"}, "index.htm", {"cat.htm"},
       "lktpl.htm", "", 1, 16, 5},
      {"search names in order", {"index.htm", "a.htm", "b.htm"}, "index.htm",
       {"a.htm", "b.htm"}, "lktpl.htm", "", 1, 16, 5},
      {"a name given twice stays twice", {"o", "cat.htm", "cat.htm"}, "o",
       {"cat.htm", "cat.htm"}, "lktpl.htm", "", 1, 16, 5},
      {"no search name", {"-r", "3", "index.htm"}, "index.htm", {}, "lktpl.htm", "", 1, 3, 5},
      {"unknown letter passes over its word", {"-x", "word", "index.htm", "cat.htm"},
       "index.htm", {"cat.htm"}, "lktpl.htm", "", 1, 16, 5},
      {"lone dash takes a value too", {"-", "word", "o"}, "o", {}, "lktpl.htm", "", 1, 16, 5},
      {"value beginning with a dash", {"-f", "-v", "index.htm", "x"}, "index.htm", {"x"}, "-v",
       "", 1, 16, 5},
      {"option as last argument is ignored", {"index.htm", "x", "-v"}, "index.htm", {"x"},
       "lktpl.htm", "", 1, 16, 5},
      {"only the letter counts", {"-rx", "7", "o"}, "o", {}, "lktpl.htm", "", 1, 7, 5},
      {"letters are case-sensitive", {"-R", "7", "o"}, "o", {}, "lktpl.htm", "", 1, 16, 5},
      {"options after positionals", {"o", "-d", "dos", "a"}, "o", {"a"}, "lktpl.htm", "", 0,
       16, 5},
      {"-d D", {"-d", "D", "o"}, "o", {}, "lktpl.htm", "", 0, 16, 5},
      {"-d Unix after dos", {"-d", "d", "-d", "Unix", "o"}, "o", {}, "lktpl.htm", "", 1, 16, 5},
      {"-d other word changes nothing", {"-d", "d", "-d", "x", "o"}, "o", {}, "lktpl.htm", "",
       0, 16, 5},
      {"last value wins", {"-v", "3", "-v", "7", "-r", "1", "-r", "2", "o"}, "o", {},
       "lktpl.htm", "", 1, 2, 7},
      {"number with blanks, sign and tail", {"-r", "  -12abc", "o"}, "o", {}, "lktpl.htm", "",
       1, -12, 5},
      {"number without digits", {"-r", "abc", "-v", "", "o"}, "o", {}, "lktpl.htm", "", 1, 0, 0},
      {"number beyond int", {"-r", "99999999999", "-v", "-99999999999", "o"}, "o", {},
       "lktpl.htm", "", 1, INT_MAX, INT_MIN},
      {"title and template", {"-h", "My <b>Index</b>", "-f", "my.htm", "o"}, "o", {}, "my.htm",
       "My <b>Index</b>", 1, 16, 5},
      {"every argument an option with its value", {"-v", "2", "-r", "1"}, nullptr, {},
       "lktpl.htm", "", 1, 1, 2},
      {"empty argument is positional", {"", "a"}, "", {"a"}, "lktpl.htm", "", 1, 16, 5},
  };
  std::string longTitle(1500, 'T');
  {
    SCOPED_TRACE("-h longer than 999 characters is kept whole");
    LinkSettings s;
    ParseArgs(&s, {"-h", longTitle, "o"});
    EXPECT_EQ(s.title, longTitle);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The parser changes just the fields its arguments name, so the defaults a row expects need a
    // new record.
    LinkSettings s;
    ParseArgs(&s, c.args);
    // A null output means no positional argument was given, which differs from "": an empty
    // argument is positional and sets an empty output name.
    if (c.output) {
      ASSERT_TRUE(s.outputName.has_value());
      EXPECT_EQ(*s.outputName, c.output);
    } else {
      EXPECT_FALSE(s.outputName.has_value());
    }
    EXPECT_EQ(s.searchNames, c.names);
    // The row with "-f" "-v" expects the template name "-v" and verbosity still 5, because the
    // word was used up as a value and never read as an option.
    EXPECT_EQ(s.templateName, c.templateName);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.unixSeparators, c.unixSeparators);
    // Numbers are read past leading blanks, with their sign, up to the first other character: "
    // -12abc" gives -12 and "abc" gives 0. Values outside int stop at its limits, so 99999999999
    // gives INT_MAX.
    EXPECT_EQ(s.maxDepth, c.maxDepth);
    EXPECT_EQ(s.verbosity, c.verbosity);
  }
}

// The gate of each message is the verbosity in force when its argument is
// read: -r before -v 0 is not logged, names after -v 0 are, names after a
// later -v 5 are not.
TEST_F(LinkSettingsTest, MessagesUseTheVerbosityInForce) {
  LinkSettings s;
  ParseArgs(&s, {"-r", "3", "o", "a.htm", "-v", "0", "-r", "4", "b.htm", "-v", "5", "c.htm"});
  // The whole log is compared, so an extra message fails as well. "-r 3" and a.htm are read at
  // verbosity 5, not below 2, and must leave no line.
  std::vector<std::string> expected = {
      "Setting verbose level to: 0",
      "max: 4",
      "NameToSeachFor: b.htm",
      "Setting verbose level to: 5",
  };
  EXPECT_EQ(LogMessages(), expected);
  // The gate affects only the logging: a.htm and c.htm went unlogged but are still searched for.
  EXPECT_EQ(s.searchNames, (std::vector<std::string>{"a.htm", "b.htm", "c.htm"}));
}

TEST_F(LinkSettingsTest, VerbosityNineStillLogsItsOwnSetting) {
  LinkSettings s;
  ParseArgs(&s, {"-v", "9", "o", "-r", "2", "a.htm"});
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"Setting verbose level to: 9"});
}

TEST_F(LinkSettingsTest, MoreThan200SearchNamesKeepTheFirst200) {
  std::vector<std::string> args = {"o"};
  // Makes n0.htm to n249.htm. The leading "o" is the output name and does not count towards the
  // 200, so n199.htm is the last one kept and 50 are left over.
  for (int i = 0; i < 250; ++i) args.push_back("n" + std::to_string(i) + ".htm");
  LinkSettings s;
  ParseArgs(&s, args);
  ASSERT_EQ(s.searchNames.size(), 200u);
  EXPECT_EQ(s.searchNames.front(), "n0.htm");
  EXPECT_EQ(s.searchNames.back(), "n199.htm");
  EXPECT_EQ(s.ignoredSearchNames, 50);
  // Verbosity is still 5 here, so the individual names log nothing, while the message about the
  // limit appears regardless, once and with the final count.
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>{
                "More than 200 names to look for: the first 200 are used, 50 more ignored"});
}


// The long-option pass: every designed option takes the next argument as its
// value, so only arguments in option position are read as long options.
TEST(TakeLinkLongOptionsTest, Table) {
  // The last two members have defaults, so rows without --style can end after `unknown`.
  struct {
    const char* name;
    std::vector<std::string> args;      // behind the program name
    std::vector<std::string> designed;  // left behind the program name
    bool help;
    bool version;
    std::string unknown;
    std::string badValue = "";
    int style = 0;  // the settings' style after ApplyLinkLongOptions
  } cases[] = {
      {"designed arguments pass unchanged", {"-r", "3", "index.htm", "*.htm"},
       {"-r", "3", "index.htm", "*.htm"}, false, false, ""},
      {"--help and --version are taken out", {"--version", "index.htm", "--help"},
       {"index.htm"}, true, true, ""},
      {"an unknown long option is named, the first only", {"--frobnicate", "--x"}, {}, false,
       false, "--frobnicate"},
      {"-h keeps a title like a long option", {"-h", "-- draft --", "i.htm"},
       {"-h", "-- draft --", "i.htm"}, false, false, ""},
      {"an unknown letter takes a value too", {"-x", "--help"}, {"-x", "--help"}, false, false,
       ""},
      {"a lone dash takes a value too", {"-", "--version"}, {"-", "--version"}, false, false,
       ""},
      {"an option last keeps its place", {"i.htm", "-v"}, {"i.htm", "-v"}, false, false, ""},
      {"--style 5 is taken out with its value", {"--style", "5", "i.htm", "*.htm"},
       {"i.htm", "*.htm"}, false, false, "", "", 5},
      {"--style=5, and after the names", {"i.htm", "--style=5"}, {"i.htm"}, false, false, "", "",
       5},
      {"the last --style counts", {"--style=5", "--style", "0", "i.htm"}, {"i.htm"}, false,
       false, "", "", 0},
      {"a style vinedex does not have", {"--style", "4", "i.htm"}, {"i.htm"}, false, false, "",
       "--style takes 0 (the designed list) or 5 (an HTML5 page), not '4'", 0},
      {"a style that is no number", {"--style=five", "i.htm"}, {"i.htm"}, false, false, "",
       "--style takes 0 (the designed list) or 5 (an HTML5 page), not 'five'", 0},
      {"--style without its value", {"i.htm", "--style"}, {"i.htm"}, false, false, "",
       "--style needs a value", 0},
      {"-h keeps a title like --style", {"-h", "--style", "i.htm"}, {"-h", "--style", "i.htm"},
       false, false, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = {"vinedex"};
    // The loop variable must be a reference: argv keeps the c_str() pointers, and a copy would be
    // destroyed at the end of each step, leaving them dangling.
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    LinkLongOptionRequest request;
    std::vector<const char*> designed;
    EXPECT_EQ(TakeLinkLongOptions(static_cast<int>(argv.size()), argv.data(), &request,
                                  &designed),
              0);
    // front() and begin() + 1 below are undefined on an empty vector, so the test stops here if
    // argv[0] was not passed on.
    ASSERT_FALSE(designed.empty());
    EXPECT_STREQ(designed.front(), "vinedex");
    // Building strings from the pointers makes this compare text, not addresses.
    EXPECT_EQ(std::vector<std::string>(designed.begin() + 1, designed.end()), c.designed);
    EXPECT_EQ(request.help, c.help);
    EXPECT_EQ(request.version, c.version);
    EXPECT_EQ(request.unknown, c.unknown);
    // Holds the complete message for the user, so its wording is checked along with the rejected
    // value.
    EXPECT_EQ(request.badValue, c.badValue);
    LinkSettings settings;
    EXPECT_EQ(ApplyLinkLongOptions(request, &settings), 0);
    // A rejected style such as 4 must leave the default 0, and "--style=5 --style 0" must end at 0
    // because the later value replaces the earlier.
    EXPECT_EQ(settings.style, c.style);
  }
}
