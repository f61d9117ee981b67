/*
 * Checks the size texts and the HTML and link escaping against tables of inputs and exact expected
 * strings. Each test walks its own table in a loop and shares nothing with the others, so a row
 * can be added without touching the rest. The size rows sit close to the points where a digit or
 * unit changes; the escaping rows pair one name with its form as page text and as a link.
 */
#include <gtest/gtest.h>

#include "support/html_text.h"
#include "support/size_text.h"

// 1099 leaves a remainder of 99, and 99 / 100 is 0, so it stays "1.0Kb". 999999 stays "999.9Kb"
// since nothing is carried upward, and Mb has no larger unit above it, hence "5000.0Mb".
TEST(SizeTextTest, Table) {
  struct {
    int64_t size;
    const char* expected;
  } cases[] = {
      {-5, "0"},         {0, "0b"},           {512, "512b"},       {999, "999b"},
      {1000, "1.0Kb"},   {1050, "1.0Kb"},     {1099, "1.0Kb"},     {1999, "1.9Kb"},
      {12045, "12.0Kb"}, {12345, "12.3Kb"},   {123456, "123.4Kb"}, {999999, "999.9Kb"},
      {1000000, "1.0Mb"}, {1050000, "1.0Mb"}, {2345678, "2.3Mb"},  {2500000, "2.5Mb"},
      {15728640, "15.7Mb"}, {5000000000LL, "5000.0Mb"},
  };
  for (const auto& c : cases) {
    // Adds the row's size to a failure message, since every row fails at the same source line.
    SCOPED_TRACE(c.size);
    EXPECT_EQ(FormatSizeText(c.size), c.expected);
  }
}

