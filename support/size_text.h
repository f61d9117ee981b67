// The short size text both page writers show for a file.
#pragma once

#include <cstdint>
#include <string>

// 512 -> "512b", 12345 -> "12.3Kb", 2345678 -> "2.3Mb" (tenths truncated,
// never rounded); a negative size gives "0".
std::string FormatSizeText(int64_t size);
