/*
 * Checks the run that writes a link page at two levels: in this process through RunPage, and by
 * starting the built programs through a shell. The tests make their files with paths relative to
 * the current directory, run there, and compare the page, the messages in log.txt, the exit status
 * and the hidden names left behind. The expected texts are written out as constants, so a changed
 * word in the programs shows up as a failed comparison. Tests that loop over cases share one
 * folder, so log.txt, and the page where it matters, are deleted or rewritten between runs.
 */
#include "linkmaker/link_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "linkmaker/link_settings.h"
#include "linkmaker/link_test_util.h"
#include "support/licence_notice.h"
#include "support/page_style.h"
#include "support/run_log.h"
#include "support/size_text.h"

// The program tag and the console echo are settings of the whole process, not of one run. Echo is
// turned off before each test and on again after it, so the setting does not leak into tests of
// other fixtures in the same binary. The base class is set up first and torn down last.
class LinkRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The in-process tests call the run directly, so the tag is given here. In the programs' own
    // log lines it stands before the message, as in " VINEDEX: Total Links found: 2".
    SetProgramTag("VINEDEX");
    SetConsoleEcho(false);
  }
  void TearDown() override {
    SetConsoleEcho(true);
    TempDirTest::TearDown();
  }
};

// The names beginning with a dot in folder `dir`: temporary files.
std::vector<std::string> HiddenNames(const std::string& dir) {
  // Looks at one folder only and does not descend. The iterator leaves out "." and "..", so an
  // empty result means that no dot name of any kind, file or folder, is there.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  // The iterator gives names in no fixed order; sorting lets callers compare with a written-out
  // vector.
  std::sort(names.begin(), names.end());
  return names;
}

// Holds two links written as href=, so %c gives 2 for it. It is 80 bytes long, which keeps its
// size text in plain bytes ("80b"); the template test builds that text by hand and depends on the
// length staying below 1000.
const std::string kRootCat =
    "<html><title>Root Cat</title><a href=\"x.htm\">x</a> <a href=\"y.htm\">y</a></html>\n";
// The upper-case tags check that the title is found whatever the case of <title>.
const std::string kSubCat = "<TITLE>Upper</TITLE> <A HREF=\"z.htm\">z</A>";

// A search for cat.htm finds exactly two files here. Sub/other.htm must not match, and Empty is
// entered without giving a link, which shows what the directory sections of a template write when
// there is no new title. Several tests count on the total of 2 and on the order: the start folder,
// Empty, then Sub.
void MakeSmallTree() {
  WriteFile("cat.htm", kRootCat);
  WriteFile("Sub/cat.htm", kSubCat);
  WriteFile("Sub/other.htm", "<title>Other</title>");
  MakeDirs("Empty");
}

TEST_F(LinkRunTest, SmallTreeWithoutTemplate) {
  MakeSmallTree();
  std::string body;
  EXPECT_EQ(RunPage({"index.htm", "cat.htm"}, &body), 0);
  EXPECT_EQ(ReadFile("index.htm"),
            kPageStart +
                "<ul>"
                "<li> <A href=\"cat.htm\"> Root Cat </a>\r\n"
                "<li> <A href=\"Sub/cat.htm\"> Upper </a>\r\n"
                "</ul>");
  // The log shows a backslash although the page has "Sub/cat.htm": the message is logged with the
  // search's own path, before ConvertLinkSeparators puts in the separator chosen for links.
  EXPECT_TRUE(Logged("Found Link: Sub\\cat.htm"));
  EXPECT_TRUE(Logged("Total Links found: 2"));
}

