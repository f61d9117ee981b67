#include "linkmaker/link_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "linkmaker/link_settings.h"
#include "linkmaker/link_test_util.h"
#include "linkmaker/link_writer.h"
#include "support/run_log.h"

class LinkSearchTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetProgramTag("VINEDEX");
    SetConsoleEcho(false);
  }
  void TearDown() override {
    SetConsoleEcho(true);
    TempDirTest::TearDown();
  }
};

// The head of a JPEG file, with a NUL before text that looks like HTML.
const std::string kPicture =
    std::string("\xff\xd8\xff\xe0") + '\0' + "\x10JFIF" + '\0' + "<title>no</title> href=";

TEST_F(LinkSearchTest, TitleAndLinks) {
  std::string longTitle(1500, 't');
  std::string farTitle = std::string(200000, 'x') + "<title>far</title>";
  std::string straddling = std::string(199990, 'x') + "<title>cut</title>";
  struct {
    const char* note;
    std::string content;
    std::string title;
    int links;
  } cases[] = {
      {"lower-case tags", "<html><head><title>My Pictures</title></head>", "My Pictures", 0},
      {"upper-case tags", "<TITLE>My Pictures</TITLE>", "My Pictures", 0},
      {"mixed-case closing tag", "<title>My Pictures</Title>", "My Pictures", 0},
      {"attributes", "<title lang=\"en\">Ours</title>", "Ours", 0},
      {"space before '>'", "<Title >ab</tItLe>", "ab", 0},
      {"attributes on the next line", "<title\r\n lang=en>ab</title>", "ab", 0},
      {"'>' in a quoted attribute", "<title data-x='a>b' lang=\"c>d\">ab</title>", "ab", 0},
      {"unclosed opening tag", "<title lang=\"en\"", "", 0},
      {"another tag's name goes on", "<titlefoo>ab</title>", "", 0},
      {"another tag before the title", "<titlebar>x</titlebar><TITLE>ab</TITLE>", "ab", 0},
      {"an empty element is no title", "<title/>ab</title>", "", 0},
      {"closing tag before and behind", "</title><title>abc</title>", "abc", 0},
      {"ends at the first closing tag", "<TITLE>a</TITLE>bc</title>", "", 0},
      {"a second opening tag stays in the text", "<title><TITLE>ab</title>", "<TITLE>ab", 0},
      {"one character is no title", "<title>x</title>", "", 0},
      {"two characters are taken", "<title>ab</title>", "ab", 0},
      {"empty title", "<title></title>", "", 0},
      {"title over two lines keeps its line end", "<title>My\r\nPictures</title>",
       "My\r\nPictures", 0},
      {"markup and references stay", "<title> A &amp; <b>B</b> </title>",
       " A &amp; <b>B</b> ", 0},
      {"closing tag before the opening one", "</title><title>ab", "", 0},
      {"first tags count", "<title>one</title><title>two</title>", "one", 0},
      {"title longer than 999 characters is kept whole",
       "<title>" + longTitle + "</title>", longTitle, 0},
      {"title beyond the first 200000 bytes", farTitle, "", 0},
      {"closing tag beyond the first 200000 bytes", straddling, "", 0},
      {"NUL before the title", std::string("<p>") + '\0' + "<title>hidden</title> href=", "",
       0},
      {"binary bytes", kPicture, "", 0},
      {"href counted, upper case not",
       "<title>ab</title><a href=\"1\"> <a href=2> <A HREF=\"3\"> <a href='4'>", "ab", 3},
      {"overlapping href=href= counts once", "href=href=", "", 1},
      {"href=xhref= counts twice", "href=xhref=", "", 2},
      {"no links", "<p>plain</p>", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    WriteFile("f.htm", c.content);
    LinkSettings settings;
    settings.title = "stale";
    LinkContext ctx;
    ctx.linkPath = "f.htm";
    ctx.linkCount = 99;
    EXPECT_EQ(ReadHtmlTitle(&settings, &ctx), 0);
    EXPECT_EQ(settings.title, c.title);
    EXPECT_EQ(ctx.linkCount, c.links);
  }
}

TEST_F(LinkSearchTest, UnopenableFileHasNoTitle) {
  LinkSettings settings;
  settings.title = "stale";
  LinkContext ctx;
  ctx.linkPath = "missing.htm";
  ctx.linkCount = 5;
  EXPECT_EQ(ReadHtmlTitle(&settings, &ctx), 1);
  EXPECT_EQ(settings.title, "");
  EXPECT_EQ(ctx.linkCount, 0);

  EXPECT_EQ(GetLinkFileSize(settings, "missing.htm"), 0);
  EXPECT_TRUE(Logged("Error getting file size:(missing.htm)"));
}

TEST_F(LinkSearchTest, SizeTexts) {
  struct {
    int64_t size;
    const char* text;
  } cases[] = {
      {-1, "0"},           {0, "0b"},           {512, "512b"},         {999, "999b"},
      {1000, "1.0Kb"},     {1099, "1.0Kb"},     {1999, "1.9Kb"},       {12045, "12.0Kb"},
      {12345, "12.3Kb"},   {999999, "999.9Kb"}, {1000000, "1.0Mb"},    {1050000, "1.0Mb"},
      {2500000, "2.5Mb"},  {300000000, "300.0Mb"},
  };
  LinkSettings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string text = "stale";
    EXPECT_EQ(FormatLinkFileSize(settings, c.size, &text), 0);
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(FormatLinkFileSize(settings, 5, nullptr), 0);

  WriteFile("five.htm", "12345");
  EXPECT_EQ(GetLinkFileSize(settings, "FIVE.htm"), 5);
}

TEST_F(LinkSearchTest, Separators) {
  struct {
    int unixSeparators;
    const char* in;
    const char* out;
  } cases[] = {
      {1, "a\\b\\c.htm", "a/b/c.htm"},
      {0, "a\\b/c.htm", "a\\b\\c.htm"},
      {1, "c.htm", "c.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    LinkSettings settings;
    settings.unixSeparators = c.unixSeparators;
    LinkContext ctx;
    ctx.linkPath = c.in;
    ctx.linkDirectory = "a\\b";
    ConvertLinkSeparators(settings, &ctx);
    EXPECT_EQ(ctx.linkPath, c.out);
    EXPECT_EQ(ctx.linkDirectory, "a\\b");
  }
}

// Entries as "%b;", directory sections as "[" and "]", header H, footer F.
constexpr char kCompactTemplate[] = "H%e%1[%2 not written %3%b;%4%5]%6 not written %fF";

TEST_F(LinkSearchTest, DepthLimitsAndSearchNames) {
  WriteFile("lktpl.htm", kCompactTemplate);
  WriteFile("cat.htm", "");
  WriteFile("d1/cat.htm", "");
  WriteFile("d1/d2/cat.htm", "");
  WriteFile("d1/d2/d3/cat.htm", "");
  WriteFile("d1/d2/d3/other.htm", "");
  WriteFile("d1/PAGE.HTML", "");
  WriteFile("d1/old.htm.bak", "");
  struct {
    std::vector<std::string> args;
    const char* body;
  } cases[] = {
      {{"-r", "-1", "index.htm", "cat.htm"}, "Hcat.htm;F"},
      {{"-r", "0", "index.htm", "cat.htm"}, "Hcat.htm;[d1/cat.htm;]F"},
      {{"-r", "1", "index.htm", "cat.htm"}, "Hcat.htm;[d1/cat.htm;[d1/d2/cat.htm;]]F"},
      {{"-r", "2", "index.htm", "cat.htm", "other.htm"},
       "Hcat.htm;[d1/cat.htm;[d1/d2/cat.htm;[d1/d2/d3/cat.htm;d1/d2/d3/other.htm;]]]F"},
      {{"-r", "0", "-d", "dos", "index.htm", "cat.htm"}, "Hcat.htm;[d1\\cat.htm;]F"},
      {{"-r", "-1", "index.htm", "cat.htm", "cat.htm"}, "Hcat.htm;cat.htm;F"},
      {{"-r", "-1", "index.htm", "CAT.HTM"}, "Hcat.htm;F"},
      {{"-r", "-1", "index.htm", "c?t.*"}, "Hcat.htm;F"},
      {{"-r", "-1", "index.htm", "d1\\d2\\cat.htm"}, "Hd1/d2/cat.htm;F"},
      // A three-letter extension is the start of the last one: "*.htm"
      // finds "PAGE.HTML" but not "old.htm.bak".
      {{"-r", "-1", "index.htm", "d1\\*.htm"}, "Hd1/cat.htm;d1/PAGE.HTML;F"},
      {{"-r", "-1", "index.htm", "d1\\*.html"}, "Hd1/PAGE.HTML;F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string body;
    EXPECT_EQ(RunPage(c.args, &body), 0);
    EXPECT_EQ(body, c.body);
  }
}

TEST_F(LinkSearchTest, DefaultDepthReachesSeventeenLevels) {
  WriteFile("lktpl.htm", kCompactTemplate);
  std::string dir;
  std::string expected = "Hcat.htm;";
  WriteFile("cat.htm", "");
  for (int level = 1; level <= 18; ++level) {
    dir += "l" + std::to_string(level) + "/";
    WriteFile(dir + "cat.htm", "");
    if (level <= 17) expected += "[" + dir + "cat.htm;";
  }
  expected += std::string(17, ']') + "F";
  std::string body;
  EXPECT_EQ(RunPage({"index.htm", "cat.htm"}, &body), 0);
  EXPECT_EQ(body, expected);
}

TEST_F(LinkSearchTest, OrderFile) {
  WriteFile("lktpl.htm", kCompactTemplate);
  for (const char* d : {"Aa", "Bb", "Cc", "Bb/B1", "Bb/B2"})
    WriteFile(std::string(d) + "/cat.htm", "");
  WriteFile("dirlist.dat", "Bb\r\n..\r\nMissing\r\nAa\r\n");
  WriteFile("Bb/DIRLIST.DAT", "B2\n\nB1\n");
  std::string body;
  EXPECT_EQ(RunPage({"index.htm", "cat.htm"}, &body), 0);
  // Cc is not listed; a listed folder that does not exist still gets its
  // sections; the empty line in Bb's list ends it before B1.
  EXPECT_EQ(body, "H[Bb/cat.htm;[Bb/B2/cat.htm;]][][Aa/cat.htm;]F");
}

// An order file may name any path, yet the search stays below the folder
// that holds it: a name that climbs out is passed over, and said at every
// verbosity.
TEST_F(LinkSearchTest, OrderFileCannotLeadOutOfItsFolder) {
  WriteFile("lktpl.htm", kCompactTemplate);
  WriteFile("Aa/cat.htm", "");
  WriteFile("Bb/In/cat.htm", "");
  WriteFile("dirlist.dat", "Bb\n");
  WriteFile("Bb/dirlist.dat", "..\\Aa\nIn\n");
  std::string body;
  EXPECT_EQ(RunPage({"-v", "9", "index.htm", "cat.htm"}, &body), 0);
  EXPECT_EQ(body, "H[[Bb/In/cat.htm;]]F");
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Setting verbose level to: 9",
                                                     "Directory name is invalid: Bb\\..\\Aa"}));
}

