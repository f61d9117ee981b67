/*
 * Runs CleanLine over a table of named cases, one or more for each kind of byte it drops, squeezes
 * or keeps, and for cuts at the byte limit.
 */
#include "support/clean_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(CleanLineTest, Table) {
  // `raw` is a std::string because one case holds a zero byte, where a plain C string would end.
  // Some literals are split since a hex escape takes in every hex digit that follows: "\x01b"
  // would be a single escape.
  struct {
    const char* name;
    std::string raw;
    size_t max;
    std::string expected;
  } cases[] = {
      {"plain", "Canon EOS 5D", 96, "Canon EOS 5D"},
      {"blanks squeezed and trimmed", " \t Canon \r\n  EOS\t5D  ", 96, "Canon EOS 5D"},
      {"control characters dropped", "a\x01" "b\x1b[0m\x7f" "c", 96, "ab[0mc"},
      {"C1 controls dropped", "a\xC2\x85" "b\xC2\x9F" "c", 96, "abc"},
      {"zero bytes dropped", std::string("a\0b", 3), 96, "ab"},
      {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\xB7", 96, "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\xB7"},
      {"stray continuation byte", "a\x80" "b", 96, "ab"},
      {"cut sequence at the end", "ab\xE2\x80", 96, "ab"},
      {"overlong form", "a\xC0\xAF" "b", 96, "ab"},
      {"surrogate", "a\xED\xA0\x80" "b", 96, "ab"},
      {"beyond U+10FFFF", "a\xF4\x90\x80\x80" "b", 96, "ab"},
      {"cut at the limit", "abcdef", 4, "abcd"},
      {"cut never inside a character", "abc\xC3\xA9", 4, "abc"},
      {"no blank left at the cut", "abc def", 4, "abc"},
      {"nothing left", " \x01\t ", 96, ""},
      {"limit 0", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanLine(c.raw, c.max), c.expected);
  }
}
