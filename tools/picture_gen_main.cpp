// picturegen: writes one example JPEG picture; see Usage() for the options.
// Exit status: 0 on success, 1 on bad arguments or when the picture cannot
// be written.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/picture_gen.h"

namespace {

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
      "  --help                 show this text\n",
      to);
}

// Parses all of `text` as a decimal number within [lo, hi].
bool ParseNumber(const char* text, long long lo, long long hi, long long* value) {
  if (*text == '\0' || *text == ' ' || *text == '+') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = v;
  return true;
}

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

  // Options taking a number: name, range, where the value goes.
  struct NumberOption {
    const char* name;
    long long lo, hi;
    long long value;
    bool given;
  } numbers[] = {
      {"--width", 1, 65500, 0, false},     {"--height", 1, 65500, 0, false},
      {"--quality", 1, 100, 0, false},     {"--seed", 0, UINT_MAX, 0, false},
      {"--restart", 0, 65535, 0, false},   {"--exif-orientation", 0, 65535, 0, false},
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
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
      if (recipe.exifTaken.empty() || recipe.exifTaken.size() > 64)
        return BadArguments("--exif-taken needs 1 to 64 characters", argv[i]);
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
    if (arg[0] == '-' && arg[1] != '\0') return BadArguments("unknown option", arg);
    if (output) return BadArguments("more than one output name", arg);
    output = arg;
  }
  if (!output) return BadArguments("no output name given", nullptr);

  if (numbers[0].given) recipe.width = static_cast<int>(numbers[0].value);
  if (numbers[1].given) recipe.height = static_cast<int>(numbers[1].value);
  if (numbers[2].given) recipe.quality = static_cast<int>(numbers[2].value);
  if (numbers[3].given) recipe.seed = static_cast<unsigned>(numbers[3].value);
  if (numbers[4].given) recipe.restartInterval = static_cast<int>(numbers[4].value);
  if (numbers[5].given) recipe.exifOrientation = static_cast<int>(numbers[5].value);

  errno = 0;
  int code = WritePicture(output, recipe);
  if (code == 1) {
    if (errno != 0)
      std::fprintf(stderr, "picturegen: cannot write %s: %s\n", output, std::strerror(errno));
    else
      std::fprintf(stderr, "picturegen: cannot write %s\n", output);
    return 1;
  }
  if (code != 0) {
    std::fprintf(stderr, "picturegen: the JPEG library rejected these settings\n");
    return 1;
  }
  return 0;
}
