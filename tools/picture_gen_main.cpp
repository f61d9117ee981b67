// picturegen: writes one example JPEG picture; see Usage() for the options.
// Exit status: 0 on success, 1 on bad arguments or when the picture cannot
// be written.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/picture_gen.h"

namespace {

// Goes to stdout for --help and to stderr after a bad argument. The ranges and defaults printed
// here repeat those of PictureSpec and of main's number table, so a change to one has to be made
// in all of them.
void Usage(FILE* to) {
  std::fputs(
      "usage: picturegen [options] OUTPUT.jpg\n"
      "Writes a synthetic photo-like JPEG picture.\n"
      "  --width N              1..65500 (default 640)\n"
      "  --height N             1..65500 (default 480)\n"
      "  --colour rgb|gray|cmyk|ycck\n"
      "                         default rgb; cmyk and ycck are Adobe-style inverted\n"
      "  --progressive          progressive instead of baseline\n"
      "  --quality N            1..100 (default 85)\n"
      "  --seed N               0..4294967295 (default 1); same options and seed,\n"
      "                         same file\n"
      "  --sampling 444|422|420|440\n"
      "                         sampling of the first component (default 420)\n"
      "  --arithmetic           arithmetic instead of Huffman coding\n"
      "  --restart N            restart interval in MCUs, 0..65535 (default 0 = none)\n"
      "  --mark                 a red square in the top-left corner (black in gray)\n"
      "  --exif-orientation N   add an EXIF block with this orientation, 1..65535\n"
      "                         (0 = none, the default)\n"
      "  --exif-big-endian      write the EXIF block in Motorola byte order\n"
      "  --exif-taken TEXT      add an EXIF date taken (DateTimeOriginal), written as\n"
      "                         given, e.g. \"2024:07:14 18:30:05\" (up to 64 characters)\n"
      "  --exif-make TEXT, --exif-model TEXT, --exif-lens TEXT\n"
      "                         add the camera's make, model, lens model (up to 64\n"
      "                         characters each, written as given)\n"
      "  --exif-focal N/D, --exif-fnumber N/D, --exif-exposure N/D\n"
      "                         add the focal length (mm), f-number, exposure time (s)\n"
      "                         as a rational, e.g. 24/1, 28/10, 1/250\n"
      "  --exif-iso N           add the ISO sensitivity, 1..65535\n"
      "  --exif-gps LAT,LON     add a GPS IFD with this position in degrees\n"
      "                         (-90..90, -180..180), e.g. 48.8582,2.2945\n"
      "  --exif-block-only      write only the EXIF APP1 payload (\"Exif\\0\\0\" and\n"
      "                         the TIFF structure) instead of a picture\n"
      "  --help                 show this text\n",
      to);
}

// Parses all of `text` as a decimal number within [lo, hi].
bool ParseNumber(const char* text, long long lo, long long hi, long long* value) {
  // strtoll would skip leading blanks, take a plus sign and read an empty string as 0, so these
  // are turned away first. A minus sign passes and is left to the range check: with lo = 1, "-5"
  // parses to -5 and fails.
  if (*text == '\0' || *text == ' ' || *text == '+') return false;
  // strtoll sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // "12x" stops at the x and "abc" at its first letter, so *end is not the terminating zero in
  // either case.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Parses "N/D" (two numbers 0..4294967295) into *r.
bool ParseRational(const char* text, ExifRational* r) {
  const char* slash = std::strchr(text, '/');
  if (!slash) return false;
  long long n = 0, d = 0;
  // The split is at the first slash, so "1/2/3" leaves "2/3" as the denominator and is refused.
  // Both halves must parse before *r is touched. A zero denominator is let through, but "0/0"
  // gives the pair that means the tag is not written.
  if (!ParseNumber(std::string(text, slash).c_str(), 0, 4294967295LL, &n) ||
      !ParseNumber(slash + 1, 0, 4294967295LL, &d))
    return false;
  r->numerator = static_cast<uint32_t>(n);
  r->denominator = static_cast<uint32_t>(d);
  return true;
}

// Parses "LAT,LON" in degrees into the recipe's GPS fields.
bool ParsePosition(const char* text, PictureSpec* recipe) {
  char* end = nullptr;
  errno = 0;
  // main does not call setlocale, so strtod works in the C locale and stops at the comma instead
  // of reading it as a decimal separator.
  const double lat = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != ',') return false;
  const char* second = end + 1;
  const double lon = std::strtod(second, &end);
  if (errno != 0 || end == second || *end != '\0') return false;
  // Written as a negated test because strtod also accepts "nan": comparisons with it are false, so
  // the negation refuses it. The recipe is changed only after this point.
  if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) return false;
  recipe->exifGps = true;
  recipe->exifLatitude = lat;
  recipe->exifLongitude = lon;
  return true;
}

