#include "catalogue/exif_orientation.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kTiffHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTypeShort = 3;

// Reads in the TIFF header's byte order.  The caller has checked that the
// bytes lie inside the payload.
unsigned Read16(const unsigned char* p, bool littleEndian) {
  return littleEndian ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
}

uint32_t Read32(const unsigned char* p, bool littleEndian) {
  return littleEndian
             ? uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24)
             : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

bool IsExifBlock(const unsigned char* app1, size_t length) {
  return app1 && length >= sizeof kExifIdentifier &&
         std::memcmp(app1, kExifIdentifier, sizeof kExifIdentifier) == 0;
}

int ExifOrientation(const unsigned char* app1, size_t length) {
  if (!IsExifBlock(app1, length)) return 0;
  // Offsets in the TIFF structure count from the start of its header.
  const unsigned char* tiff = app1 + sizeof kExifIdentifier;
  const size_t size = length - sizeof kExifIdentifier;
  if (size < kTiffHeaderSize) return 0;

  bool littleEndian;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    littleEndian = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    littleEndian = false;
  } else {
    return 0;
  }
  if (Read16(tiff + 2, littleEndian) != 42) return 0;

  // IFD0 must lie after the header and hold its entry count inside the
  // payload; all its entries must fit in what is left.
  const uint32_t ifd = Read32(tiff + 4, littleEndian);
  if (ifd < kTiffHeaderSize || ifd > size || size - ifd < 2) return 0;
  const unsigned count = Read16(tiff + ifd, littleEndian);
  if ((size - ifd - 2) / kEntrySize < count) return 0;

  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* entry = tiff + ifd + 2 + i * kEntrySize;
    if (Read16(entry, littleEndian) != kOrientationTag) continue;
    // One SHORT sits in the first two bytes of the 4-byte value field.
    if (Read16(entry + 2, littleEndian) != kTypeShort || Read32(entry + 4, littleEndian) != 1)
      return 0;
    const unsigned value = Read16(entry + 8, littleEndian);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  }
  return 0;
}
