/*
 * Checks ReadDecimal against a table of texts, including values just past INT_MAX and far below
 * INT_MIN, which must be clamped.
 */
#include "support/decimal.h"

#include <gtest/gtest.h>

#include <climits>

TEST(DecimalTest, ReadsAsTheStandardConversion) {
  struct {
    const char* text;
    int value;
  } cases[] = {
      {"16", 16},   {"  42", 42},         {"+7", 7},          {"-3", -3},
      {"12ab", 12}, {"ab12", 0},          {"", 0},            {"-", 0},
      {"0x10", 0},  {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    // Names the failing text, as the rows have no titles.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadDecimal(c.text), c.value);
  }
}
