#include "support/size_text.h"

std::string FormatSizeText(int64_t size) {
  if (size < 0) return "0";
  if (size < 1000) return std::to_string(size) + "b";
  if (size < 1000000)
    return std::to_string(size / 1000) + "." + std::to_string(size % 1000 / 100) + "Kb";
  return std::to_string(size / 1000000) + "." + std::to_string(size % 1000000 / 100000) + "Mb";
}
