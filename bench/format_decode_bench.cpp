// What the PNG, WebP, HEIC and AVIF decoders cost (catalogue/
// picture_formats.h): pictures decoded per second on one thread, and the
// peak memory of one decode beside the estimate the readers reserve of the
// shared decoder budget; then the pixels a byte of flat pictures, from which
// the readers' pixels-per-byte bounds were set.  Figures, never a pass/fail
// test; the exit status is 1 only when a picture cannot be made or decoded.
//   format_decode_bench [--width N] [--height N] [--pictures N] [--rounds N]
//                       [--no-flat] [--work FOLDER]
// The pictures (photo-like, made by the formats' own encoders at their
// fastest) are written to FOLDER (default: a new folder under $TMPDIR),
// which is removed at the end when the program made it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/picture_formats.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tools/format_gen.h"

namespace fs = std::filesystem;

namespace {

struct Kind {
  const char* label;
  const char* extension;
  FormatKind kind;
  bool alpha;
  int thumbnailBox;  // HEIF: an embedded thumbnail of this box
  int decodeBox;     // the box asked of the decoder
};

const Kind kKinds[] = {
    {"PNG RGB", ".png", FormatKind::kPng, false, 0, 0},
    {"PNG RGBA", ".png", FormatKind::kPng, true, 0, 0},
    {"WebP lossy", ".webp", FormatKind::kWebpLossy, false, 0, 0},
    {"WebP lossless", ".webp", FormatKind::kWebpLossless, false, 0, 0},
    {"HEIC", ".heic", FormatKind::kHeic, false, 0, 0},
    {"HEIC, thumbnail 640, box 256", ".heic", FormatKind::kHeic, false, 640, 256},
    {"AVIF", ".avif", FormatKind::kAvif, false, 0, 0},
};

// The peak resident memory of this process image in kilobytes (VmHWM).
// Not getrusage's ru_maxrss: that keeps, across exec, the peak of the
// process this one was forked from.
long PeakKilobytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kilobytes = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) break;
  std::fclose(status);
  return kilobytes;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// In a fresh process (this program again): one decode of `file` with
// `box`, printing "<peak KB before> <peak KB after>".  A tiny picture of the
// same format is decoded first, so the libraries' own start-up is in both.
int MeasureOne(const char* warmup, const char* file, int box) {
  DecodedPicture picture;
  CapturedLog log;
  if (DecodePicture(BaseFolder(), warmup, box, &picture, &log) != 0) return 1;
  picture = DecodedPicture();
  const long before = PeakKilobytes();
  if (DecodePicture(BaseFolder(), file, box, &picture, &log) != 0) return 1;
  std::printf("%ld %ld\n", before, PeakKilobytes());
  return 0;
}

// Runs MeasureOne in a new process and returns the rise of its peak
// resident memory in bytes, or -1.
long long MemoryRise(const char* self, const std::string& warmup, const std::string& file, int box) {
  int pipes[2];
  if (pipe(pipes) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipes[1], 1);
    close(pipes[0]);
    const std::string boxText = std::to_string(box);
    execl(self, self, "--measure-one", warmup.c_str(), file.c_str(), boxText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipes[1]);
  char text[128] = {};
  const ssize_t got = read(pipes[0], text, sizeof text - 1);
  close(pipes[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long before = 0, after = 0;
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text, "%ld %ld", &before, &after) != 2)
    return -1;
  return (after - before) * 1024LL;
}

bool Write(const std::string& path, const FormatPictureSpec& recipe) {
  std::string error;
  if (WriteFormatPicture(path, recipe, &error) == 0) return true;
  std::fprintf(stderr, "format_decode_bench: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

int DecodeSpeed(const char* self, const std::string& work, int width, int height, int pictures, int rounds) {
  std::printf("Decoding %d x %d pictures (%.1f megapixels, photo-like), %d of each kind, best of %d rounds, "
              "one thread:\n",
              width, height, width * static_cast<double>(height) / 1e6, pictures, rounds);
  std::printf("%-26s %9s %10s %12s %10s %12s\n", "kind", "file KB", "decode ms", "pictures/s", "peak MB",
              "estimate MB");
  for (const Kind& kind : kKinds) {
    std::vector<std::string> names;
    uint64_t bytes = 0;
    FormatPictureSpec recipe;
    recipe.kind = kind.kind;
    recipe.width = width;
    recipe.height = height;
    recipe.alpha = kind.alpha;
    // A thumbnail smaller than the picture, as libheif requires.
    recipe.thumbnailBox = std::min(kind.thumbnailBox, std::max(width, height) / 2);
    recipe.quality = 85;
    for (int i = 0; i < pictures; ++i) {
      recipe.seed = static_cast<unsigned>(i + 1);
      const std::string name = work + "/" + std::to_string(&kind - kKinds) + "_" + std::to_string(i) + kind.extension;
      if (!Write(name, recipe)) return 1;
      bytes += fs::file_size(name);
      names.push_back(name);
    }
    FormatPictureSpec tiny = recipe;
    tiny.width = tiny.height = 16;
    tiny.thumbnailBox = 0;
    const std::string warmup = work + "/warmup" + kind.extension;
    if (!Write(warmup, tiny)) return 1;

    double best = 0;
    DecodedPicture picture;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& name : names) {
        CapturedLog log;
        if (DecodePicture(BaseFolder(), name, kind.decodeBox, &picture, &log) != 0) {
          std::fprintf(stderr, "format_decode_bench: %s does not decode\n", name.c_str());
          return 1;
        }
      }
      const double took = Seconds(std::chrono::steady_clock::now() - start);
      if (round == 0 || took < best) best = took;
    }
    const long long rise = MemoryRise(self, warmup, names[0], kind.decodeBox);
    const PictureFormat format = PictureFormatOfName(names[0]);
    const uint64_t estimate = PictureMemoryNeed(format, static_cast<uint64_t>(picture.width) * picture.height,
                                                bytes / static_cast<uint64_t>(pictures), false);
    std::printf("%-26s %9.0f %10.1f %12.2f %10.1f %12.1f\n", kind.label, bytes / 1024.0 / pictures,
                best * 1000 / pictures, pictures / best, rise / 1048576.0, estimate / 1048576.0);
  }
  return 0;
}

