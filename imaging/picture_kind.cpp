#include "imaging/picture_kind.h"

#include <cstring>

#include "support/platform.h"

namespace {

// The bounds of pixels a picture may claim for each byte of its file.  A
// picture of one flat colour is the most any encoder compresses; these were
// measured on flat pictures made by the formats' own encoders (tools/
// format_gen.cpp; bench/format_decode_bench prints the table again), at
// 256 x 256 up to 16000 x 12000 (8000 x 6000 for the encoders' default
// effort), 2026-12-17:
//   PNG, zlib level 9:  8-bit RGB 115..329, 1-bit grey 606..4972, 1-bit
//                       palette 636..8187.  Deflate cannot pass 1032:1, so a
//                       whole PNG never passes about 8256 pixels a byte.
//   WebP lossy:         341..562.  Lossless (method 6): 1724..25967.
//   HEIC (x265):        ultrafast 147..1688, default preset 855..1639.
//   AVIF (aom):         speed 9 200..48669, default speed 2266..47619.
// The ratio of the codecs grows with the size, so each bound is the largest
// measured ratio with a margin of about two and more.  JPEG's bound is the
// one of thumbnail.cpp.
constexpr uint64_t kJpegPixelsPerByte = 4096;
constexpr uint64_t kPngPixelsPerByte = 16384;
constexpr uint64_t kWebpPixelsPerByte = 65536;
constexpr uint64_t kHeicPixelsPerByte = 8192;
constexpr uint64_t kAvifPixelsPerByte = 131072;

// The memory a decode takes besides its RGB result (3 bytes a pixel), in
// bytes a pixel.  Measured as the rise of peak resident memory over one
// decode of 4000 x 3000 photo-like pictures (bench/format_decode_bench,
// 2026-12-17), in bytes a pixel with the result, and set with a margin:
//   PNG:   3.0 (RGB and RGBA alike: rows are read in place, alpha composed
//          row by row).  An interlaced picture with alpha is read whole as
//          RGBA before it is composed: 1.
//   WebP:  lossy 3.0, lossless 3.8 beside the file (libwebp's lossless
//          decoder keeps the whole picture as ARGB).  A first frame that
//          does not cover its canvas is decoded as RGBA and placed: 8.
//   HEIC:  7.4 (8 bits, turned by irot alike), 10.4 with alpha, 12.4 at
//          10 bits: 12.
//   AVIF:  15.6 (libaom keeps frames of 16-bit samples; turned or with
//          alpha alike), 20.8 at 10 bits (4:2:2): 24.
// The file itself is counted where the reader holds it whole (WebP) or
// libheif reads the coded image into memory (HEIF).
constexpr uint64_t kPngWorkPerPixel = 1;
constexpr uint64_t kWebpWorkPerPixel = 8;
constexpr uint64_t kHeicWorkPerPixel = 12;
constexpr uint64_t kAvifWorkPerPixel = 24;

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
  return name.size() > ending.size() &&
         EqualsIgnoringCase(name.substr(name.size() - ending.size()), ending);
}

// The brand family of an ftyp box at the start of `bytes`.
PictureFormat FormatOfFtyp(const unsigned char* bytes, size_t length) {
  if (length < 16 || std::memcmp(bytes + 4, "ftyp", 4) != 0) return PictureFormat::kNone;
  uint64_t boxSize = BigEndian32(bytes);
  size_t header = 8;
  if (boxSize == 1) {  // a 64-bit size follows the type
    if (length < 24) return PictureFormat::kNone;
    boxSize = (uint64_t{BigEndian32(bytes + 8)} << 32) | BigEndian32(bytes + 12);
    header = 16;
  } else if (boxSize == 0) {  // the box runs to the end of the file
    boxSize = length;
  }
  // The major brand and minor version at least.
  if (boxSize < header + 8) return PictureFormat::kNone;
  const size_t end = boxSize < length ? static_cast<size_t>(boxSize) : length;
  static const char* const kAvifBrands[] = {"avif", "avis"};
  static const char* const kHeifBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
  bool heif = false;
  // The major brand, then the compatible brands after the minor version.
  for (size_t at = header; at + 4 <= end; at += at == header ? 8 : 4) {
    for (const char* brand : kAvifBrands)
      if (std::memcmp(bytes + at, brand, 4) == 0) return PictureFormat::kAvif;
    for (const char* brand : kHeifBrands)
      if (std::memcmp(bytes + at, brand, 4) == 0) heif = true;
  }
  return heif ? PictureFormat::kHeif : PictureFormat::kNone;
}

}  // namespace

PictureFormat PictureFormatOfName(std::string_view name) {
  static const struct {
    const char* ending;
    PictureFormat format;
  } kNames[] = {
      {".png", PictureFormat::kPng},   {".webp", PictureFormat::kWebp}, {".heic", PictureFormat::kHeif},
      {".heif", PictureFormat::kHeif}, {".avif", PictureFormat::kAvif}, {".jpg", PictureFormat::kJpeg},
      {".jpeg", PictureFormat::kJpeg}, {".jpe", PictureFormat::kJpeg},
  };
  for (const auto& entry : kNames)
    if (EndsWithIgnoringCase(name, entry.ending)) return entry.format;
  return PictureFormat::kNone;
}

PictureFormat PictureFormatOfBytes(const unsigned char* bytes, size_t length) {
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!bytes) return PictureFormat::kNone;
  if (length >= 8 && std::memcmp(bytes, kPngSignature, 8) == 0) return PictureFormat::kPng;
  if (length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
    return PictureFormat::kWebp;
  if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return PictureFormat::kJpeg;
  return FormatOfFtyp(bytes, length);
}

bool PictureBytesFitName(std::string_view name, PictureFormat bytes) {
  const PictureFormat named = PictureFormatOfName(name);
  if (named == PictureFormat::kNone || bytes == PictureFormat::kNone) return false;
  if (named == bytes) return true;
  return bytes == PictureFormat::kAvif && EndsWithIgnoringCase(name, ".heif");
}

const char* PictureFormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg: return "JPEG";
    case PictureFormat::kPng: return "PNG";
    case PictureFormat::kWebp: return "WebP";
    case PictureFormat::kHeif: return "HEIF";
    case PictureFormat::kAvif: return "AVIF";
    case PictureFormat::kNone: break;
  }
  return "unknown";
}

uint64_t MostPixelsPerByte(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg: return kJpegPixelsPerByte;
    case PictureFormat::kPng: return kPngPixelsPerByte;
    case PictureFormat::kWebp: return kWebpPixelsPerByte;
    case PictureFormat::kHeif: return kHeicPixelsPerByte;
    case PictureFormat::kAvif: return kAvifPixelsPerByte;
    case PictureFormat::kNone: break;
  }
  return 0;
}

uint64_t PictureMemoryNeed(PictureFormat format, uint64_t pixels, uint64_t fileBytes, bool turned) {
  uint64_t perPixel = turned ? 6 : 3;
  uint64_t file = 0;
  switch (format) {
    case PictureFormat::kPng: perPixel += kPngWorkPerPixel; break;
    case PictureFormat::kWebp:
      perPixel += kWebpWorkPerPixel;
      file = fileBytes;
      break;
    case PictureFormat::kHeif:
      perPixel += kHeicWorkPerPixel;
      file = fileBytes;
      break;
    case PictureFormat::kAvif:
      perPixel += kAvifWorkPerPixel;
      file = fileBytes;
      break;
    case PictureFormat::kJpeg:
    case PictureFormat::kNone: break;
  }
  return pixels * perPixel + file;
}