// A file whose name holds a backslash cannot be told from a path: it is
// passed over with a message, never linked with the size and title of
// another file.
TEST_F(LinkSearchTest, FileNameThatCannotBeUsed) {
  WriteFile("lktpl.htm", kCompactTemplate);
  WriteFile("a\\cat.htm", "<title>Lost</title>");
  std::string body;
  EXPECT_EQ(RunPage({"-v", "9", "index.htm", "*cat.htm"}, &body), 0);
  EXPECT_EQ(body, "");  // nothing linked: no page
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Setting verbose level to: 9",
                                      "File name can not be used, passed over: a\\cat.htm"}));
}

TEST_F(LinkSearchTest, NamesAreEscaped) {
  WriteFile("#1 x.htm", "");
  WriteFile("a&b.htm", "<title>A &amp; B</title>");
  WriteFile("q\"<'.htm", "");
  WriteFile("R&D/50% off?.htm", "");
  std::string body;
  EXPECT_EQ(RunPage({"out.txt", "*.htm"}, &body), 0);
  EXPECT_EQ(body,
            "<ul>"
            "<li> <A href=\"%231 x.htm\"> #1 x.htm </a>\r\n"
            "<li> <A href=\"a&amp;b.htm\"> A &amp; B </a>\r\n"
            "<li> <A href=\"q&quot;&lt;&#39;.htm\"> q&quot;&lt;&#39;.htm </a>\r\n"
            "<li> <A href=\"R&amp;D/50%25 off%3F.htm\"> R&amp;D/50% off?.htm </a>\r\n"
            "</ul>");

  WriteFile("lktpl.htm", "%e%3%t|%i|%a|%n|%b\n%4%f");
  EXPECT_EQ(RunPage({"out.txt", "-r", "0", "*off?.htm"}, &body), 0);
  EXPECT_EQ(body,
            "<ul>R&amp;D/50% off?.htm|50% off?.htm|R&amp;D|50% off?.htm|"
            "R&amp;D/50%25 off%3F.htm\r\n</ul>");
}

