/*
 * Checks how a template text is cut into sections, how the built-in styles are copied, and whether
 * a template file or the style in its place is used. Styles 0 to 4 are compared with literals kept
 * here, so one changed byte fails a test; style 5 is compared with the example page instead. Most
 * tests walk a table of cases under SCOPED_TRACE, which makes a failure name its case. Cutting is
 * tried on strings in memory, and the file test adds what opening and reading bring in: the
 * fallback, the case of names and the size limit. Both compare the captured log messages as whole
 * lists, so an unexpected message fails as well.
 */
#include "catalogue/catalogue_template.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/run_settings.h"
#include "support/run_log.h"
#include "tests/test_support.h"

namespace {

using Parts = std::vector<std::string>;

// The texts of the built-in styles, as the catalogue must show them.
const char kTableHeader[] =
    "<title>%t</title>\r\n<H1>%t</H1>\r\n<table BORDER=1 VALIGN=\"MIDDLE\" >\r\n";
const char kBlockHeader[] =
    "<title>%t</title>\r\n<H1>%t</H1>\r\n<table BORDER=0 CELLSPACING=0 CELLPADDING=0 "
    "VALIGN=\"MIDDLE\" >\r\n";
// Starts by closing the row that may still be open. Its %r sets the writer's body-part index back
// to 0, so the first picture of the directory begins a new row even when the last one was not
// full.
const char kTableDirStart[] =
    "</tr><tr><TH COLSPAN=3> <h3>Images for directory: %a </h3> %r </TH></tr>\n";
const char kFooter[] = "</table > <p> Total thumbnails: %c <p>\r\n";
// In "%xx%z" the first x belongs to the tag and the second is text: a picture of 640 by 480 shows
// as "640x480". No digit follows %w or %h, since the writer would take it as a percentage.
const char kPart01[] =
    "<td NOWRAP> <A href=\"%b\"> <img src=\"%l\" WIDTH=%w HEIGHT=%h alt=\"%b\" > %d - "
    "%xx%z(%s)</td>\n";
// Differs from kPart01 only in the TARGET of the link.
const char kPart2[] =
    "<td NOWRAP> <A href=\"%b\" TARGET=\"Picture\"> <img src=\"%l\" WIDTH=%w HEIGHT=%h "
    "alt=\"%b\" > %d - %xx%z(%s)</td>\n";
// The size is fixed text here, not %w and %h, so that every cell of the block is equally large.
const char kPart3[] =
    "<td NOWRAP> <A href=\"%b\" ><img src=\"%l\" WIDTH=80 HEIGHT=60 alt=\"%b\" ></td>\n";
const char kPart4[] =
    "<td NOWRAP> <A href=\"%b\" TARGET=\"Picture\"><img src=\"%l\" WIDTH=80 HEIGHT=60 "
    "alt=\"%b\" ></td>\n";

// Holds only what differs between the styles; ExpectStyle itself has the row start, row end and
// footer that all five share. The count is the number of equal body parts, which is the number of
// pictures in a full row.
struct StyleText {
  const char* header;
  const char* directoryStart;
  const char* directoryEnd;
  const char* part;
  int count;
};
// Indexed by style number, so the order of the entries matters. Style 5 has no entry.
const StyleText kStyleTexts[5] = {
    {kTableHeader, kTableDirStart, " </tr>\r\n", kPart01, 2},
    {kTableHeader, kTableDirStart, " </tr>\r\n", kPart01, 3},
    {kTableHeader, kTableDirStart, " </tr>\r\n", kPart2, 1},
    {kBlockHeader, "", "", kPart3, 6},
    {kBlockHeader, "", "", kPart4, 6},
};

// Compares every section of t with the expected text. The style must be 0 to 4, because it indexes
// the table unchecked.
void ExpectStyle(const CatalogueTemplate& t, int style) {
  const StyleText& s = kStyleTexts[style];
  EXPECT_EQ(t.header, s.header);
  EXPECT_EQ(t.rowStart, " <tr>\r\n");
  EXPECT_EQ(t.directoryStart, s.directoryStart);
  EXPECT_EQ(t.directoryEnd, s.directoryEnd);
  EXPECT_EQ(t.rowEnd, " </tr>\r\n");
  EXPECT_EQ(t.footer, kFooter);
  // Builds count copies of the one part text: style 3 expects six strings, each equal to kPart3.
  EXPECT_EQ(t.bodyParts, Parts(static_cast<size_t>(s.count), s.part));
}

}  // namespace

