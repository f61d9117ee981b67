// The short size text both page writers show for a file.
#pragma once

#include <cstdint>
#include <string>

// 512 -> "512b", 12345 -> "12.3Kb", 2345678 -> "2.3Mb" (tenths truncated,
// never rounded); a negative size gives "0".
std::string FormatSizeText(int64_t size);

// A size in decimal units for the pages of the new style: "512 B",
// "12.3 KB", "1.2 MB", "640 KB", "1 GB" (1 KB = 1000 bytes).  Below 100 of
// its unit a size shows tenths, rounded half up, ".0" left out; from 100 it
// shows whole units.  A size that rounds to 1000 of its unit is shown in
// the next one (999950 bytes: "1 MB"); units go up to EB.  A negative size
// gives "0 B".
std::string FormatDecimalSize(int64_t size);