// A page that lies in the searched tree and matches a search name links
// itself, measured and read as far as it has been written when it is
// reached, in its name-order place among the files of its folder.  It is
// written to a temporary file and renamed at the end, yet it reads the same
// as a page written in place would: on the first run, when there is no page
// yet, and on the next, when the earlier page is still in place.  The
// expected pages are those of the build that wrote the page in place.
TEST_F(LinkSearchTest, PageListsItselfAsIfWrittenInPlace) {
  WriteFile("a.htm", "<title>Alpha</title><a href=\"x\">");
  WriteFile("m.htm", "<title>Mid</title>");
  WriteFile("z.htm", "plain");
  WriteFile("sub/c.htm", "<title>Cee</title><a href=1><a href=2>");
  WriteFile("out/o.htm", "<title>Out</title>");
  WriteFile("t.tpl", "<title>%t</title>%e%1[%a]\n%2%3%n|%i|%s|%c|%b\n%4%5/\n%6%f<end>\n");
  struct {
    std::vector<std::string> args;
    const char* page;  // where the page is written
    std::string body;
    bool throughLink = false;  // the page is a symbolic link to real.htm, which exists
  } cases[] = {
      // Between a.htm and m.htm.
      {{"-h", "Self", "-f", "t.tpl", "index.htm", "*.htm"}, "index.htm",
       "<title>Self</title>a.htm|Alpha|32b|1|a.htm\r\n"
       "index.htm|Self|142b|0|index.htm\r\n"
       "m.htm|Mid|18b|0|m.htm\r\n"
       "z.htm|z.htm|5b|0|z.htm\r\n"
       "[]\r\no.htm|Out|18b|0|out/o.htm\r\n/\r\n"
       "[Out]\r\nc.htm|Cee|38b|2|sub/c.htm\r\n/\r\n<end>\r\n"},
      // In a folder typed in another case, reached by the walk.
      {{"-f", "t.tpl", "SUB/Page.htm", "*.htm"}, "sub/Page.htm",
       "<title></title>a.htm|Alpha|32b|1|a.htm\r\n"
       "m.htm|Mid|18b|0|m.htm\r\n"
       "z.htm|z.htm|5b|0|z.htm\r\n"
       "[]\r\no.htm|Out|18b|0|out/o.htm\r\n/\r\n"
       "[Out]\r\nc.htm|Cee|38b|2|sub/c.htm\r\nPage.htm|Page.htm|253b|0|sub/Page.htm\r\n/\r\n"
       "<end>\r\n"},
      // Found through a search name with a folder part.
      {{"-f", "t.tpl", "out/idx.htm", "out\\*.htm"}, "out/idx.htm",
       "<title></title>idx.htm|idx.htm|113b|0|out/idx.htm\r\n"
       "o.htm|Out|18b|0|out/o.htm\r\n"
       "[Out]\r\n/\r\n[Out]\r\n/\r\n<end>\r\n"},
      // Case ignored in the name order: B.htm comes after a.htm.
      {{"-r", "-1", "B.htm", "*.htm"}, "B.htm",
       "<ul><li> <A href=\"a.htm\"> Alpha </a>\r\n"
       "<li> <A href=\"B.htm\"> B.htm </a>\r\n"
       "<li> <A href=\"m.htm\"> Mid </a>\r\n"
       "<li> <A href=\"z.htm\"> z.htm </a>\r\n</ul>"},
      // Matched by its short name, as the search matches the files around it.
      {{"-r", "-1", "Index.html", "*.htm"}, "Index.html",
       "<ul><li> <A href=\"a.htm\"> Alpha </a>\r\n"
       "<li> <A href=\"Index.html\"> Index.html </a>\r\n"
       "<li> <A href=\"m.htm\"> Mid </a>\r\n"
       "<li> <A href=\"z.htm\"> z.htm </a>\r\n</ul>"},
      // Case ignored in the search name.
      {{"-r", "0", "INDEX.HTM", "index.htm", "a.htm"}, "INDEX.HTM",
       "<ul><li> <A href=\"INDEX.HTM\"> INDEX.HTM </a>\r\n"
       "<li> <A href=\"a.htm\"> Alpha </a>\r\n</ul>"},
      // Written where the link points, and reached under both names.
      {{"-r", "-1", "-f", "t.tpl", "index.htm", "*.htm"}, "index.htm",
       "<title></title>a.htm|Alpha|32b|1|a.htm\r\n"
       "index.htm|index.htm|138b|0|index.htm\r\n"
       "m.htm|Mid|18b|0|m.htm\r\n"
       "real.htm|real.htm|199b|0|real.htm\r\n"
       "z.htm|z.htm|5b|0|z.htm\r\n<end>\r\n",
       true},
  };
  for (const auto& c : cases) {
    if (c.throughLink) {
      WriteFile("real.htm", "<title>Earlier</title>");
      ASSERT_EQ(::symlink("real.htm", c.page), 0);
    }
    for (const char* run : {"first run", "second run"}) {
      SCOPED_TRACE(std::string(c.page) + ", " + run);
      std::string body;
      EXPECT_EQ(RunPage(c.args, &body), 0);
      EXPECT_EQ(ReadFile(c.page), kPageStart + c.body);
    }
    ::unlink(c.page);
    ::unlink("real.htm");
  }
}