// Decimal units, tenths below 100 of a unit, whole units above, rounding
// carried into the next unit; the designed form above is not touched.
TEST(SizeTextTest, DecimalUnits) {
  // 999999999 passes through three units: it rounds to 1000000 in KB and to 1000 in MB, then to 10
  // tenths in GB, shown as "1 GB". INT64_MAX goes through all the units and ends at 92 tenths of
  // an EB.
  struct {
    int64_t size;
    const char* expected;
  } cases[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1 KB"},
      {1049, "1 KB"},              // 1.049: rounds down
      {1050, "1.1 KB"},            // half up
      {12345, "12.3 KB"},
      {99949, "99.9 KB"},
      {99950, "100 KB"},           // tenths that round to 100 give whole units
      {640000, "640 KB"},
      {640499, "640 KB"},
      {640500, "641 KB"},
      {999499, "999 KB"},
      {999500, "1 MB"},            // 1000 KB is shown as MB
      {1000000, "1 MB"},
      {1234567, "1.2 MB"},
      {1250000, "1.3 MB"},
      {15728640, "15.7 MB"},
      {999999999, "1 GB"},
      {5000000000LL, "5 GB"},
      {1500000000000LL, "1.5 TB"},
      {INT64_MAX, "9.2 EB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(FormatDecimalSize(c.size), c.expected);
  }
}

TEST(HtmlTextTest, Escaping) {
  struct {
    const char* in;
    const char* html;
    // Percent-encoding covers what a URL would misread (%, # and ?), while markup characters
    // become entities that an HTML parser turns back before the link is followed. Spaces and '/'
    // stay as they are.
    const char* link;
  } cases[] = {
      {"a.jpg", "a.jpg", "a.jpg"},
      {"a\"><script>.jpg", "a&quot;&gt;&lt;script&gt;.jpg", "a&quot;&gt;&lt;script&gt;.jpg"},
      {"Tom & Jerry's.jpg", "Tom &amp; Jerry&#39;s.jpg", "Tom &amp; Jerry&#39;s.jpg"},
      {"Party #3.jpg", "Party #3.jpg", "Party %233.jpg"},
      {"100%?.jpg", "100%?.jpg", "100%25%3F.jpg"},
      {"sub/b c.jpg", "sub/b c.jpg", "sub/b c.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeHtml(c.in), c.html);
    EXPECT_EQ(EscapeLinkTarget(c.in), c.link);
  }
}

// Names as the directory search may return them, as page text and as the link
// to a file of that name.
TEST(HtmlTextTest, HostileNames) {
  struct {
    const char* note;
    // Some literals are split, as in "\x7f" "b.jpg", because a hex escape takes in every hex digit
    // after it and 'b' is one.
    std::string name;
    // Plain ASCII in every row: a valid character beyond ASCII becomes a numeric reference, and
    // control characters and malformed bytes become U+FFFD. A cut-off sequence gives one
    // replacement, but the overlong "\xc0\xaf" gives two.
    const char* text;
    // The link keeps the name's exact bytes where the page text loses them: "\xff.jpg" shows a
    // replacement character but links to "%FF.jpg", which still names the file.
    const char* link;
  } cases[] = {
      {"plain ASCII is unchanged", " !$()*+,-.;=@[]^_`{|}~az09.jpg",
       " !$()*+,-.;=@[]^_`{|}~az09.jpg", " !$()*+,-.;=@[]^_`{|}~az09.jpg"},
      {"markup characters", "Tom & \"Jerry's\" <1>.jpg",
       "Tom &amp; &quot;Jerry&#39;s&quot; &lt;1&gt;.jpg",
       "Tom &amp; &quot;Jerry&#39;s&quot; &lt;1&gt;.jpg"},
      {"% # ? only in the link", "100% #1?.jpg", "100% #1?.jpg", "100%25 %231%3F.jpg"},
      {"a colon never makes the link a scheme", "javascript:alert(1).jpg",
       "javascript:alert(1).jpg", "javascript%3Aalert(1).jpg"},
      {"newline", "a\nb.jpg", "a&#xFFFD;b.jpg", "a%0Ab.jpg"},
      {"carriage return", "a\rb.jpg", "a&#xFFFD;b.jpg", "a%0Db.jpg"},
      {"tab", "a\tb.jpg", "a&#xFFFD;b.jpg", "a%09b.jpg"},
      {"other C0 control", "a\x01" "b.jpg", "a&#xFFFD;b.jpg", "a%01b.jpg"},
      {"DEL", "a\x7f" "b.jpg", "a&#xFFFD;b.jpg", "a%7Fb.jpg"},
      {"C1 control in valid UTF-8 (U+0085)", "a\xc2\x85" "b.jpg", "a&#xFFFD;b.jpg",
       "a%C2%85b.jpg"},
      {"no-break space, the first character past C1", "a\xc2\xa0" "b.jpg", "a&#xA0;b.jpg",
       "a%C2%A0b.jpg"},
      {"valid two-byte character", "\xc3\xa9.jpg", "&#xE9;.jpg", "%C3%A9.jpg"},
      {"valid three-byte character", "\xe2\x82\xac.jpg", "&#x20AC;.jpg", "%E2%82%AC.jpg"},
      {"valid four-byte character", "\xf0\x9f\x93\xb7.jpg", "&#x1F4F7;.jpg",
       "%F0%9F%93%B7.jpg"},
      {"byte that is never UTF-8", "\xff.jpg", "&#xFFFD;.jpg", "%FF.jpg"},
      {"Latin-1 name beside valid UTF-8", "caf\xe9 \xc3\xa9.jpg", "caf&#xFFFD; &#xE9;.jpg",
       "caf%E9 %C3%A9.jpg"},
      {"lone continuation byte", "a\x80" "b.jpg", "a&#xFFFD;b.jpg", "a%80b.jpg"},
      {"truncated sequence: one replacement", "a\xe2\x82" "b.jpg", "a&#xFFFD;b.jpg",
       "a%E2%82b.jpg"},
      {"truncated at the end", "a.jpg\xf0\x9f\x93", "a.jpg&#xFFFD;", "a.jpg%F0%9F%93"},
      {"overlong two-byte '/'", "a\xc0\xaf" "b.jpg", "a&#xFFFD;&#xFFFD;b.jpg",
       "a%C0%AFb.jpg"},
      {"overlong three-byte '/'", "a\xe0\x80\xaf" "b.jpg", "a&#xFFFD;&#xFFFD;&#xFFFD;b.jpg",
       "a%E0%80%AFb.jpg"},
      {"encoded surrogate", "a\xed\xa0\x80" "b.jpg", "a&#xFFFD;&#xFFFD;&#xFFFD;b.jpg",
       "a%ED%A0%80b.jpg"},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80" "b.jpg",
       "a&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;b.jpg", "a%F4%90%80%80b.jpg"},
      {"backslash in a name", "a\\b.jpg", "a\\b.jpg", "a%5Cb.jpg"},
      {"everything at once", "<\xc3\xa9\n\xff\\#>.jpg", "&lt;&#xE9;&#xFFFD;&#xFFFD;\\#&gt;.jpg",
       "&lt;%C3%A9%0A%FF%5C%23&gt;.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(EscapeNameText(c.name), c.text);
    // Passing the name as the path too marks all of it as one file name, so its '\' becomes %5C
    // instead of being kept as a separator.
    EXPECT_EQ(EscapeLinkTarget(c.name, c.name), c.link);
  }
}

// Link targets of a file at the end of a path: the name from its own bytes,
// the directories part by part, whichever separator the page uses.
TEST(HtmlTextTest, LinkTargetOfANamedFile) {
  struct {
    const char* note;
    const char* path;
    // The name settles which separators in the path's tail belong to the file. With "Sub/a/b.jpg"
    // and the name "a\b.jpg", the '/' in the tail matches the name's '\', so the link ends in
    // "a%5Cb.jpg". The match is one-way: a separator in the path does not match the '.' in
    // "a.b.jpg".
    const char* name;
    const char* link;
  } cases[] = {
      {"'/' separators", "Sub/Deep/a.jpg", "a.jpg", "Sub/Deep/a.jpg"},
      {"'\\' separators", "Sub\\Deep\\a.jpg", "a.jpg", "Sub\\Deep\\a.jpg"},
      {"name with '\\', '/' page", "Sub/a/b.jpg", "a\\b.jpg", "Sub/a%5Cb.jpg"},
      {"name with '\\', '\\' page", "Sub\\a\\b.jpg", "a\\b.jpg", "Sub\\a%5Cb.jpg"},
      {"name with '\\' alone", "a\\b.jpg", "a\\b.jpg", "a%5Cb.jpg"},
      {"directories encoded part by part", "\xc3\x89t\xc3\xa9 #2/100%\\x?.jpg", "x?.jpg",
       "%C3%89t%C3%A9 %232/100%25\\x%3F.jpg"},
      {"escaped after encoding", "R&D/<a>\n.htm", "<a>\n.htm", "R&amp;D/&lt;a&gt;%0A.htm"},
      // A path that does not end with the name is encoded whole, every '\'
      // taken for a separator.
      {"empty name", "Sub\\a\\b.jpg", "", "Sub\\a\\b.jpg"},
      {"name longer than the path", "b.jpg", "a\\b.jpg", "b.jpg"},
      {"name not behind a separator", "Sub/xa\\b.jpg", "a\\b.jpg", "Sub/xa\\b.jpg"},
      {"a byte differs", "Sub/a\\c.jpg", "a\\b.jpg", "Sub/a\\c.jpg"},
      {"a separator where the name has none", "Sub/a/b.jpg", "a.b.jpg", "Sub/a/b.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The expected link keeps the path's own directory separators, '/' or '\', even when both
    // occur in one path.
    EXPECT_EQ(EscapeLinkTarget(c.path, c.name), c.link);
  }
}
