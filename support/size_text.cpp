/*
 * Turns byte counts into short texts with integer arithmetic only, so floating-point error never
 * enters. The two functions share no state: one cuts tenths off, the other rounds and may carry
 * into the next unit.
 */
#include "support/size_text.h"

std::string FormatSizeText(int64_t size) {
  if (size < 0) return "0";
  if (size < 1000) return std::to_string(size) + "b";
  if (size < 1000000)
    return std::to_string(size / 1000) + "." + std::to_string(size % 1000 / 100) + "Kb";
  return std::to_string(size / 1000000) + "." + std::to_string(size % 1000000 / 100000) + "Mb";
}

std::string FormatDecimalSize(int64_t size) {
  if (size < 0) return "0 B";
  if (size < 1000) return std::to_string(size) + " B";
  static constexpr struct {
    const char* name;
    int64_t bytes;
  } kUnits[] = {{"KB", 1000LL},
                {"MB", 1000000LL},
                {"GB", 1000000000LL},
                {"TB", 1000000000000LL},
                {"PB", 1000000000000000LL},
                {"EB", 1000000000000000000LL}};
  const size_t last = sizeof kUnits / sizeof kUnits[0] - 1;
  for (size_t i = 0;; ++i) {
    // Divided first and rounded from the remainder: no product can overflow.
    const int64_t tenth = kUnits[i].bytes / 10;
    // For 1050 in KB, tenth is 100: 10 whole tenths and a remainder of 50, which doubled reaches
    // 100, so 11 tenths.
    const int64_t tenths = size / tenth + ((size % tenth) * 2 >= tenth ? 1 : 0);
    if (tenths < 1000) {
      std::string text = std::to_string(tenths / 10);
      if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
      return text + " " + kUnits[i].name;
    }
    const int64_t unit = kUnits[i].bytes;
    const int64_t whole = size / unit + ((size % unit) * 2 >= unit ? 1 : 0);
    // Only the last unit may show 1000 or more, and that test also keeps i inside the table.
    if (whole < 1000 || i == last) return std::to_string(whole) + " " + kUnits[i].name;
  }
}
