#include "support/format_text.h"

#include <gtest/gtest.h>

#include <regex>

TEST(FormatTextTest, Conversions) {
  struct {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
  } cases[] = {
      {"%5s|", {"ab"}, "ab   |"},            // padded after the text
      {"%5s|", {"abcdefg"}, "abcdefg|"},     // never cut
      {"%05s|", {"ab"}, "ab   |"},           // zero flag has no effect on text
      {"%3d", {12345}, "345"},               // cut to the low-order digits
      {"%05d", {42}, "00042"},
      {"%05d", {-42}, "00-42"},              // zeros go in front of the sign
      {"%5d", {-42}, "  -42"},
      {"%2d", {-42}, "42"},                  // the sign is cut away
      {"%19d", {1}, "                  1"},
      {"%20d", {-7}, "-7"},                  // width 20 and above: as it is
      {"%0d", {-7}, "-7"},
      {"%d", {0}, "0"},
      {"%d", {-2147483647 - 1}, "-2147483648"},
      {"%D", {5}, "5"},
      {"%x %X", {255, 255}, "FF FF"},
      {"%o", {8}, "10"},
      {"%O", {8}, "10"},
      {"%u", {-1}, "4294967295"},
      {"%U", {7}, "7"},
      {"%04x", {0xab}, "00AB"},
      {"%ld", {7}, "7"},
      {"%lu%d", {5}, "u5"},                  // %l consumes only the l, no argument
      {"%c", {65}, "A"},
      {"%5c", {66}, "B"},                    // width ignored
      {"%%", {}, "%"},
      {"a%qb", {1}, "ab"},                   // unknown: consumed, no argument used
      {"%q%d", {9}, "9"},
      {"%-5d", {3}, "5d"},                   // '-' is itself an unknown conversion
      {"%.2d", {3}, "2d"},
      {"%+d", {3}, "d"},
      {"end%", {}, "end"},                   // a lone % at the end writes nothing
      {"%d %s", {}, "0 "},                   // missing arguments read 0 / nothing
      {"%s", {12}, ""},                      // a number used as text writes nothing
      {"%d", {"text"}, "0"},                 // a text used as a number reads 0
      {"100%% of %s", {"a%db"}, "100% of a%db"},  // a % in an argument is text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatText(c.format, c.args), c.expected);
  }
}

TEST(FormatTextTest, LongTextIsWrittenWhole) {
  std::string big(100000, 'x');
  std::string out = FormatText("[%s]", big);
  EXPECT_EQ(out.size(), big.size() + 2);
  EXPECT_EQ(out.front(), '[');
  EXPECT_EQ(out.back(), ']');
}

TEST(FormatTextTest, TimeStyles) {
  struct {
    const char* format;
    const char* shape;
  } cases[] = {
      {"%t", R"(\d{4}-\d\d-\d\d \d\d:\d\d)"},
      {"%0t", R"(\d{4}-\d\d-\d\d \d\d:\d\d)"},
      {"%9t", R"(\d{4}-\d\d-\d\d \d\d:\d\d)"},
      {"%1t", R"(\d\d-\d\d-\d\d \d\d:\d\d (AM|PM))"},
      {"%2t", R"(\d\d:\d\d:\d\d)"},
      {"%3t", R"(\d\d:\d\d:\d\d (AM|PM))"},
      {"%4t", R"(\d\d-\d\d-\d\d)"},
      {"%5t", R"(\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d)"},
      {"%6t", R"(\d\d/\d\d \d\d:\d\d)"},
      {"%7t", R"(\d\d-\d\d-\d\d \d\d:\d\d)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out = FormatText(c.format, std::vector<FormatArg>{});
    EXPECT_TRUE(std::regex_match(out, std::regex(c.shape))) << out;
  }
}