TEST(BuiltinStyleTest, StylesByteForByte) {
  struct {
    int styleIndex;
    int style;  // the style that must be copied
  } cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
      {-1, 0}, {INT_MIN, 0},      // negative: the first style
      // Beyond style 5, the last designed style, as before style 5 was
      // added (style 5 itself: Style5IsTheGalleryExample).
      {6, 4}, {7, 4}, {9, 4}, {INT_MAX, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.styleIndex);
    RunSettings settings;
    settings.styleCount = kStyleCount;
    settings.styleIndex = c.styleIndex;
    CatalogueTemplate t;
    t.bodyParts.assign(20, "stale");  // a reused record is replaced, not added to
    EXPECT_EQ(LoadBuiltinStyle(settings, &t), 0);
    ExpectStyle(t, c.style);
  }
  RunSettings settings;
  // A null record is accepted, and the result is still 0.
  EXPECT_EQ(LoadBuiltinStyle(settings, nullptr), 0);
}

TEST(BuiltinStyleTest, Names) {
  struct {
    int i;
    const char* name;
  } cases[] = {
      {0, "Style 0 - 2xX path in file name or Use a Templet file"},
      {1, "Style 1 - 3xX path in file name"},
      {2, "Style 2 - 1xX Short file name with Frames"},
      {3, "Style 3 - 6xX No file name each thumb 80x60 - One big block"},
      {4, "Style 4 - 6xX No file name - One big block - With frames"},
      {5, "Style 5 - Grid for any screen - Viewer - Folder links"},
      {-1, ""},
      {6, ""},
  };
  // The last two cases, -1 and 6, lie just outside the valid numbers on either side and must give
  // an empty name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(BuiltinStyleName(c.i), c.name);
  }
}

// Style 5 is the page of examples/gallery.htm: its sections are the file's,
// without the opening markers (which write nothing), so both write the same
// catalogue byte for byte.  Index 5 selects it, also where a template file
// cannot be opened.
TEST(BuiltinStyleTest, Style5IsTheGalleryExample) {
  RunSettings settings;
  settings.styleCount = kStyleCount;
  settings.styleIndex = 5;
  CatalogueTemplate file;
  {
    MessageCapture log;
    // Requires kFromFile, because a file that cannot be opened would silently give built-in style
    // 5, and the example page would not be tested at all. EXAMPLES_DIR must be a string literal
    // for the path to be joined here.
    ASSERT_EQ(LoadTemplate(settings, EXAMPLES_DIR "/gallery.htm", &file), TemplateLoad::kFromFile);
  }
  CatalogueTemplate style;
  EXPECT_EQ(LoadBuiltinStyle(settings, &style), 0);
  EXPECT_EQ(style.header, file.header);
  // Directory start, directory end and body part keep their opening marker when cut from a file,
  // hence the prefixes. Header and footer are cut without %e and %f and compare directly.
  EXPECT_EQ("%7" + style.directoryStart, file.directoryStart);
  EXPECT_EQ("%9" + style.directoryEnd, file.directoryEnd);
  // Stops the test on a wrong count, so that bodyParts[0] below exists.
  ASSERT_EQ(style.bodyParts.size(), 1u);
  EXPECT_EQ(file.bodyParts, Parts{"%3" + style.bodyParts[0]});
  EXPECT_EQ(style.rowStart, file.rowStart);
  EXPECT_EQ(style.rowEnd, file.rowEnd);
  EXPECT_EQ(style.footer, file.footer);
  // The page has no table rows. Together with the comparisons above, this shows that the file's
  // row sections are empty too, without even a "%1" or "%5" left in them.
  EXPECT_EQ(style.rowStart, "");
  EXPECT_EQ(style.rowEnd, "");
  // What an HTML5 page on a phone needs, before any tag is expanded.
  for (const char* needed : {"<!DOCTYPE html>", "<meta charset=\"utf-8\">",
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
                             "<title>%{title}</title>"})
    EXPECT_NE(style.header.find(needed), std::string::npos) << needed;

  CatalogueTemplate missing;
  EXPECT_EQ(LoadTemplate(settings, "no such template.htm", &missing), TemplateLoad::kBuiltinStyle);
  EXPECT_EQ(missing.header, style.header);
}