// Each "never" in the template stands outside the sections, after %e, %2, %4 or %6, and must not
// reach the page. The two %3..%4 parts are used in turn: Root Cat takes the first and Upper the
// second. The start folder gets no directory section, so the %1 and %5 parts appear only for Empty
// and Sub.
TEST_F(LinkRunTest, SmallTreeWithTemplate) {
  MakeSmallTree();
  WriteFile("lktpl.htm",
            "<html><head><title>%t</title></head>%c%s\n"
            "%e never\n"
            "%1<h2>%a</h2>\n%2 never\n"
            "%3<p><a href=\"%b\">%i</a> %n %s %c</p>\n%4 never\n"
            "%3<p class=odd>%t|%r|%a</p>\n%4 never\n"
            "%5<hr>\n%6 never\n"
            "%f<p>last: %t in %a</p></html>\n");
  std::string body;
  // The -h title is HTML and must come through unescaped, unlike titles read from found pages
  // (FoundTitlesAreWrittenAsText).
  EXPECT_EQ(RunPage({"-h", "My <i>Index</i>", "index.htm", "cat.htm"}, &body), 0);
  std::string rootSize = std::to_string(kRootCat.size()) + "b";
  // The header is written before the search, so %c is 0 and %s is empty there. Sub's heading still
  // says "Root Cat" because its %1 part is written on entering, before a file in Sub has been
  // read. The footer sees the last file's title, so %t and %a both give "Upper".
  EXPECT_EQ(ReadFile("index.htm"),
            kPageStart +
                "<html><head><title>My <i>Index</i></title></head>0\r\n"
                "<p><a href=\"cat.htm\">Root Cat</a> cat.htm " + rootSize + " 2</p>\r\n"
                // Empty: the directory sections see the last link found.
                "<h2>Root Cat</h2>\r\n"
                "<hr>\r\n"
                "<h2>Root Cat</h2>\r\n"
                "<p class=odd>Upper|Upper|Upper</p>\r\n"
                "<hr>\r\n"
                "<p>last: Upper in Upper</p></html>\r\n");
}

