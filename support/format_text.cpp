/*
 * Expands a format in one pass from left to right, copying plain characters and handling each '%'
 * as an optional run of digits followed by one conversion character. The conversions draw on a
 * shared argument position that only moves forward, so their order in the format decides which
 * argument each gets. Numbers are reduced to a 32-bit magnitude and a sign before they are laid
 * out in their width.
 */
#include "support/format_text.h"

#include "support/platform.h"

namespace {

// Widths beyond this write nothing more useful; the cap keeps a stray huge
// width from asking for gigabytes of blanks.
constexpr unsigned kMaxWidth = 4096;

// Builds the digits from the lowest up, puts the sign in front, and only then fits the whole to
// the width. The sign therefore counts as a character: -42 in width 5 with zeros gives "00-42",
// and in width 2 gives "42".
void AppendNumber(std::string* out, uint32_t magnitude, bool negative, unsigned base,
                  unsigned width, bool zeroFill) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // The body runs at least once, so zero writes "0".
  do {
    digits.insert(digits.begin(), kDigits[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) digits.insert(digits.begin(), '-');
  if (width == 0 || width >= 20) {
    out->append(digits);
    return;
  }
  if (digits.size() < width) {
    out->append(width - digits.size(), zeroFill ? '0' : ' ');
    out->append(digits);
  } else {
    out->append(digits, digits.size() - width, width);
  }
}

}  // namespace

const char* TimeStylePattern(unsigned width) {
  switch (width) {
    case 1: return "%m-%d-%y %I:%M %p";
    case 2: return "%H:%M:%S";
    case 3: return "%I:%M:%S %p";
    case 4: return "%m-%d-%y";
    case 5: return "%d-%b-%Y %H:%M:%S";
    case 6: return "%m/%d %H:%M";
    case 7: return "%m-%d-%y %H:%M";
    default: return "%Y-%m-%d %H:%M";
  }
}

std::string FormatText(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t nextArg = 0;
  // An argument of the wrong kind is still used up, so the conversions after it stay matched to
  // their own arguments.
  auto number = [&]() -> int64_t {
    if (nextArg >= args.size()) return 0;
    const FormatArg& a = args[nextArg++];
    return a.kind == FormatArg::Kind::kNumber ? a.number : 0;
  };
  auto text = [&]() -> std::string_view {
    if (nextArg >= args.size()) return std::string_view();
    const FormatArg& a = args[nextArg++];
    return a.kind == FormatArg::Kind::kText ? a.text : std::string_view();
  };

  size_t i = 0;
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Only peeks: the loop below reads the same '0' as a leading digit, which leaves the width
    // unchanged.
    bool zeroFill = i < format.size() && format[i] == '0';
    unsigned width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<unsigned>(format[i] - '0');
      // Capping after every digit also keeps the multiplication from wrapping, however many digits
      // follow.
      if (width > kMaxWidth) width = kMaxWidth;
      ++i;
    }
    if (i >= format.size()) break;  // a lone '%' at the end writes nothing
    char conversion = format[i++];
    switch (conversion) {
      case '%':
        out.push_back('%');
        break;
      case 'l':
        if (i < format.size() && format[i] == 'd') {
          ++i;
          int32_t v = static_cast<int32_t>(number());
          bool negative = v < 0;
          // Negating as unsigned gives -2147483648 its magnitude 2147483648, which int32_t cannot
          // hold.
          uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
          AppendNumber(&out, magnitude, negative, 10, width, zeroFill);
        }
        break;
      case 'd':
      case 'D': {
        int32_t v = static_cast<int32_t>(number());
        bool negative = v < 0;
        uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        AppendNumber(&out, magnitude, negative, 10, width, zeroFill);
        break;
      }
      case 'u':
      case 'U':
        // The cast keeps the low 32 bits, so -1 is written as 4294967295.
        AppendNumber(&out, static_cast<uint32_t>(number()), false, 10, width, zeroFill);
        break;
      case 'o':
      case 'O':
        AppendNumber(&out, static_cast<uint32_t>(number()), false, 8, width, zeroFill);
        break;
      case 'x':
      case 'X':
        AppendNumber(&out, static_cast<uint32_t>(number()), false, 16, width, zeroFill);
        break;
      case 'c':
        out.push_back(static_cast<char>(number() & 0xFF));
        break;
      case 's': {
        std::string_view s = text();
        out.append(s);
        if (width > s.size()) out.append(width - s.size(), ' ');
        break;
      }
      case 't':
        // The width picks a style here instead of a length, and no argument is used.
        out.append(FormatLocalTime(TimeStylePattern(width)));
        break;
      default:
        break;  // an unknown conversion is consumed and writes nothing
    }
  }
  return out;
}
