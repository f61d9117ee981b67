#include <gtest/gtest.h>

#include "support/html_text.h"
#include "support/size_text.h"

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
    SCOPED_TRACE(c.size);
    EXPECT_EQ(FormatSizeText(c.size), c.expected);
  }
}

TEST(HtmlTextTest, Escaping) {
  struct {
    const char* in;
    const char* html;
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