// Returns the exit status for bad arguments, so main can report and leave in a single return
// statement. `arg` is null when there is no argument to show.
int BadArguments(const char* what, const char* arg) {
  if (arg)
    std::fprintf(stderr, "picturegen: %s: %s\n", what, arg);
  else
    std::fprintf(stderr, "picturegen: %s\n", what);
  Usage(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  PictureSpec recipe;
  const char* output = nullptr;
  bool blockOnly = false;

  // Options taking a number: name, range, where the value goes.
  struct NumberOption {
    const char* name;
    long long lo, hi;
    // The parsed value waits here and is copied into the recipe after the loop if `given` is set;
    // otherwise PictureSpec's own default stands.
    long long value;
    bool given;
  } numbers[] = {
      {"--width", 1, 65500, 0, false},     {"--height", 1, 65500, 0, false},
      {"--quality", 1, 100, 0, false},     {"--seed", 0, UINT_MAX, 0, false},
      {"--restart", 0, 65535, 0, false},   {"--exif-orientation", 0, 65535, 0, false},
      {"--exif-iso", 1, 65535, 0, false},
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Takes effect as soon as it is reached: arguments after it are not looked at, while a bad one
    // before it has already ended the run.
    if (std::strcmp(arg, "--help") == 0) {
      Usage(stdout);
      return 0;
    }
    if (std::strcmp(arg, "--progressive") == 0) { recipe.progressive = true; continue; }
    if (std::strcmp(arg, "--arithmetic") == 0) { recipe.arithmetic = true; continue; }
    if (std::strcmp(arg, "--mark") == 0) { recipe.mark = true; continue; }
    if (std::strcmp(arg, "--exif-big-endian") == 0) { recipe.exifBigEndian = true; continue; }

    bool matched = false;
    for (NumberOption& n : numbers) {
      if (std::strcmp(arg, n.name) != 0) continue;
      if (i + 1 >= argc) return BadArguments("missing value after", arg);
      // A repeated option overwrites the earlier value, so the last one counts.
      if (!ParseNumber(argv[i + 1], n.lo, n.hi, &n.value)) {
        std::fprintf(stderr, "picturegen: %s needs a number in %lld..%lld, not '%s'\n", arg, n.lo,
                     n.hi, argv[i + 1]);
        Usage(stderr);
        return 1;
      }
      n.given = true;
      ++i;
      matched = true;
      break;
    }
    if (matched) continue;

    if (std::strcmp(arg, "--exif-taken") == 0) {
      if (i + 1 >= argc) return BadArguments("missing value after", arg);
      recipe.exifTaken = argv[++i];
      // An empty text is refused because in the recipe it would mean that no date is written.
      if (recipe.exifTaken.empty() || recipe.exifTaken.size() > 64)
        return BadArguments("--exif-taken needs 1 to 64 characters", argv[i]);
      continue;
    }
    // The camera's texts.
    std::string* text = std::strcmp(arg, "--exif-make") == 0    ? &recipe.exifMake
                        : std::strcmp(arg, "--exif-model") == 0 ? &recipe.exifModel
                        : std::strcmp(arg, "--exif-lens") == 0  ? &recipe.exifLens
                                                                 : nullptr;
    if (text) {
      if (i + 1 >= argc) return BadArguments("missing value after", arg);
      *text = argv[++i];
      if (text->empty() || text->size() > 64) return BadArguments("needs 1 to 64 characters", arg);
      continue;
    }
    ExifRational* rational = std::strcmp(arg, "--exif-focal") == 0      ? &recipe.exifFocalLength
                             : std::strcmp(arg, "--exif-fnumber") == 0  ? &recipe.exifFNumber
                             : std::strcmp(arg, "--exif-exposure") == 0 ? &recipe.exifExposure
                                                                         : nullptr;
    if (rational) {
      if (i + 1 >= argc) return BadArguments("missing value after", arg);
      // The index has already moved on to the value here, so the message shows the value and not
      // the option name.
      if (!ParseRational(argv[++i], rational)) return BadArguments("expected N/D", argv[i]);
      continue;
    }
    if (std::strcmp(arg, "--exif-gps") == 0) {
      if (i + 1 >= argc) return BadArguments("missing value after", arg);
      if (!ParsePosition(argv[++i], &recipe)) return BadArguments("expected LAT,LON", argv[i]);
      continue;
    }
    if (std::strcmp(arg, "--exif-block-only") == 0) {
      blockOnly = true;
      continue;
    }
    if (std::strcmp(arg, "--colour") == 0) {
      if (i + 1 >= argc) return BadArguments("missing value after", arg);
      std::string v = argv[++i];
      if (v == "rgb") recipe.colour = PictureColour::Rgb;
      else if (v == "gray") recipe.colour = PictureColour::Gray;
      else if (v == "cmyk") recipe.colour = PictureColour::Cmyk;
      else if (v == "ycck") recipe.colour = PictureColour::Ycck;
      else return BadArguments("unknown colour", argv[i]);
      continue;
    }
    if (std::strcmp(arg, "--sampling") == 0) {
      if (i + 1 >= argc) return BadArguments("missing value after", arg);
      std::string v = argv[++i];
      if (v == "444") { recipe.lumaH = 1; recipe.lumaV = 1; }
      else if (v == "422") { recipe.lumaH = 2; recipe.lumaV = 1; }
      else if (v == "420") { recipe.lumaH = 2; recipe.lumaV = 2; }
      else if (v == "440") { recipe.lumaH = 1; recipe.lumaV = 2; }
      else return BadArguments("unknown sampling", argv[i]);
      continue;
    }
    // Values beginning with a dash, such as a negative latitude, were consumed with their option
    // and do not arrive here. A lone "-" is taken as an ordinary file name.
    if (arg[0] == '-' && arg[1] != '\0') return BadArguments("unknown option", arg);
    if (output) return BadArguments("more than one output name", arg);
    output = arg;
  }
  if (!output) return BadArguments("no output name given", nullptr);

  // The indexes follow the order of the table above, so a new or moved entry there needs the
  // matching change here. The casts lose nothing because the table's bounds fit the target types;
  // the seed's upper bound is UINT_MAX.
  if (numbers[0].given) recipe.width = static_cast<int>(numbers[0].value);
  if (numbers[1].given) recipe.height = static_cast<int>(numbers[1].value);
  if (numbers[2].given) recipe.quality = static_cast<int>(numbers[2].value);
  if (numbers[3].given) recipe.seed = static_cast<unsigned>(numbers[3].value);
  if (numbers[4].given) recipe.restartInterval = static_cast<int>(numbers[4].value);
  if (numbers[5].given) recipe.exifOrientation = static_cast<int>(numbers[5].value);
  if (numbers[6].given) recipe.exifIso = static_cast<int>(numbers[6].value);

  if (blockOnly) {
    // BuildExifBlock expects EXIF fields already in range, and the option checks above see to
    // that. Picture settings such as the width have no effect in this mode.
    const std::vector<unsigned char> block = BuildExifBlock(recipe);
    if (block.empty()) return BadArguments("--exif-block-only needs an EXIF field", nullptr);
    std::FILE* file = std::fopen(output, "wb");
    const bool written = file && std::fwrite(block.data(), 1, block.size(), file) == block.size();
    // Buffered bytes may be written out only on closing, so a failing fclose counts as a failed
    // write. Closing comes before the look at `written`, so the file is closed after a short write
    // too.
    if (file && std::fclose(file) != 0) return BadArguments("cannot write", output);
    if (!written) return BadArguments("cannot write", output);
    return 0;
  }

  // Cleared so that a value left over from parsing is not reported as the cause below. If it is
  // still 0 after a failure, the message gives no reason.
  errno = 0;
  int code = WritePicture(output, recipe);
  if (code == 1) {
    if (errno != 0)
      std::fprintf(stderr, "picturegen: cannot write %s: %s\n", output, std::strerror(errno));
    else
      std::fprintf(stderr, "picturegen: cannot write %s\n", output);
    return 1;
  }
  // The option checks use the same ranges as PictureSpec, so a code of 2 is put down to the
  // library.
  if (code != 0) {
    std::fprintf(stderr, "picturegen: the JPEG library rejected these settings\n");
    return 1;
  }
  return 0;
}
