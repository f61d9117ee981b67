// Numbers typed by people: on command lines and in saved settings.
#pragma once

#include <string_view>

// Reads a decimal number the way strtol/atoi do: leading white space, an
// optional sign, then the digits up to the first other character; a text
// without digits reads as 0.  A value beyond the range of int is clamped to
// it instead of overflowing.
int ReadDecimal(std::string_view text);