// A page without links is not kept, and neither is an earlier page of its
// name; nothing is left behind.
TEST_F(LinkRunTest, NothingFoundRemovesThePage) {
  MakeSmallTree();
  // 8 and 9 stand on the two sides of the limit: the total is logged at verbosity below 9. The
  // page must go away in each case, whatever is logged.
  struct {
    const char* verbosity;
    bool totalLogged;
  } cases[] = {{"5", true}, {"8", true}, {"9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbosity);
    // Messages are added to an existing log.txt, so a total left by the case before would satisfy
    // Logged and hide a missing message.
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    // The earlier page opens with the two comment lines of a link page, which is how it differs
    // from the files in ProgramNeverRemovesAFileItDidNotWrite, which must stay.
    WriteFile("index.htm", std::string(kLinkPageComment) + "<title>Earlier</title>");
    std::string body;
    EXPECT_EQ(RunPage({"-v", c.verbosity, "index.htm", "none.htm"}, &body), 0);
    EXPECT_FALSE(FileExists("index.htm"));
    EXPECT_EQ(HiddenNames("."), std::vector<std::string>{});
    EXPECT_EQ(Logged("Total Links found: 0"), c.totalLogged);
  }
}

// A run that cannot do its job says so at every verbosity and ends with 1.
TEST_F(LinkRunTest, RunEndingFailures) {
  MakeSmallTree();
  WriteFile("bad.htm", "<html>%f</html>");
  WriteFile("nofooter.htm", "<html>%e</html>");
  MakeDirs("folder.htm");
  // A FIFO has no reader here, so opening it for writing would wait without end; a regression
  // would show as a hanging test.
  ASSERT_EQ(::mkfifo("fifo.htm", 0600), 0);
  // In the first case both arguments belong to options, so no output name is left. bad.htm lacks
  // %e and nofooter.htm lacks %f, one for each marker that a template must have. "FIFO.htm"
  // reaches fifo.htm because case is ignored in typed names, and the message repeats the name as
  // typed.
  struct {
    std::vector<std::string> args;
    const char* message;
    const char* page;  // must not be created
  } cases[] = {
      {{"-v", "9", "-r", "2"}, "No html file to create! Give the name of the page to write.",
       nullptr},
      {{"-v", "9", "-f", "bad.htm", "index.htm"}, "Error - Not end of header found(%e)",
       "index.htm"},
      {{"-v", "9", "-f", "nofooter.htm", "index.htm"}, "Error - Not end of footer found(%f)",
       "index.htm"},
      {{"-v", "9", "nodir/index.htm", "cat.htm"}, "Can not open output file(nodir/index.htm)",
       "nodir/index.htm"},
      // Never opened: a FIFO would block the run, and either would be
      // replaced by the page.
      {{"-v", "9", "folder.htm", "cat.htm"},
       "Error - The output file is not a plain file(folder.htm)",
       nullptr},
      {{"-v", "9", "FIFO.htm", "cat.htm"}, "Error - The output file is not a plain file(FIFO.htm)",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    std::string body;
    EXPECT_EQ(RunPage(c.args, &body), 1);
    // The whole log is compared, not searched: at verbosity 9 the reason must be the only message
    // after the one about the level, so an extra message fails the test as well.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Setting verbose level to: 9", c.message}));
    // A null page means that there is no name to look for, or that something of that name exists
    // before the run; the latter is checked after the loop.
    if (c.page) {
      EXPECT_FALSE(FileExists(c.page));
    }
  }
  // The folder and the FIFO must still be what they were: a page renamed over either would change
  // its kind.
  EXPECT_EQ(GetFileKind(CurrentDirectoryBase(), "folder.htm"), FileKind::kDirectory);
  EXPECT_EQ(GetFileKind(CurrentDirectoryBase(), "fifo.htm"), FileKind::kOther);
  EXPECT_EQ(HiddenNames("."), std::vector<std::string>{});
}

// --- The built programs -------------------------------------------------------

struct ProgramRun {
  // Stays -1 when the shell could not be started or was ended by a signal, so such a run matches
  // no expected exit status.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program in the current directory with standard input from
// /dev/null, after the shell commands `setup`, and keeps what it wrote on
// standard error.  Arguments must not hold a single quote.
ProgramRun RunProgramKeepingErrors(const char* program, const std::vector<std::string>& args,
                                   const std::string& setup = "") {
  // The single quotes keep the shell from expanding wildcards, so '*.nomatch' reaches the program
  // as typed. `setup` is joined on directly and must end with its own separator, such as "; ".
  std::string command = setup + "'" + program + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  // Input from /dev/null lets the pause between the two usage screens end at once instead of
  // waiting for a key. The captured output goes to dot names in the very folder that is searched;
  // hidden files are not listed, so they cannot turn up as links.
  command += " </dev/null >.stdout 2>.stderr";
  ProgramRun run;
  int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code; WEXITSTATUS has a meaning only when
  // WIFEXITED holds.
  if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.out = ReadFile(".stdout");
  run.err = ReadFile(".stderr");
  // Removed before returning, so that a later HiddenNames(".") sees only what the program itself
  // left.
  DeleteFile(CurrentDirectoryBase(), ".stdout");
  DeleteFile(CurrentDirectoryBase(), ".stderr");
  return run;
}

// The same, for a run that must write nothing on standard error.
ProgramRun RunProgram(const char* program, const std::vector<std::string>& args,
                      const std::string& setup = "") {
  ProgramRun run = RunProgramKeepingErrors(program, args, setup);
  EXPECT_EQ(run.err, "");
  return run;
}

// The banner is spelled out again instead of using kLinkBanner, so a change of the header's text
// does not pass unnoticed.
const std::string kBanner =
    "Trellisant.   Version 1.0 Rev. 1\n"
    "(c) 2026 The Vistarelle developers. Free software.\n";

const std::string kLicenceLine = "MIT License: see /usr/share/doc/vistarelle/copyright or LICENSE.\n";

// vinedex --help after the banner, the licence line and an empty line.
const std::string kVinedexHelp =
    "Usage: vinedex [options] OUTPUT.htm [NAME ...]\n"
    "\n"
    "Searches the current folder and the folders below it for files whose\n"
    "names match NAME (wildcards * and ?, case ignored; '*.htm' when none is\n"
    "given, which also finds .html), reads each file's HTML title, and writes\n"
    "the page OUTPUT.htm that links them all by their titles: an index of\n"
    "catalogues.  Quote the names, or the shell expands them first.\n"
    "Folders are taken in the order of their dirlist.dat, as mosaix does.\n"
    "Every message of the run is also added to log.txt in this folder.\n"
    "\n"
    "Options:\n"
    "  -h \"TITLE\"     the page's title (HTML, written as it stands): %t in a\n"
    "                 template's header, the heading of --style 5\n"
    "  -f FILE        the link template file (default lktpl.htm); without one,\n"
    "                 the built-in page of the style\n"
    "  -r N           search N folder levels below this one (default 16)\n"
    "  -d dos|unix    '\\' or '/' between folders in links (default unix)\n"
    "  -v N           verbosity, 0 (every message) to 9 (failures only); default 5\n"
    "  --style N      the built-in page, used when there is no template file:\n"
    "                   0  a plain list of the titled links (the default)\n"
    "                   5  an HTML5 page for any screen, light and dark, that\n"
    "                      looks like mosaix's style 5\n"
    "\n"
    "About the program:\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and the licence, and exit\n"
    "A long option may stand wherever an option may; its value follows it or an\n"
    "'=' (--style=5).  Any other argument beginning with -- is an error.\n"
    "\n"
    "Link template tags (-f): %e ends the header, %f begins the footer,\n"
    "%3..%4 a body part (up to 20, used in turn for the links), %1..%2 is\n"
    "written before each folder the search enters and %5..%6 after it.\n"
    "In them: %b the link, %n the file name, %s its size, %c the number of\n"
    "links in the file, %t and %r the title (else the path), %i the title\n"
    "(else the file name), %a the title (else the folder), %% a '%'.\n"
    "\n"
    "Examples:\n"
    "  vinedex --style 5 -h \"All our catalogues\" catalogues.htm index.htm\n"
    "  vinedex -h \"Every page\" pages.htm '*.htm'\n"
    "  vinedex -r 10 index.htm cat.htm\n"
    "\n"
    "Exit status: 0 done (also when nothing was found; no page is then kept),\n"
    "1 the page could not be made (the reason is logged), 2 a bad long option.\n";

// The prompt in the middle has no line end, as the reader's return key would supply it. With input
// from /dev/null nothing does, so the next screen's first line follows on the same line.
const std::string kUsage =
    "\n"
    "   This program will create a html file from a list of other \n"
    "   file names.   Basicly this makes a index file for all\n"
    "   the image catalogue files.\n"
    "\n"
    " vinedex [-options] OutLinkHtmlFile FileNameToLookFor FileNameToLookFor\n"
    "          -d dos|unix    - UNIX directory char. or dos (/) or (\\)\n"
    "                           default=/(unix)\n"
    "          -f TplHtmlFile - Thumbnail catalog Template html file to use.\n"
    "                           default=lktpl.htm\n"
    "          -h \"Title \"  - The title to put in html file\n"
    "          -r xx          - Recurse down only xx directory levels\n"
    "                           Default is 16\n"
    "          -v VerboseLevel- 0 to 9, 0 = all messages, 9 = No messages\n"
    "                           default=5\n"
    "     HTML Catalog templet file tags \n"
    "      %e             - Mark end of header \n"
    "      %1             - Mark directory start\n"
    "      %2             - Mark directory start - end\n"
    "      %3             - Mark begining of body part\n"
    "      %4             - Mark end of a body part\n"
    "                       More than one body part is posible to\n"
    "-- Press return to continue --"
    "                       have rows in a html table\n"
    "      %5             - Mark directory end\n"
    "      %6             - Mark directory end - end\n"
    "      %f             - Mark begining of footer\n"
    "      %s             - Put file size in html file\n"
    "      %b             - Put Full file name in html file.\n"
    "      %n             - Put Short file name in html file.\n"
    "      %t             - Put title or Full file name in html file\n"
    "      %i             - Put title or Short file name in html file\n"
    "      %a             - Put title or directory name in html file.\n"
    "      %c             - Put link count in html file\n"
    "      %%             - A %\n"
    "     HTML templet file tags - For links html file\n"
    "      All of the above tags plus:\n"
    "      %r             - Put Title of Html file or path if not avaible.\n"
    "Examples:\n"
    "  vinedex index.htm cat.htm\n"
    "  vinedex index.htm *.htm\n"
    "  vinedex -r 10 index.htm cat.htm\n"
    "  vinedex -r 100 index.htm *.*\n";

// Changes the name only where a space follows it, and replaces its 7 letters but not the space.
// With "vinedex2", "vinedex -r 10" becomes "vinedex2 -r 10", and the search goes on 8 characters
// further, at the space behind the new name.
std::string Renamed(std::string text, const std::string& name) {
  for (size_t at = text.find("vinedex "); at != std::string::npos;
       at = text.find("vinedex ", at + name.size()))
    text.replace(at, 7, name);
  return text;
}

TEST_F(LinkRunTest, ProgramShowsUsageWithFewerThanTwoArguments) {
  MakeSmallTree();
  // The limit is the number of arguments, not their meaning: a lone output name or a lone "-v"
  // still shows the usage with status 0. Two arguments start a run, which may then fail with
  // status 1, as {"-v", "9"} does in ProgramFailuresEndWithStatusOne.
  struct {
    const char* program;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {VINEDEX_PATH, {}, kBanner + kUsage},
      {VINEDEX_PATH, {"index.htm"}, kBanner + kUsage},
      {VINEDEX_PATH, {"-v"}, kBanner + kUsage},
      {VINEDEX2_PATH, {}, kBanner + Renamed(kUsage, "vinedex2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramRun run = RunProgram(c.program, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    // No log.txt shows that the program stopped before it logged a message.
    EXPECT_FALSE(FileExists("log.txt"));
    EXPECT_FALSE(FileExists("index.htm"));
  }
}

// Long options, taken out before the designed command line is read.
TEST_F(LinkRunTest, ProgramLongOptions) {
  MakeSmallTree();
  const std::string version = kBanner + kLicenceLine;
  const std::string help = version + "\n" + kVinedexHelp;
  const std::string unknownHint =
      "vinedex: unknown option '--frobnicate'\nTry 'vinedex --help' for more information.\n";
  // The cases fall into three groups: help and version end with 0, a bad long option ends with 2
  // and prints not even the banner, and the rest run normally. The last two show that the value of
  // a one-letter option is never read as a long option: "-- draft --" becomes the title, and the
  // unknown -x takes "--help" as its value.
  struct {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out;      // standard output: whole, or its start when outIsPrefix
    bool outIsPrefix;
    std::string err;      // standard error, whole
    bool logged;          // log.txt written
    std::string pageHas;  // in index.htm; empty: no index.htm
  } cases[] = {
      {"--help: banner, both screens without the pause, the long options", VINEDEX_PATH,
       {"--help"}, 0, help, false, "", false, ""},
      {"--help under vinedex2's name", VINEDEX2_PATH, {"--help"}, 0, Renamed(help, "vinedex2"),
       false, "", false, ""},
      {"--help wins over the designed arguments", VINEDEX_PATH,
       {"index.htm", "cat.htm", "--help"}, 0, help, false, "", false, ""},
      {"--version: the banner and the licence", VINEDEX_PATH, {"--version"}, 0, version, false,
       "", false, ""},
      {"a --style vinedex does not have: status 2, stderr only", VINEDEX_PATH,
       {"--style", "9", "index.htm", "cat.htm"}, 2, "", false,
       "vinedex: --style takes 0 (the designed list) or 5 (an HTML5 page), not '9'\n"
       "Try 'vinedex --help' for more information.\n",
       false, ""},
      {"a template file takes the place of --style 5", VINEDEX_PATH,
       {"--style", "5", "-h", "T", "index.htm", "cat.htm"}, 0, kBanner, true, "", true,
       "<title>T</title>Root Cat\r\n"},
      {"unknown long option: status 2, stderr only", VINEDEX_PATH,
       {"--frobnicate", "index.htm", "cat.htm"}, 2, "", false, unknownHint, false, ""},
      {"a title like a long option is the title, and the run happens", VINEDEX_PATH,
       {"-h", "-- draft --", "index.htm", "cat.htm"}, 0, kBanner, true, "", true,
       "<title>-- draft --</title>"},
      {"an unknown letter's value stays a value too", VINEDEX_PATH,
       {"-x", "--help", "index.htm", "cat.htm"}, 0, kBanner, true, "", true, "Root Cat"},
  };
  // The template is there for every case, so the --style 5 case proves that it goes before the
  // built-in page. With the title T it gives "<title>T</title>" and then one line for each link,
  // the first being "Root Cat".
  WriteFile("lktpl.htm", "<title>%t</title>%e%3%t\n%4%f");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = RunProgramKeepingErrors(c.program, c.args);
    EXPECT_EQ(run.status, c.status);
    // A real run prints its messages after the banner, so only the start of its output is fixed;
    // help and version must match to the last character.
    if (c.outIsPrefix)
      EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << run.out;
    else
      EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(FileExists("log.txt"), c.logged);
    if (c.pageHas.empty()) {
      EXPECT_FALSE(FileExists("index.htm"));
    } else {
      EXPECT_NE(ReadFile("index.htm").find(c.pageHas), std::string::npos)
          << ReadFile("index.htm");
    }
    // Both files must go, or the next case would find this one's log and page and its checks for
    // their absence would fail.
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    DeleteFile(CurrentDirectoryBase(), "index.htm");
  }
}

TEST_F(LinkRunTest, ProgramWritesThePage) {
  MakeSmallTree();
  struct {
    const char* program;
    const char* tag;
  } cases[] = {{VINEDEX_PATH, "VINEDEX"}, {VINEDEX2_PATH, "VINEDEX2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    // With -d dos the folder separator in links is a backslash, the opposite of the default
    // checked in SmallTreeWithoutTemplate.
    ProgramRun run = RunProgram(c.program, {"-d", "dos", "index.htm", "cat.htm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.compare(0, kBanner.size(), kBanner), 0) << run.out;
    EXPECT_EQ(ReadFile("index.htm"),
              kPageStart +
                  "<ul>"
                  "<li> <A href=\"cat.htm\"> Root Cat </a>\r\n"
                  "<li> <A href=\"Sub\\cat.htm\"> Upper </a>\r\n"
                  "</ul>");
    // The same message ends with CR LF in log.txt but with a bare LF on standard output, hence the
    // two spellings. The colon right after the tag keeps VINEDEX and VINEDEX2 apart.
    std::string tagged = std::string(" ") + c.tag + ": Total Links found: 2\r\n";
    std::string log = ReadFile("log.txt");
    EXPECT_NE(log.find(tagged), std::string::npos) << log;
    EXPECT_NE(run.out.find(std::string(" ") + c.tag + ": Total Links found: 2\n"),
              std::string::npos);
  }
}

// --style 5 without a template file: an HTML5 page with catalogue style 5's
// style sheet, the -h title in <title> and <h1>, one card a page found.
// Without --style the designed list stays (ProgramWritesThePage).
TEST_F(LinkRunTest, ProgramStyle5Page) {
  MakeSmallTree();
  ProgramRun run =
      RunProgram(VINEDEX_PATH, {"--style", "5", "-h", "Our catalogues", "index.htm", "cat.htm"});
  EXPECT_EQ(run.status, 0);
  // The style sheet is stored as template text, where "%%" stands for one percent sign; the
  // finished page holds the single sign.
  std::string styleSheet = kPageStyleSheet;
  // Each pass drops one sign of the first pair and searches from the start again. This gives the
  // template's result as long as the pairs stand apart, since four signs in a row would shrink to
  // one.
  for (size_t at; (at = styleSheet.find("%%")) != std::string::npos;) styleSheet.erase(at, 1);
  const std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>Our catalogues</title>\n" +
      styleSheet +
      "</head>\n"
      "<body>\n"
      "<header>\n"
      "<h1>Our catalogues</h1>\n"
      "</header>\n"
      "<main>\n"
      "<ul class=\"grid\">\n"
      "<li><a class=\"name\" href=\"cat.htm\">Root Cat</a><span class=\"facts\">cat.htm &middot; " +
      FormatSizeText(static_cast<int64_t>(kRootCat.size())) +
      "</span></li>\n"
      "<li><a class=\"name\" href=\"Sub/cat.htm\">Upper</a><span class=\"facts\">cat.htm &middot; " +
      FormatSizeText(static_cast<int64_t>(kSubCat.size())) +
      "</span></li>\n"
      "</ul>\n"
      "</main>\n"
      "</body>\n"
      "</html>\n";
  // The page is written above with bare line feeds for reading; the file has CR LF throughout.
  // kPageStart is put in front only after the conversion, so its line ends are taken as they are.
  std::string expected;
  for (char c : page) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ReadFile("index.htm"), kPageStart + expected);
}

TEST_F(LinkRunTest, ProgramFailuresEndWithStatusOne) {
  MakeSmallTree();
  WriteFile("bad.htm", "no markers");
  // Two of the cases run at the default verbosity, so the messages are searched for among others
  // rather than compared whole. In the second case the unknown -x takes "y" as its value, which
  // leaves no output name.
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-v", "9"}, "No html file to create!"},
      {{"-x", "y", "-r", "1"}, "No html file to create!"},
      {{"-f", "bad.htm", "index.htm"}, "Error - Not end of header found(%e)"},
      {{"-v", "9", "nodir/index.htm", "cat.htm"}, "Can not open output file(nodir/index.htm)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    // RunProgram also checks that standard error is empty: these reasons belong in log.txt and on
    // standard output, while a bad long option is reported on standard error.
    ProgramRun run = RunProgram(VINEDEX_PATH, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(ReadFile("log.txt").find(c.message), std::string::npos);
    EXPECT_NE(run.out.find(c.message), std::string::npos);
    EXPECT_FALSE(FileExists("index.htm"));
  }
}

// A page without links never removes a file this program did not write:
// it stays byte for byte and is named at every verbosity.
TEST_F(LinkRunTest, ProgramNeverRemovesAFileItDidNotWrite) {
  MakeSmallTree();
  // Being HTML is not enough for a file to count as one of this program's pages: the second one
  // lacks the comment lines that open every link page. Finding nothing is no failure, so the
  // status is 0 in both cases.
  struct {
    const char* name;
    const char* earlier;
  } cases[] = {
      {"notes written by hand", "my notes\n"},
      {"a page written by hand", "<html><title>Mine</title></html>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    WriteFile("notes.txt", c.earlier);
    ProgramRun run = RunProgram(VINEDEX_PATH, {"-v", "9", "notes.txt", "*.nomatch"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile("notes.txt"), c.earlier);
    EXPECT_NE(run.out.find("No links, and the file there was not written by this program: left "
                           "as it is(notes.txt)"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(HiddenNames("."), std::vector<std::string>{});
  }
}

// A page that cannot be written whole (here the file size limit stands for
// a full disk) leaves the earlier page as it was and no temporary file.
TEST_F(LinkRunTest, ProgramKeepsTheEarlierPageWhenWritingFails) {
  MakeSmallTree();
  // The header alone is 3000 bytes, well over the limit of 1024 set below, so the page cannot be
  // completed. The limit holds for every file the run writes, so log.txt and the captured output
  // must stay under it for the checks to work.
  WriteFile("lktpl.htm", std::string(3000, 'h') + "%e%f");
  const std::string earlier = "<title>Earlier</title>";
  WriteFile("index.htm", earlier);
  // 2 blocks of 512 bytes; the refused write fails instead of ending the process.
  ProgramRun run = RunProgram(VINEDEX_PATH, {"-v", "9", "index.htm", "cat.htm"},
                              "trap '' XFSZ; ulimit -f 2; ");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "Setting verbose level to: 9",
                               "Error writing output file(index.htm): File too large"}));
  // The page goes to a temporary file and is renamed only when complete, so the failed write never
  // touched index.htm.
  EXPECT_EQ(ReadFile("index.htm"), earlier);
  EXPECT_EQ(HiddenNames("."), std::vector<std::string>{});
}

// The temporary files of a run that was killed are removed from the page's
// folder; other hidden files there are not touched.
TEST_F(LinkRunTest, LeftoversOfAKilledRunAreRemoved) {
  MakeSmallTree();
  // No process has that id: its owner is gone.
  WriteFile("Sub/.index.htm.~99999999-1.tmp", "cut sh");
  // A dot name that does not have the form of a temporary file; it proves that the clean-up goes
  // by the name's form and does not empty the folder of hidden files.
  WriteFile("Sub/.keep", "");
  std::string body;
  // The page is written into Sub, so the clean-up has to work in the output's folder and not in
  // the current one.
  EXPECT_EQ(RunPage({"Sub/index.htm", "cat.htm"}, &body), 0);
  EXPECT_EQ(HiddenNames("Sub"), std::vector<std::string>{".keep"});
}

// A title read from a found page is text: markup in it never reaches the
// index as markup, in the built-in layout or in a template's text or
// attribute; references it holds and plain titles are written as found.
TEST_F(LinkRunTest, FoundTitlesAreWrittenAsText) {
  WriteFile("a.htm", "<title><img src=x onerror=alert(1)></title>");
  // A reference and plain quotes in one title: "&amp;" must not become "&amp;amp;", and the quotes
  // stay as they are in text but turn into &quot; inside an attribute, where they would end the
  // value.
  WriteFile("b.htm", "<title>Tom &amp; \"Jerry\"</title>");
  struct {
    const char* name;
    const char* templateText;  // lktpl.htm, or none
    std::string expected;      // the page after its notice lines
  } cases[] = {
      {"built-in layout", nullptr,
       "<ul><li> <A href=\"a.htm\"> &lt;img src=x onerror=alert(1)&gt; </a>\r\n"
       "<li> <A href=\"b.htm\"> Tom &amp; \"Jerry\" </a>\r\n</ul>"},
      {"template, text and attribute", "%e%3<a href=\"%b\" title=\"%t\">%i</a>\n%4%f",
       "<ul><a href=\"a.htm\" title=\"&lt;img src=x onerror=alert(1)&gt;\">"
       "&lt;img src=x onerror=alert(1)&gt;</a>\r\n"
       "<a href=\"b.htm\" title=\"Tom &amp; &quot;Jerry&quot;\">Tom &amp; \"Jerry\"</a>\r\n"
       "</ul>"},  // a template's empty header and footer write the built-in ones
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A run looks for lktpl.htm by default, so the built-in layout appears only when no such file
    // is there.
    std::remove("lktpl.htm");
    if (c.templateText) WriteFile("lktpl.htm", c.templateText);
    std::string body;
    // "?.htm" matches names of one character before the extension, so a.htm and b.htm are found
    // while index.htm and lktpl.htm are not.
    EXPECT_EQ(RunPage({"index.htm", "?.htm"}, &body), 0);
    EXPECT_EQ(ReadFile("index.htm"), kPageStart + c.expected);
  }
}
