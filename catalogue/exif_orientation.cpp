#include "catalogue/exif_orientation.h"

#include <cstdint>
#include <cstring>

#include "support/platform.h"

namespace {

constexpr unsigned char kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kTiffHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kDateTimeTag = 0x0132;
constexpr unsigned kExifIfdTag = 0x8769;
constexpr unsigned kDateTimeOriginalTag = 0x9003;
constexpr unsigned kTypeAscii = 2;
constexpr unsigned kTypeShort = 3;
constexpr unsigned kTypeLong = 4;
constexpr unsigned kTypeIfd = 13;
// "YYYY:MM:DD HH:MM:SS" without its terminating zero.
constexpr size_t kDateTimeChars = 19;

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

// The TIFF structure inside an EXIF payload.  Offsets in it count from the
// start of its header.
struct Tiff {
  const unsigned char* data = nullptr;
  size_t size = 0;
  bool littleEndian = true;
};

// Finds the TIFF header of an EXIF payload; false when the payload has no
// "Exif\0\0", no whole header, an unknown byte order or no 42.
bool OpenTiff(const unsigned char* app1, size_t length, Tiff* tiff) {
  if (!IsExifBlock(app1, length)) return false;
  tiff->data = app1 + sizeof kExifIdentifier;
  tiff->size = length - sizeof kExifIdentifier;
  if (tiff->size < kTiffHeaderSize) return false;
  if (tiff->data[0] == 'I' && tiff->data[1] == 'I') {
    tiff->littleEndian = true;
  } else if (tiff->data[0] == 'M' && tiff->data[1] == 'M') {
    tiff->littleEndian = false;
  } else {
    return false;
  }
  return Read16(tiff->data + 2, tiff->littleEndian) == 42;
}

// The first entry of `tag` in the IFD at `offset`, or nullptr when there is
// none or the IFD cannot be trusted: it must lie after the header, hold its
// entry count inside the payload, and all its entries must fit in what is
// left.  The returned entry's 12 bytes lie inside the payload.
const unsigned char* FindEntry(const Tiff& tiff, uint32_t offset, unsigned tag) {
  if (offset < kTiffHeaderSize || offset > tiff.size || tiff.size - offset < 2) return nullptr;
  const unsigned count = Read16(tiff.data + offset, tiff.littleEndian);
  if ((tiff.size - offset - 2) / kEntrySize < count) return nullptr;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* entry = tiff.data + offset + 2 + i * kEntrySize;
    if (Read16(entry, tiff.littleEndian) == tag) return entry;
  }
  return nullptr;
}

// Two decimal digits at p as a number; -1 when either is not a digit.
int TwoDigits(const char* p) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The text of a date-and-time entry ("YYYY:MM:DD HH:MM:SS", type ASCII, 20
// bytes with the zero) as "YYYY-MM-DD HH:MM"; empty when the entry or its
// text is not of that form or names no real moment.
std::string DateTimeText(const Tiff& tiff, const unsigned char* entry) {
  if (!entry || Read16(entry + 2, tiff.littleEndian) != kTypeAscii) return std::string();
  // Some writers leave out the zero; a longer count is read up to its 19th
  // character.  A text of 19 characters never fits in the value field, so
  // the field holds its offset.
  if (Read32(entry + 4, tiff.littleEndian) < kDateTimeChars) return std::string();
  const uint32_t offset = Read32(entry + 8, tiff.littleEndian);
  if (offset > tiff.size || tiff.size - offset < kDateTimeChars) return std::string();
  const char* t = reinterpret_cast<const char*>(tiff.data + offset);
  if (t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return std::string();
  const int century = TwoDigits(t), yy = TwoDigits(t + 2), month = TwoDigits(t + 5),
            day = TwoDigits(t + 8), hour = TwoDigits(t + 11), minute = TwoDigits(t + 14),
            second = TwoDigits(t + 17);
  if (century < 0 || yy < 0 || second < 0 || second > 60) return std::string();
  const int year = century * 100 + yy;
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // "0000:00:00 00:00:00", which cameras write for a date they do not
  // know, has no month.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !IsLeapYear(year)) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59)
    return std::string();
  std::string text(t, 16);
  text[4] = '-';
  text[7] = '-';
  return text;
}

}  // namespace

bool IsExifBlock(const unsigned char* app1, size_t length) {
  return app1 && length >= sizeof kExifIdentifier &&
         std::memcmp(app1, kExifIdentifier, sizeof kExifIdentifier) == 0;
}

int ExifOrientation(const unsigned char* app1, size_t length) {
  Tiff tiff;
  if (!OpenTiff(app1, length, &tiff)) return 0;
  const unsigned char* entry =
      FindEntry(tiff, Read32(tiff.data + 4, tiff.littleEndian), kOrientationTag);
  if (!entry) return 0;
  // One SHORT sits in the first two bytes of the 4-byte value field.
  if (Read16(entry + 2, tiff.littleEndian) != kTypeShort || Read32(entry + 4, tiff.littleEndian) != 1)
    return 0;
  const unsigned value = Read16(entry + 8, tiff.littleEndian);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

std::string ExifTakenTime(const unsigned char* app1, size_t length) {
  Tiff tiff;
  if (!OpenTiff(app1, length, &tiff)) return std::string();
  const uint32_t ifd0 = Read32(tiff.data + 4, tiff.littleEndian);
  // The Exif sub-IFD is named by one LONG (or IFD) in IFD0.  Only this one
  // link is followed, so no chain of IFDs can loop.
  const unsigned char* link = FindEntry(tiff, ifd0, kExifIfdTag);
  if (link) {
    const unsigned type = Read16(link + 2, tiff.littleEndian);
    if ((type == kTypeLong || type == kTypeIfd) && Read32(link + 4, tiff.littleEndian) == 1) {
      std::string text = DateTimeText(
          tiff, FindEntry(tiff, Read32(link + 8, tiff.littleEndian), kDateTimeOriginalTag));
      if (!text.empty()) return text;
    }
  }
  return DateTimeText(tiff, FindEntry(tiff, ifd0, kDateTimeTag));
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
