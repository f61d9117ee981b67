// The system's own printf-like formatter, used by the run log.
//
// Conversions: %% %d %D %ld %u %U %o %O %x %X %c %s %t, with an optional zero
// flag and a decimal width.  Numbers are 32-bit: a width of 1 to 19 writes
// exactly that many characters (filled with blanks, or zeros in front of the
// sign with the zero flag, or cut to the low-order characters); a width of 0 or
// 20 and more writes the number as it is.  %s pads with blanks after the text
// up to the width and never cuts.  %t writes the local time in the style that
// the width selects (see FormatText).  Any other conversion character is
// consumed and writes nothing; %l not followed by d consumes only the l.
//
// Arguments are typed records, so a conversion can never read an argument of
// the wrong kind: a text used as a number reads as 0, a number used as a text
// writes nothing, and a conversion with no argument left reads 0 or nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct FormatArg {
  enum class Kind { kNumber, kText };
  Kind kind = Kind::kNumber;
  int64_t number = 0;
  std::string_view text;

  FormatArg(int v) : number(v) {}
  FormatArg(unsigned v) : number(v) {}
  FormatArg(long v) : number(v) {}
  FormatArg(unsigned long v) : number(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : number(v) {}
  FormatArg(unsigned long long v) : number(static_cast<int64_t>(v)) {}
  FormatArg(char v) : number(static_cast<unsigned char>(v)) {}
  FormatArg(const char* s) : kind(Kind::kText), text(s ? s : "") {}
  FormatArg(const std::string& s) : kind(Kind::kText), text(s) {}
  FormatArg(std::string_view s) : kind(Kind::kText), text(s) {}
};

// Expands the format with the arguments.  The result is as long as it needs
// to be; nothing is cut.
std::string FormatText(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
std::string FormatText(std::string_view format, const Args&... args) {
  return FormatText(format, std::vector<FormatArg>{FormatArg(args)...});
}

// The strftime pattern of the %t style selected by a width (0 or none, and 8
// and above, give the default "%Y-%m-%d %H:%M").
const char* TimeStylePattern(unsigned width);
