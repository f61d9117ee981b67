#include "imaging/exif_orientation.h"

#include <cstring>

#include "imaging/exif_tiff.h"
#include "support/platform.h"

namespace {

constexpr unsigned char kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned kOrientationTag = 0x0112;

}  // namespace

bool IsExifBlock(const unsigned char* app1, size_t length) {
  return app1 && length >= sizeof kExifIdentifier &&
         std::memcmp(app1, kExifIdentifier, sizeof kExifIdentifier) == 0;
}

int ExifOrientation(const unsigned char* app1, size_t length) {
  ExifTiff tiff;
  if (!OpenExifTiff(app1, length, &tiff)) return 0;
  const unsigned char* entry = ExifFindEntry(tiff, ExifIfd0(tiff), kOrientationTag);
  if (!entry) return 0;
  // One SHORT sits in the first two bytes of the 4-byte value field.
  if (ExifRead16(tiff, entry + 2) != kExifTypeShort || ExifRead32(tiff, entry + 4) != 1) return 0;
  const unsigned value = ExifRead16(tiff, entry + 8);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

std::string ExifTakenTime(const unsigned char* app1, size_t length) {
  ExifTiff tiff;
  if (!OpenExifTiff(app1, length, &tiff)) return std::string();
  return ExifTiffTakenTime(tiff);
}

bool ReadExifBlock(std::FILE* file, std::vector<unsigned char>* block) {
  block->clear();
  if (!file) return false;
  if (std::fgetc(file) != 0xFF || std::fgetc(file) != 0xD8) return false;
  for (;;) {
    int c = std::fgetc(file);
    if (c != 0xFF) return false;  // the end, or bytes that are no marker
    // Any number of 0xFF fill bytes may stand before the marker's code.
    while ((c = std::fgetc(file)) == 0xFF) {
    }
    if (c == EOF || c == 0xDA || c == 0xD9) return false;  // the end, a scan, the end of image
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;    // markers without a length
    const int high = std::fgetc(file);
    const int low = std::fgetc(file);
    if (high == EOF || low == EOF) return false;
    const int length = (high << 8) | low;
    if (length < 2) return false;
    const size_t payload = static_cast<size_t>(length - 2);
    if (c == 0xE1) {
      block->resize(payload);
      if (std::fread(block->data(), 1, payload, file) != payload) {
        block->clear();
        return false;
      }
      if (IsExifBlock(block->data(), block->size())) return true;
      block->clear();
    } else if (std::fseek(file, static_cast<long>(payload), SEEK_CUR) != 0) {
      return false;
    }
  }
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

void UprightRow(const unsigned char* const* stored, int width, int height, int orientation, int y,
                unsigned char* out) {
  if (!OrientationSwapsSides(orientation)) {
    const unsigned char* source = stored[orientation == 2 ? y : height - 1 - y];
    if (orientation == 4) {
      std::memcpy(out, source, static_cast<size_t>(width) * 3);
      return;
    }
    for (int x = 0; x < width; ++x)  // 2 and 3: mirrored rows
      std::memcpy(out + 3 * x, source + 3 * (width - 1 - x), 3);
    return;
  }
  // Row y of the upright picture is column sx of the stored one, read from
  // top to bottom (5, 8) or from bottom to top (6, 7).
  const int sx = orientation == 5 || orientation == 6 ? y : width - 1 - y;
  const bool downwards = orientation == 5 || orientation == 8;
  for (int x = 0; x < height; ++x) {
    const int sy = downwards ? x : height - 1 - x;
    std::memcpy(out + 3 * x, stored[sy] + 3 * static_cast<size_t>(sx), 3);
  }
}

std::string ReadPictureTaken(const BaseFolder& base, std::string_view path) {
  std::FILE* file = OpenForReading(base, path, NameLookup::kExactLast);
  if (!file) return std::string();
  std::vector<unsigned char> block;
  const bool found = ReadExifBlock(file, &block);
  std::fclose(file);
  return found ? ExifTakenTime(block.data(), block.size()) : std::string();
}
