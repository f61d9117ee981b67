// formatgen: writes one example PNG, WebP, HEIC or AVIF picture, or the seed
// pictures of a fuzz target; see Usage() for the options.
// Exit status: 0 on success, 1 on bad arguments or when a picture cannot be
// made or written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/format_gen.h"

namespace {

// Takes the stream as an argument so that --help can print to stdout and exit with 0, while Bad
// sends the same text to stderr. The defaults quoted here repeat the initialisers of
// FormatPictureSpec, so a change to one has to be made in both.
void Usage(FILE* to) {
  std::fputs(
      "usage: formatgen [options] OUTPUT\n"
      "       formatgen --seeds png|webp|heif|codec_headers FOLDER\n"
      "Writes a synthetic picture with the format's own encoder, or the small\n"
      "seed pictures of one fuzz target into FOLDER.\n"
      "  --format png|webp|webp-lossless|heic|avif   (default png)\n"
      "  --width N, --height N  the upright size (default 64 x 48)\n"
      "  --flat                 one flat colour instead of photo-like content\n"
      "  --seed N               content seed (default 1)\n"
      "  --mark                 a red square in the top-left corner\n"
      "  --alpha                transparent bands on the right\n"
      "  --orientation N        store turned, with EXIF orientation / irot N (1..8)\n"
      "  --icc                  embed a small ICC profile\n"
      "  --png-layout rgb|grey|palette, --bit-depth N, --interlaced\n"
      "  --heif-bit-depth 8|10  HEIF sample bits\n"
      "  --frames N             an animation of N frames (PNG, WebP)\n"
      "  --thumbnail N          HEIF: an embedded thumbnail in an N x N box\n"
      "  --quality N            lossy formats, 0..100 (default 80)\n"
      "  --most-effort          the encoder's best compression, not its fastest\n"
      "  --help                 show this text\n",
      to);
}

// Accepts text only when the whole of it is a decimal number within lo..hi, both ends included;
// *value is left untouched otherwise. The callers' bounds all fit an int, which is what makes the
// narrowing from long lossless.
bool ParseNumber(const char* text, long lo, long hi, int* value) {
  if (!text || *text == '\0') return false;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // A non-zero *end catches trailing text: "64px" stops at 'p' and is refused, and so is "abc",
  // where nothing was converted and end still points at the 'a'.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = static_cast<int>(v);
  return true;
}

// Returns 1, the exit status for failure, so that callers can report and leave in one statement:
// return Bad(...). A null arg drops the colon and the second part.
int Bad(const char* what, const char* arg) {
  std::fprintf(stderr, "formatgen: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
  Usage(stderr);
  return 1;
}

// One seed: a name and its recipe.
struct Seed {
  // Not owned: the seeds are built from string literals, which outlive the list. The name doubles
  // as the file name inside the seed folder.
  const char* name;
  FormatPictureSpec recipe;
};

// The base of each seed recipe: the defaults with a given format and size, and a quality below the
// default of 80 to keep the lossy files small.
FormatPictureSpec Small(FormatKind kind, int width, int height) {
  FormatPictureSpec r;
  r.kind = kind;
  r.width = width;
  r.height = height;
  r.quality = 30;
  return r;
}

// The content of the first box of type `type` in `bytes` (found by its
// name: the encoders' boxes are small and plain), or nothing.
std::vector<unsigned char> BoxContent(const std::vector<unsigned char>& bytes, const char* type) {
  // Starts at 4 because a box stores its 32-bit big-endian size just before its type. The bound
  // adds to `at` instead of subtracting from size(), so input shorter than 8 bytes ends the loop
  // at once rather than wrapping around.
  for (size_t at = 4; at + 4 <= bytes.size(); ++at) {
    if (std::memcmp(bytes.data() + at, type, 4) != 0) continue;
    const size_t size = static_cast<size_t>(bytes[at - 4]) << 24 | static_cast<size_t>(bytes[at - 3]) << 16 |
                        static_cast<size_t>(bytes[at - 2]) << 8 | bytes[at - 1];
    // The size counts its own 4 bytes and the type's 4, so less than 8 cannot be a plain box; this
    // also turns away the special sizes 0 (to the end of the file) and 1 (64-bit size). The search
    // does not go on to a later match.
    if (size < 8 || at - 4 + size > bytes.size()) return {};
    // With a size of 20 the content runs from at + 4 to at + 16, that is 12 bytes: the size less
    // the 8 bytes of header.
    return std::vector<unsigned char>(bytes.begin() + static_cast<long>(at + 4),
                                      bytes.begin() + static_cast<long>(at - 4 + size));
  }
  return {};
}

// The seeds of the codec header target: a selector byte (0 hvcC, 1 av1C)
// and a configuration box's content, from HEIC and AVIF pictures the
// encoders make.  libheif writes av1C without configOBUs, so the AV1 seeds
// carry the picture's coded data (a sequence header and a frame) as theirs.
int WriteCodecHeaderSeeds(const std::string& folder) {
  struct {
    const char* name;
    FormatKind kind;
    int width, height;
  } pictures[] = {
      {"hvcc_16x16", FormatKind::kHeic, 16, 16},
      {"hvcc_200x120", FormatKind::kHeic, 200, 120},
      {"av1c_16x16", FormatKind::kAvif, 16, 16},
      {"av1c_200x120", FormatKind::kAvif, 200, 120},
  };
  // Stops at the first picture that fails; files already written for earlier entries stay in the
  // folder.
  for (const auto& picture : pictures) {
    std::vector<unsigned char> bytes;
    std::string error;
    if (MakeFormatPicture(&bytes, Small(picture.kind, picture.width, picture.height), &error) != 0) {
      std::fprintf(stderr, "formatgen: %s: %s\n", picture.name, error.c_str());
      return 1;
    }
    const bool hevc = picture.kind == FormatKind::kHeic;
    // The selector byte must come first and agree with the box that follows, since it alone tells
    // the two kinds of seed apart.
    std::vector<unsigned char> seed = {static_cast<unsigned char>(hevc ? 0 : 1)};
    const std::vector<unsigned char> box = BoxContent(bytes, hevc ? "hvcC" : "av1C");
    seed.insert(seed.end(), box.begin(), box.end());
    if (!hevc) {
      const std::vector<unsigned char> data = BoxContent(bytes, "mdat");
      seed.insert(seed.end(), data.begin(), data.end());
    }
    // Checked on the box, not on the seed, which is never empty because of its selector byte.
    if (box.empty()) return Bad("no configuration box in", picture.name);
    const std::string path = folder + "/" + picture.name;
    // fopen creates the file but not the folder, which has to exist already. A file of the same
    // name is replaced.
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(seed.data(), 1, seed.size(), out) == seed.size();
    // Closing comes before the test of `written`, so the file is closed after a short write too;
    // fclose can also fail by itself when the last buffered bytes do not reach the disk.
    if (out && std::fclose(out) != 0) return Bad("cannot write", path.c_str());
    if (!written) return Bad("cannot write", path.c_str());
  }
  return 0;
}

// The seeds of the fuzz target of one reader: tiny pictures of each layout
// the reader tells apart (alpha, bit depths, palette, interlacing,
// orientation, profile, animation, embedded thumbnail).
int WriteSeeds(const std::string& reader, const std::string& folder) {
  // Handled apart because these seeds are bare configuration data, not whole pictures that a
  // recipe could describe.
  if (reader == "codec_headers") return WriteCodecHeaderSeeds(folder);
  std::vector<Seed> seeds;
  if (reader == "png") {
    // The recipe is changed step by step and copied into the list at each push, so settings carry
    // over until Small() starts afresh: the 16-bit seed below still has the alpha set for the one
    // before it. At width 12 the alpha bands are columns 0..5 opaque, 6..8 half and 9..11 clear.
    FormatPictureSpec r = Small(FormatKind::kPng, 12, 8);
    seeds.push_back({"rgb_12x8.png", r});
    r.alpha = true;
    seeds.push_back({"rgba_12x8.png", r});
    r.pngBitDepth = 16;
    seeds.push_back({"rgba16_12x8.png", r});
    r = Small(FormatKind::kPng, 8, 8);
    r.pngLayout = PngLayout::kGrey;
    seeds.push_back({"grey_8x8.png", r});
    r.pngBitDepth = 2;
    seeds.push_back({"grey2_8x8.png", r});
    // Replaces the depth of 2 before alpha is turned on, so that this seed is 16-bit grey with
    // alpha.
    r.pngBitDepth = 16;
    r.alpha = true;
    seeds.push_back({"greya16_8x8.png", r});
    r = Small(FormatKind::kPng, 10, 6);
    r.pngLayout = PngLayout::kPalette;
    r.alpha = true;
    seeds.push_back({"palette_trns_10x6.png", r});
    r = Small(FormatKind::kPng, 9, 7);
    r.interlaced = true;
    seeds.push_back({"interlaced_9x7.png", r});
    // The size is the upright one; orientation 6 is a quarter turn, so the stored picture is 6
    // wide and 8 high.
    r = Small(FormatKind::kPng, 8, 6);
    r.orientation = 6;
    r.icc = MinimalIccProfile(1);
    seeds.push_back({"exif6_icc_8x6.png", r});
    r = Small(FormatKind::kPng, 6, 4);
    r.frames = 2;
    seeds.push_back({"apng_6x4.png", r});
  } else if (reader == "webp") {
    FormatPictureSpec r = Small(FormatKind::kWebpLossy, 16, 12);
    seeds.push_back({"lossy_16x12.webp", r});
    r.alpha = true;
    seeds.push_back({"lossy_alpha_16x12.webp", r});
    r = Small(FormatKind::kWebpLossless, 12, 8);
    seeds.push_back({"lossless_12x8.webp", r});
    r.alpha = true;
    seeds.push_back({"lossless_alpha_12x8.webp", r});
    r = Small(FormatKind::kWebpLossy, 8, 6);
    r.orientation = 6;
    r.icc = MinimalIccProfile(2);
    seeds.push_back({"exif6_icc_8x6.webp", r});
    r.exifIdentifier = true;
    r.orientation = 3;
    // The profile of the previous seed would otherwise carry over into this one, which is meant to
    // vary the EXIF chunk only.
    r.icc.clear();
    seeds.push_back({"exif3_identifier_8x6.webp", r});
    r = Small(FormatKind::kWebpLossy, 12, 8);
    r.frames = 2;
    // Offsets must be even. On this 12 x 8 canvas the first frame then covers 8 x 6 pixels,
    // leaving a strip at the left and the top uncovered.
    r.frameX = 4;
    r.frameY = 2;
    seeds.push_back({"animated_12x8.webp", r});
  } else if (reader == "heif") {
    FormatPictureSpec r = Small(FormatKind::kHeic, 16, 16);
    seeds.push_back({"heic_16x16.heic", r});
    r.orientation = 6;
    seeds.push_back({"heic_irot_16x16.heic", r});
    r = Small(FormatKind::kHeic, 64, 48);
    // Fitting 64 x 48 into a square of 16 gives a 16 x 12 thumbnail, clearly smaller than the
    // primary image.
    r.thumbnailBox = 16;
    seeds.push_back({"heic_thumbnail_64x48.heic", r});
    r = Small(FormatKind::kAvif, 16, 16);
    seeds.push_back({"avif_16x16.avif", r});
    r.alpha = true;
    r.icc = MinimalIccProfile(3);
    seeds.push_back({"avif_alpha_icc_16x16.avif", r});
  } else {
    return Bad("no seeds for", reader.c_str());
  }
  for (const Seed& seed : seeds) {
    std::string error;
    if (WriteFormatPicture(folder + "/" + seed.name, seed.recipe, &error) != 0) {
      std::fprintf(stderr, "formatgen: %s: %s\n", seed.name, error.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Fills one recipe from left to right, so a repeated option overrides its earlier value, and the
// picture is made only once all arguments have been accepted.
int main(int argc, char** argv) {
  FormatPictureSpec recipe;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Merely the next argument, which may itself be an option: "--width --alpha" reaches
    // ParseNumber with "--alpha" and is reported as a bad number. Branches that use it advance i
    // once more.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help") {
      Usage(stdout);
      return 0;
    } else if (arg == "--seeds") {
      // Both operands must exist: in "formatgen --seeds png DIR" i is 1 and argc is 4, so i + 2 is
      // the last valid index. The recipe gathered so far plays no part in the seeds.
      if (i + 2 >= argc) return Bad("--seeds needs a reader and a folder", nullptr);
      return WriteSeeds(argv[i + 1], argv[i + 2]);
    } else if (arg == "--format" && value) {
      const std::string f = value;
      if (f == "png") recipe.kind = FormatKind::kPng;
      else if (f == "webp") recipe.kind = FormatKind::kWebpLossy;
      else if (f == "webp-lossless") recipe.kind = FormatKind::kWebpLossless;
      else if (f == "heic") recipe.kind = FormatKind::kHeic;
      else if (f == "avif") recipe.kind = FormatKind::kAvif;
      else return Bad("unknown format", value);
      ++i;
    } else if (arg == "--png-layout" && value) {
      const std::string l = value;
      if (l == "rgb") recipe.pngLayout = PngLayout::kRgb;
      else if (l == "grey") recipe.pngLayout = PngLayout::kGrey;
      else if (l == "palette") recipe.pngLayout = PngLayout::kPalette;
      else return Bad("unknown PNG layout", value);
      ++i;
    } else if (arg == "--flat") {
      recipe.content = PictureContent::kFlat;
    } else if (arg == "--mark") {
      recipe.mark = true;
    } else if (arg == "--alpha") {
      recipe.alpha = true;
    } else if (arg == "--icc") {
      recipe.icc = MinimalIccProfile(1);
    } else if (arg == "--most-effort") {
      recipe.fastest = false;
    } else if (arg == "--interlaced") {
      recipe.interlaced = true;
    } else if (arg.rfind("--", 0) == 0 && value) {
      struct {
        const char* name;
        long lo, hi;
        int* value;
      } numbers[] = {
          {"--width", 1, 65500, &recipe.width},         {"--height", 1, 65500, &recipe.height},
          {"--seed", 0, 1000000000, nullptr},            {"--orientation", 1, 8, &recipe.orientation},
          {"--bit-depth", 1, 16, &recipe.pngBitDepth},   {"--heif-bit-depth", 8, 10, &recipe.heifBitDepth},   {"--frames", 1, 100, &recipe.frames},
          {"--thumbnail", 1, 65500, &recipe.thumbnailBox}, {"--quality", 0, 100, &recipe.quality},
      };
      bool known = false;
      for (auto& n : numbers) {
        if (arg != n.name) continue;
        known = true;
        int v = 0;
        if (!ParseNumber(value, n.lo, n.hi, &v)) return Bad("bad number", value);
        if (n.value)
          *n.value = v;
        else
          recipe.seed = static_cast<unsigned>(v);
      }
      if (!known) return Bad("unknown option", argv[i]);
      ++i;
    } else if (arg.rfind("--", 0) == 0 || output) {
      return Bad("unknown or extra argument", argv[i]);
    } else {
      output = argv[i];
    }
  }
  if (!output) return Bad("no output name", nullptr);
  std::string error;
  if (WriteFormatPicture(output, recipe, &error) != 0) {
    std::fprintf(stderr, "formatgen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