// The pixels a byte of flat pictures at the encoders' most effort, beside
// each format's bound.
int FlatPictures(const std::string& work) {
  struct Flat {
    const char* label;
    FormatKind kind;
    PngLayout layout;
    int depth;
  } flats[] = {
      {"PNG RGB 8 bits", FormatKind::kPng, PngLayout::kRgb, 8},
      {"PNG grey 1 bit", FormatKind::kPng, PngLayout::kGrey, 1},
      {"PNG palette 1 bit", FormatKind::kPng, PngLayout::kPalette, 1},
      {"WebP lossy", FormatKind::kWebpLossy, PngLayout::kRgb, 8},
      {"WebP lossless", FormatKind::kWebpLossless, PngLayout::kRgb, 8},
      {"HEIC", FormatKind::kHeic, PngLayout::kRgb, 8},
      {"AVIF", FormatKind::kAvif, PngLayout::kRgb, 8},
  };
  const int sizes[][2] = {{256, 256}, {1024, 768}, {4000, 3000}};
  std::printf("\nFlat pictures at the encoders' most effort: pixels a byte (the bound of the format):\n");
  std::printf("%-20s", "kind");
  for (const auto& size : sizes) std::printf(" %11dx%-5d", size[0], size[1]);
  std::printf(" %10s\n", "bound");
  for (const Flat& flat : flats) {
    std::printf("%-20s", flat.label);
    std::string name;
    for (const auto& size : sizes) {
      FormatPictureSpec recipe;
      recipe.kind = flat.kind;
      recipe.width = size[0];
      recipe.height = size[1];
      recipe.content = PictureContent::kFlat;
      recipe.pngLayout = flat.layout;
      recipe.pngBitDepth = flat.depth;
      recipe.fastest = false;
      name = work + "/flat" + (flat.kind == FormatKind::kPng ? ".png"
                               : flat.kind == FormatKind::kHeic ? ".heic"
                               : flat.kind == FormatKind::kAvif ? ".avif"
                                                                : ".webp");
      if (!Write(name, recipe)) return 1;
      const uint64_t bytes = fs::file_size(name);
      std::printf(" %8llu (%5llu)", static_cast<unsigned long long>(size[0]) * size[1] / bytes,
                  static_cast<unsigned long long>(bytes));
      std::fflush(stdout);
    }
    std::printf(" %10llu\n", static_cast<unsigned long long>(MostPixelsPerByte(PictureFormatOfName(name))));
  }
  std::printf("(in brackets: the file's bytes)\n");
  return 0;
}

bool Number(const char* text, int lo, int hi, int* value) {
  if (!text) return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < lo || v > hi) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

const char kUsage[] =
    "usage: format_decode_bench [options]\n"
    "  --width N, --height N  the pictures' size, 16..16383 (default 4000 x 3000)\n"
    "  --pictures N           pictures of each kind, 1..100 (default 3)\n"
    "  --rounds N             decodes of each, the best one kept, 1..100 (default 3)\n"
    "  --no-flat              leave out the table of flat pictures' pixels a byte\n"
    "  --work FOLDER          where the pictures are made (default: a temporary folder)\n"
    "  --measure-one WARMUP FILE BOX\n"
    "                         (used by the program itself) one decode's peak memory,\n"
    "                         measured in a fresh process image\n"
    "  --help                 show this text\n";

int main(int argc, char** argv) {
  SetConsoleEcho(false);
  if (argc == 5 && std::strcmp(argv[1], "--measure-one") == 0) return MeasureOne(argv[2], argv[3], std::atoi(argv[4]));
  int width = 4000, height = 3000, pictures = 3, rounds = 3;
  bool flat = true;
  std::string work;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (arg == "--no-flat") {
      flat = false;
    } else if (arg == "--work" && value) {
      work = value;
      ++i;
    } else if (arg == "--width" || arg == "--height" || arg == "--pictures" || arg == "--rounds") {
      // WebP pictures are at most 16383 pixels a side.
      const bool side = arg == "--width" || arg == "--height";
      int* target = arg == "--width" ? &width : arg == "--height" ? &height : arg == "--pictures" ? &pictures : &rounds;
      ok = Number(value, side ? 16 : 1, side ? 16383 : 100, target);
      ++i;
    } else {
      ok = false;
    }
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  bool made = false;
  if (work.empty()) {
    std::string pattern = (fs::temp_directory_path() / "format-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    work = pattern;
    made = true;
  }
  fs::create_directories(work);
  // The program's own path, for the memory measurements in new processes.
  const std::string self = fs::canonical("/proc/self/exe").string();
  int result = DecodeSpeed(self.c_str(), work, width, height, pictures, rounds);
  if (result == 0 && flat) result = FlatPictures(work);
  if (made) fs::remove_all(work);
  return result;
}