// The walk reads what only some templates show (the date taken) when a
// section of the catalogue's template holds its tag, whichever section.
TEST(TemplateUsesTagTest, EverySection) {
  struct {
    const char* text;
    bool uses;
  } cases[] = {
      {"%{taken}%e%f", true},         // header
      {"%e%1%{taken}%2%f", true},     // row start
      {"%e%3a%4%3%{taken}%4%f", true},  // the second body part
      {"%e%5%{taken}%6%f", true},     // row end
      {"%e%7%{taken}%8%f", true},     // directory start
      {"%e%9%{taken}%0%f", true},     // directory end
      {"%e%f%{taken}", true},         // footer
      {"%e%{taken}%f", false},        // between sections: in none
      {"%{take}%e%{taken %f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RunSettings settings;
    CatalogueTemplate t;
    // Each text needs both %e and %f, or the cut is rejected and there are no sections to search.
    ASSERT_EQ(CutTemplate(settings, c.text, &t), TemplateLoad::kFromFile);
    EXPECT_EQ(TemplateUsesTag(t, "%{taken}"), c.uses);
  }
  // Among the built-in styles only style 5 shows the date taken. A new style that uses the tag
  // must be added to the condition below.
  for (int style = 0; style < kStyleCount; ++style) {
    RunSettings settings;
    settings.styleIndex = style;
    CatalogueTemplate t;
    LoadBuiltinStyle(settings, &t);
    EXPECT_EQ(TemplateUsesTag(t, "%{taken}"), style == 5) << style;
  }
}

TEST(CutTemplateTest, Cuts) {
  // The text runs "%3p0%4-%3p1%4-" and so on up to p24. Each part keeps its %3 and loses the %4
  // and the dash, so the expected parts are "%3p0" to "%3p19".
  std::string pairs25;
  Parts first20;
  for (int i = 0; i < 25; ++i) {
    pairs25 += "%3p" + std::to_string(i) + "%4-";
    if (i < 20) first20.push_back("%3p" + std::to_string(i));
  }
  // The section fields count only for kFromFile; the messages are compared for every result.
  struct Case {
    const char* name;
    std::string text;
    TemplateLoad result;
    std::string header, rowStart;
    Parts parts;
    std::string rowEnd, directoryStart, directoryEnd, footer;
    std::vector<std::string> messages;
  };
  // In the first case B, D, F and H lie between sections and are dropped. In "%e%4a%3b%4c%3d%4%f"
  // the first pass meets %4 before %3 and adds nothing, and the next two give "%3b" and "%3d".
  // Texts with a zero byte are built with an explicit length, as a plain literal would end at that
  // byte. Ctrl-Z survives the cut; it is the writer that leaves it out.
  const Case cases[] = {
      {"every section", "A%eB%1C%2D%3E%4F%3G%4H%fI", TemplateLoad::kFromFile, "A", "%1C",
       {"%3E", "%3G"}, "", "", "", "I", {}},
      {"all pairs", "H%e%1rs%2%5re%6%7ds%8%9de%0%3b%4%fF", TemplateLoad::kFromFile, "H", "%1rs",
       {"%3b"}, "%5re", "%7ds", "%9de", "F", {}},
      {"header and footer only", "A%eB%fC", TemplateLoad::kFromFile, "A", "", {}, "", "", "",
       "C", {}},
      {"both searches start at the first byte", "X%fY%eZ", TemplateLoad::kFromFile, "X%fY", "",
       {}, "", "", "", "Y%eZ", {}},
      {"nothing but the two markers", "%e%f", TemplateLoad::kFromFile, "", "", {}, "", "", "",
       "", {}},
      {"no escape: the %e of %%e counts", "A%%eB%f", TemplateLoad::kFromFile, "A%", "", {}, "",
       "", "", "", {}},
      {"CR LF and Ctrl-Z stay in the sections", "a\r\n%e%3b\x1a\r\n%4%f\r\n",
       TemplateLoad::kFromFile, "a\r\n", "", {"%3b\x1a\r\n"}, "", "", "", "\r\n", {}},
      {"25 pairs give 20 parts", "%e" + pairs25 + "%f", TemplateLoad::kFromFile, "", "", first20,
       "", "", "", "", {}},
      {"%1 without %2 leaves the row start empty", "%e%1abc%f", TemplateLoad::kFromFile, "", "",
       {}, "", "", "", "", {}},
      {"closing markers before opening ones leave the sections empty",
       "%e%2x%1y%6x%5y%8x%7y%0x%9y%f", TemplateLoad::kFromFile, "", "", {}, "", "", "", "", {}},
      {"a %4 before the %3 of its pass is skipped, collection goes on",
       "%e%4a%3b%4c%3d%4%f", TemplateLoad::kFromFile, "", "", {"%3b", "%3d"}, "", "", "", "", {}},
      {"a zero byte ends the text", std::string("A%eB%f\0C", 8), TemplateLoad::kFromFile, "A",
       "", {}, "", "", "", "", {}},
      {"a footer marker behind a zero byte is not found", std::string("A%eB\0%fC", 8),
       TemplateLoad::kNoFooter, "", "", {}, "", "", "", "", {"Error - No end of footer found(%f)"}},
      {"no %e", "AB%fC", TemplateLoad::kNoHeaderEnd, "", "", {}, "", "", "", "",
       {"Error - No end of header found(%e)"}},
      {"no %f", "A%eB", TemplateLoad::kNoFooter, "", "", {}, "", "", "", "",
       {"Error - No end of footer found(%f)"}},
      {"empty", "", TemplateLoad::kNoHeaderEnd, "", "", {}, "", "", "", "",
       {"Error - No end of header found(%e)"}},
      {"binary", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), TemplateLoad::kNoHeaderEnd, "",
       "", {}, "", "", "", "", {"Error - No end of header found(%e)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.verbosity = 9;  // a rejection is reported whatever the verbosity
    MessageCapture log;
    CatalogueTemplate t;
    EXPECT_EQ(CutTemplate(settings, c.text, &t), c.result);
    EXPECT_EQ(log.messages, c.messages);
    // A rejection leaves the sections unspecified, so there is nothing to compare.
    if (c.result != TemplateLoad::kFromFile) continue;
    EXPECT_EQ(t.header, c.header);
    EXPECT_EQ(t.rowStart, c.rowStart);
    EXPECT_EQ(t.bodyParts, c.parts);
    EXPECT_EQ(t.rowEnd, c.rowEnd);
    EXPECT_EQ(t.directoryStart, c.directoryStart);
    EXPECT_EQ(t.directoryEnd, c.directoryEnd);
    EXPECT_EQ(t.footer, c.footer);
  }
}

class LoadTemplateTest : public TempDirTest {};

TEST_F(LoadTemplateTest, FileOrStyle) {
  // A template with inline CSS passes 20000 bytes; its footer lies beyond.
  std::string css = "<style>\n" + std::string(25000, ' ') + "</style>\n";
  std::string bigTemplate = "<head>" + css + "</head>%e%3<td>%d</td>%4%fend";
  // "H%eB%f" is 6 bytes, so 1048570 bytes of footer bring the file to exactly 1048576, the largest
  // size accepted. One more byte must be rejected.
  std::string atLimit = "H%eB%f" + std::string(kMaxTemplateBytes - 6, 'x');
  std::string overLimit = atLimit + "x";

  // fileName and loadName are separate so that a case can write "TPL.HTM" and ask for "tpl.htm",
  // or load a name that was never written.
  struct Case {
    const char* name;
    std::string fileName;  // written when not empty
    std::string content;
    std::string loadName;
    int styleIndex;
    TemplateLoad result;
    std::string header;  // of the file; a built-in result checks style 3
    std::string footer;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"no file: the built-in style", "", "", "tpl.htm", 3, TemplateLoad::kBuiltinStyle, "", "",
       {}},
      {"a file overrides the style", "tpl.htm", "A%eB%fC", "tpl.htm", 3, TemplateLoad::kFromFile,
       "A", "C", {}},
      {"the name is found with case ignored", "TPL.HTM", "A%eB%fC", "tpl.htm", 3,
       TemplateLoad::kFromFile, "A", "C", {}},
      {"a directory is no template", "", "", "adir", 3, TemplateLoad::kBuiltinStyle, "", "", {}},
      {"over 20000 bytes with inline CSS", "big.htm", bigTemplate, "big.htm", 3,
       TemplateLoad::kFromFile, "<head>" + css + "</head>", "end", {}},
      {"exactly the limit", "limit.htm", atLimit, "limit.htm", 3, TemplateLoad::kFromFile, "H",
       std::string(kMaxTemplateBytes - 6, 'x'), {}},
      {"one byte over the limit", "over.htm", overLimit, "over.htm", 3, TemplateLoad::kTooLarge,
       "", "", {"Error - Template file too large(over.htm): more than 1048576 bytes"}},
      {"no footer marker", "nof.htm", "A%eB", "nof.htm", 3, TemplateLoad::kNoFooter, "", "",
       {"Error - No end of footer found(%f)"}},
  };
  // Loading the name of a directory must count as having no template file and give the style, not
  // a read error.
  MakeDirs("adir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fileName.empty()) WriteFile(c.fileName, c.content);
    RunSettings settings;
    settings.styleCount = kStyleCount;
    settings.styleIndex = c.styleIndex;
    settings.verbosity = 9;
    MessageCapture log;
    CatalogueTemplate t;
    EXPECT_EQ(LoadTemplate(settings, c.loadName, &t), c.result);
    // Falling back to the style must log nothing, so its expected list is empty.
    EXPECT_EQ(log.messages, c.messages);
    if (c.result == TemplateLoad::kBuiltinStyle) {
      // The number is fixed, so a case that ends in the built-in style must have styleIndex 3.
      ExpectStyle(t, 3);
    } else if (c.result == TemplateLoad::kFromFile) {
      EXPECT_EQ(t.header, c.header);
      EXPECT_EQ(t.footer, c.footer);
    }
    // Removed after each case, since names are found with case ignored: a "tpl.htm" left behind
    // could answer for the "TPL.HTM" of the next case.
    if (!c.fileName.empty()) std::remove(c.fileName.c_str());
  }
}