TEST_F(LinkSearchTest, SymbolicLinkLoopEnds) {
  WriteFile("lktpl.htm", kCompactTemplate);
  WriteFile("cat.htm", "");
  WriteFile("a/cat.htm", "");
  ASSERT_EQ(::symlink("..", "a/back"), 0);
  ASSERT_EQ(::symlink(".", "a/self"), 0);
  ASSERT_EQ(::symlink("../a", "a/b"), 0);
  std::string body;
  EXPECT_EQ(RunPage({"index.htm", "cat.htm"}, &body), 0);
  EXPECT_EQ(body, "Hcat.htm;[a/cat.htm;]F");
  EXPECT_TRUE(Logged("Directory already on the search path, not entered again: a\\back"));
}

// Search names that match pictures and a file of several hundred megabytes:
// only the head of each file is read, and NUL bytes end the examined text.
TEST_F(LinkSearchTest, BinaryAndHugeFiles) {
  WriteFile("p1.jpg", kPicture);
  WriteFile("p2.jpg", std::string(3000, '\0'));
  std::FILE* big = OpenForWriting(CurrentDirectoryBase(), "big.htm").value;
  ASSERT_NE(big, nullptr);
  std::fputs("<title>Big</title><a href=\"x\">", big);
  ASSERT_EQ(std::fseek(big, 300000000 - 1, SEEK_SET), 0);
  std::fputc('\n', big);
  std::fclose(big);

  LinkSettings settings;
  settings.verbosity = 9;
  settings.searchNames = {"*.*"};
  LinkContext ctx;
  ASSERT_EQ(CutLinkTemplate("%e%3%n|%s|%c|%i\n%4%f", &ctx.sections), LinkTemplateLoad::kLoaded);
  ctx.output = std::tmpfile();
  ASSERT_NE(ctx.output, nullptr);
  EXPECT_EQ(SearchLinks(&settings, "", &ctx), 0);
  EXPECT_EQ(ctx.linksFound, 3);
  EXPECT_EQ(settings.readArea.size(), kLinkReadBytes);
  std::string page(1000, '\0');
  std::rewind(ctx.output);
  page.resize(std::fread(page.data(), 1, page.size(), ctx.output));
  std::fclose(ctx.output);
  EXPECT_EQ(page,
            "big.htm|300.0Mb|1|Big\r\n"
            "p1.jpg|" + std::to_string(kPicture.size()) + "b|0|p1.jpg\r\n"
            "p2.jpg|3.0Kb|0|p2.jpg\r\n");
}
