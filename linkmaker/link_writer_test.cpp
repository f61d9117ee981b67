/*
 * Tests the link writer from the inside out: a template's text is cut into sections, the % tags of
 * one section are replaced, then whole pages are written and templates loaded from disk. The first
 * two tests work on strings alone; the others use a temporary folder. A page is carried by one
 * LinkContext, which holds the sections, the current link, the output and the index of the next
 * body part, so header, entries and footer are written in page order on the same context.
 */
#include "linkmaker/link_writer.h"

#include <gtest/gtest.h>

#include "linkmaker/link_search.h"
#include "linkmaker/link_settings.h"
#include "linkmaker/link_test_util.h"
#include "support/run_log.h"

// Each row compares the result code and every section. In the first row the pieces B, D, F, H and
// K, which stand between sections, are dropped. A section keeps its opening marker and loses its
// closing one, as in %3E. Of 25 body parts the last five fall away without failing the load.
TEST(LinkTemplateTest, Cut) {
  std::string twentyFive = "H%e";
  for (int i = 0; i < 25; ++i) twentyFive += "%3" + std::to_string(i) + "%4";
  twentyFive += "%fF";
  std::vector<std::string> firstTwenty;
  for (int i = 0; i < 20; ++i) firstTwenty.push_back("%3" + std::to_string(i));

  // Sections may overlap: in A%1B%eC%2%3x%4%fF%5z%6 the header is A%1B, while the directory start
  // runs from %1 across %e up to %2. The rows with a zero byte pass an explicit length (22 and 6),
  // since a string made from the bare literal would end at that byte.
  struct {
    const char* note;
    std::string text;
    LinkTemplateLoad result;
    std::string header, directoryStart;
    std::vector<std::string> bodyParts;
    std::string directoryEnd, footer;
  } cases[] = {
      {"usual arrangement", "A%eB%1C%2D%3E%4F%3G%4H%5J%6K%fL", LinkTemplateLoad::kLoaded, "A",
       "%1C", {"%3E", "%3G"}, "%5J", "L"},
      {"header and footer empty", "%eX%f", LinkTemplateLoad::kLoaded, "", "", {}, "", ""},
      {"no body parts", "H%e<p>%fF", LinkTemplateLoad::kLoaded, "H", "", {}, "", "F"},
      {"25 body parts give 20", twentyFive, LinkTemplateLoad::kLoaded, "H", "", firstTwenty, "",
       "F"},
      {"%4 before %3 adds nothing, the search goes on behind it",
       "H%e%4x%3a%4%3b%4%fF", LinkTemplateLoad::kLoaded, "H", "", {"%3a", "%3b"}, "", "F"},
      {"closing directory markers first", "H%e%2a%1b%6c%5d%fF", LinkTemplateLoad::kLoaded, "H",
       "", {}, "", "F"},
      {"%1 without %2", "H%e%1x%5y%fF", LinkTemplateLoad::kLoaded, "H", "", {}, "", "F"},
      {"first marker counts wherever it stands", "A%1B%eC%2%3x%4%fF%5z%6",
       LinkTemplateLoad::kLoaded, "A%1B", "%1B%eC", {"%3x"}, "%5z", "F%5z%6"},
      {"a zero byte ends the text", std::string("H%e%3a%4%fF\0%3b%4%5x%6", 22),
       LinkTemplateLoad::kLoaded, "H", "", {"%3a"}, "", "F"},
      {"marker only behind a zero byte", std::string("H%e\0%f", 6),
       LinkTemplateLoad::kNoFooter, "", "", {}, "", ""},
      {"markers are case-sensitive", "H%E%fF", LinkTemplateLoad::kNoHeaderEnd, "", "", {}, "",
       ""},
      {"no %f", "H%e%3a%4", LinkTemplateLoad::kNoFooter, "", "", {}, "", ""},
      {"empty text", "", LinkTemplateLoad::kNoHeaderEnd, "", "", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    LinkTemplate t;
    // Left-over text shows that the cut clears earlier contents, even in the rows that fail.
    t.header = "stale";
    EXPECT_EQ(CutLinkTemplate(c.text, &t), c.result);
    EXPECT_EQ(t.header, c.header);
    EXPECT_EQ(t.directoryStart, c.directoryStart);
    EXPECT_EQ(t.bodyParts, c.bodyParts);
    EXPECT_EQ(t.directoryEnd, c.directoryEnd);
    EXPECT_EQ(t.footer, c.footer);
  }
}

// %t, %r, %i and %a give the title when there is one, while %b and %n stay with the link itself.
// %b is an address, so the # of the file name becomes %23 there and stays # in shown text. Unknown
// tags, such as %q or the capital %T, vanish.
TEST(LinkTagsTest, Expansion) {
  LinkContext ctx;
  ctx.linkPath = "R&D/x y #1.htm";
  ctx.linkName = "x y #1.htm";
  ctx.linkDirectory = "R&D";
  ctx.sizeText = "1.2Kb";
  ctx.linkCount = 3;
  const std::string html = "<b>T</b> &amp; U";
  // A title read from a page: text, written so that it stays text.
  const std::string found = "<img src=x onerror=alert(1)> \"Tom\" &amp; 'Jerry'";
  // Between tags the quotes stay, and an &amp; already in the title is not escaped twice. In the
  // last row the title stands inside an attribute, where a plain quote would end the value, so
  // both kinds of quote are escaped.
  const std::string foundAsText = "&lt;img src=x onerror=alert(1)&gt; \"Tom\" &amp; 'Jerry'";
  // The byte 0x1A is dropped. Behind a % it uses up the % as well, so the c that follows is plain
  // text and not the link count 3. Those literals are split because b and c are hex digits and
  // would join the \x escape.
  struct {
    const char* section;
    std::string title;
    std::string expected;
    bool titleIsText = false;
  } cases[] = {
      {"%%", "", "%"},
      {"50%% off", "", "50% off"},
      {"%t", "", "R&amp;D/x y #1.htm"},
      {"%t", html, html},
      {"%r", "", "R&amp;D/x y #1.htm"},
      {"%r", html, html},
      {"%i", "", "x y #1.htm"},
      {"%i", html, html},
      {"%a", "", "R&amp;D"},
      {"%a", html, html},
      {"%b", html, "R&amp;D/x y %231.htm"},
      {"%n", html, "x y #1.htm"},
      {"%s", "", "1.2Kb"},
      {"%c", "", "3"},
      {"[%x%q%e%f%1%3%4%T%B]", "", "[]"},
      {"a%", "", "a"},
      {"a\x1a" "b\x1a", "", "ab"},
      {"%\x1a" "c", "", "c"},
      {"line\r\nnext\n", "", "line\r\nnext\n"},
      {"<p>%t</p>", found, "<p>" + foundAsText + "</p>", true},
      {"%i|%r|%a", "Plain & simple", "Plain & simple|Plain & simple|Plain & simple", true},
      {"<a title=\"%t\">%i</a>", found,
       "<a title=\"&lt;img src=x onerror=alert(1)&gt; &quot;Tom&quot; &amp; &#39;Jerry&#39;\">" +
           foundAsText + "</a>",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    LinkSettings settings;
    settings.title = c.title;
    settings.titleIsText = c.titleIsText;
    EXPECT_EQ(ExpandLinkText(settings, ctx, c.section), c.expected);
  }
}

// Gives each page test its own folder, a fixed log tag and a silent console. The echo is switched
// by a free function, not in the fixture, so TearDown has to turn it on again.
class LinkWriterTest : public TempDirTest {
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

  // Runs `write` on a context whose output is page.htm, and returns the bytes.
  template <class Write>
  std::string Written(LinkContext* ctx, Write write) {
    ctx->output = OpenForWriting(CurrentDirectoryBase(), "page.htm").value;
    EXPECT_NE(ctx->output, nullptr);
    write();
    // Closing flushes the buffered bytes, so it must come before ReadFile; clearing the pointer
    // then keeps later calls off the closed file.
    std::fclose(ctx->output);
    ctx->output = nullptr;
    return ReadFile("page.htm");
  }
};

// Both entries have the same address; the title set between them changes the shown text of the
// second alone. In the address #2 becomes %232 and 50% becomes 50%25, since # would start a
// fragment and % an escape.
TEST_F(LinkWriterTest, BuiltInLayoutEscapesTheLinkAndItsText) {
  LinkSettings settings;
  LinkContext ctx;
  std::string page = Written(&ctx, [&] {
    WriteLinkHeader(settings, &ctx);
    ctx.linkPath = "a&b/\"q\" <1> #2 50%.htm";
    WriteLinkEntry(settings, &ctx);
    settings.title = "Holiday <i>1998</i>";
    WriteLinkEntry(settings, &ctx);
    WriteLinkFooter(settings, &ctx);
  });
  EXPECT_EQ(page,
            "<ul>"
            "<li> <A href=\"a&amp;b/&quot;q&quot; &lt;1&gt; %232 50%25.htm\"> "
            "a&amp;b/&quot;q&quot; &lt;1&gt; #2 50%.htm </a>\r\n"
            "<li> <A href=\"a&amp;b/&quot;q&quot; &lt;1&gt; %232 50%25.htm\"> "
            "Holiday <i>1998</i> </a>\r\n"
            "</ul>");
}

// Links named as the search passes them on: paths joined with '\', then
// converted to the page's separator.  A name with a '\', control characters
// and bytes that are not UTF-8 still gets a link to its own bytes, and the
// page stays ASCII, so the valid name beside it is read as written.
TEST_F(LinkWriterTest, HostileNamesWithBothSeparators) {
  const std::string directory = "\xc3\x89t\xc3\xa9\\sub";  // "Été\sub"
  // Behind the b stand five awkward bytes: newline, tab, 0xFF and the cut-off UTF-8 sequence E2
  // 82. The address carries all five as %0A%09%FF%E2%82, but the text shows four replacement
  // characters, as the cut-off pair counts as one.
  const std::string names[] = {"a\\b\n\t\xff\xe2\x82.htm", "\xc3\xa9.htm"};
  const std::string hostileText = "a\\b&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;.htm";
  // With unixSeparators 1 the joining '\' becomes '/' in the address, but the one inside the name
  // is %5C in both rows, so the link still leads to that file. The built-in text shows the
  // converted path and reads a/b, whereas %i and %n show the name with its '\'.
  struct {
    int unixSeparators;
    std::string builtIn;   // the page in the built-in list layout
    std::string template_; // the page from a template
  } cases[] = {
      {1,
       "<ul>"
       "<li> <A href=\"%C3%89t%C3%A9/sub/a%5Cb%0A%09%FF%E2%82.htm\"> "
       "&#xC9;t&#xE9;/sub/a/b&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;.htm </a>\r\n"
       "<li> <A href=\"%C3%89t%C3%A9/sub/%C3%A9.htm\"> &#xC9;t&#xE9;/sub/&#xE9;.htm </a>\r\n"
       "</ul>",
       "<p>"
       "<a href=\"%C3%89t%C3%A9/sub/a%5Cb%0A%09%FF%E2%82.htm\">" + hostileText + "</a> " +
           hostileText + " &#xC9;t&#xE9;\\sub\r\n"
       "<a href=\"%C3%89t%C3%A9/sub/%C3%A9.htm\">&#xE9;.htm</a> &#xE9;.htm &#xC9;t&#xE9;\\sub\r\n"
       "</p>"},
      {0,
       "<ul>"
       "<li> <A href=\"%C3%89t%C3%A9\\sub\\a%5Cb%0A%09%FF%E2%82.htm\"> "
       "&#xC9;t&#xE9;\\sub\\a\\b&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;.htm </a>\r\n"
       "<li> <A href=\"%C3%89t%C3%A9\\sub\\%C3%A9.htm\"> &#xC9;t&#xE9;\\sub\\&#xE9;.htm </a>\r\n"
       "</ul>",
       "<p>"
       "<a href=\"%C3%89t%C3%A9\\sub\\a%5Cb%0A%09%FF%E2%82.htm\">" + hostileText + "</a> " +
           hostileText + " &#xC9;t&#xE9;\\sub\r\n"
       "<a href=\"%C3%89t%C3%A9\\sub\\%C3%A9.htm\">&#xE9;.htm</a> &#xE9;.htm &#xC9;t&#xE9;\\sub\r\n"
       "</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unixSeparators);
    LinkSettings settings;
    settings.unixSeparators = c.unixSeparators;
    // The lone newline of this template is expected on the page as \r\n, although ExpandLinkText
    // by itself leaves a newline as it is.
    const std::string templates[] = {"", "<p>%e%3<a href=\"%b\">%i</a> %n %a\n%4%f</p>"};
    const std::string* expected[] = {&c.builtIn, &c.template_};
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE(templates[t]);
      LinkContext ctx;
      // An empty text would be refused with kNoHeaderEnd; leaving the sections empty is what
      // selects the built-in layout.
      if (!templates[t].empty()) {
        ASSERT_EQ(CutLinkTemplate(templates[t], &ctx.sections), LinkTemplateLoad::kLoaded);
      }
      std::string page = Written(&ctx, [&] {
        WriteLinkHeader(settings, &ctx);
        for (const std::string& name : names) {
          ctx.linkPath = directory + "\\" + name;
          ctx.linkDirectory = directory;
          ctx.linkName = name;
          ConvertLinkSeparators(settings, &ctx);
          WriteLinkEntry(settings, &ctx);
        }
        WriteLinkFooter(settings, &ctx);
      });
      EXPECT_EQ(page, *expected[t]);
    }
  }
}

// Seven entries over three parts use the indexes 0, 1, 2, 0, 1, 2, 0, and 7 mod 3 = 1 is next.
// Each part is %3 and a digit; the %3 expands to nothing, so the digit alone is written.
TEST_F(LinkWriterTest, BodyPartsCycleOverThePage) {
  LinkSettings settings;
  LinkContext ctx;
  ASSERT_EQ(CutLinkTemplate("%e%31%4%32%4%33%4%f", &ctx.sections), LinkTemplateLoad::kLoaded);
  std::string page = Written(&ctx, [&] {
    for (int i = 0; i < 7; ++i) WriteLinkEntry(settings, &ctx);
  });
  EXPECT_EQ(page, "1231231");
  EXPECT_EQ(ctx.bodyPartIndex, 1);
}

// Which layout a piece uses depends only on whether its section is empty.
TEST_F(LinkWriterTest, EmptySectionsUseTheBuiltInLayout) {
  // In the first row the <p> between %e and %f belongs to no section, so there are no body parts
  // and the entry is built in. The other rows mix template entries with a built-in header or
  // footer.
  struct {
    const char* templateText;
    const char* page;
  } cases[] = {
      {"<h1>%e<p>%f</p>", "<h1><li> <A href=\"a.htm\"> a.htm </a>\r\n</p>"},
      {"%e%3[%n]%4%f", "<ul>[a.htm]</ul>"},
      {"H%e%3[%n]%4%f", "H[a.htm]</ul>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templateText);
    LinkSettings settings;
    LinkContext ctx;
    ASSERT_EQ(CutLinkTemplate(c.templateText, &ctx.sections), LinkTemplateLoad::kLoaded);
    ctx.linkPath = ctx.linkName = "a.htm";
    std::string page = Written(&ctx, [&] {
      WriteLinkHeader(settings, &ctx);
      WriteLinkEntry(settings, &ctx);
      WriteLinkFooter(settings, &ctx);
    });
    EXPECT_EQ(page, c.page);
  }
}

TEST_F(LinkWriterTest, LoadTemplateFile) {
  LinkSettings settings;
  settings.verbosity = 3;
  LinkContext ctx;
  EXPECT_EQ(LoadLinkTemplate(settings, "lktpl.htm", &ctx), LinkTemplateLoad::kNoFile);
  EXPECT_TRUE(Logged("No Templet file(lktpl.htm) using default html"));

  // Read as bytes, found with case ignored; markers far beyond 20000 bytes
  // are found and no section is cut short.
  std::string inline_css(50000, 'c');
  WriteFile("LkTpl.HTM", "<style>" + inline_css + "</style>\r\n%e%3<li>%n\r\n%4%f\r\n</ul>");
  ASSERT_EQ(LoadLinkTemplate(settings, "lktpl.htm", &ctx), LinkTemplateLoad::kLoaded);
  EXPECT_EQ(ctx.sections.header, "<style>" + inline_css + "</style>\r\n");
  EXPECT_EQ(ctx.sections.bodyParts, std::vector<std::string>{"%3<li>%n\r\n"});
  EXPECT_EQ(ctx.sections.footer, "\r\n</ul>");
}

TEST_F(LinkWriterTest, LoadTemplateRejections) {
  LinkSettings settings;
  settings.verbosity = 9;  // run-ending messages are logged all the same
  // The limit counts the whole file: 1048572 spaces and four marker bytes make exactly 1048576 and
  // load; the added ! is one too many. A null message means that nothing may be logged.
  struct {
    const char* note;
    std::string text;
    LinkTemplateLoad result;
    const char* message;
  } cases[] = {
      {"no %e", "H%fF", LinkTemplateLoad::kNoHeaderEnd, "Error - Not end of header found(%e)"},
      {"no %f", "H%eF", LinkTemplateLoad::kNoFooter, "Error - Not end of footer found(%f)"},
      {"one byte over 1 MiB", std::string(1024 * 1024 - 4, ' ') + "%e%f!",
       LinkTemplateLoad::kTooLarge, "Templet file(t.htm) is larger than 1048576 bytes: not used"},
      {"exactly 1 MiB", std::string(1024 * 1024 - 4, ' ') + "%e%f", LinkTemplateLoad::kLoaded,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Without this, messages of earlier rows would spoil the exact comparison below.
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    WriteFile("t.htm", c.text);
    LinkContext ctx;
    EXPECT_EQ(LoadLinkTemplate(settings, "t.htm", &ctx), c.result);
    if (c.message) {
      EXPECT_EQ(LogMessages(), std::vector<std::string>{c.message});
      // The row without %f does have a header end, yet its H must not be left behind.
      EXPECT_TRUE(ctx.sections.header.empty());
    } else {
      EXPECT_TRUE(LogMessages().empty());
    }
  }
}
