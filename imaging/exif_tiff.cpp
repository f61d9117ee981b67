#include "imaging/exif_tiff.h"

#include <cstring>

namespace {

constexpr unsigned char kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kTiffHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr unsigned kDateTimeTag = 0x0132;
constexpr unsigned kExifIfdTag = 0x8769;
constexpr unsigned kDateTimeOriginalTag = 0x9003;
// "YYYY:MM:DD HH:MM:SS" without its terminating zero.
constexpr size_t kDateTimeChars = 19;

// Bytes a value of each type takes; 0 for the types no reader uses.
size_t TypeSize(unsigned type) {
  switch (type) {
    case kExifTypeAscii: return 1;
    case kExifTypeShort: return 2;
    case kExifTypeLong:
    case kExifTypeIfd: return 4;
    case kExifTypeRational:
    case kExifTypeSignedRational: return 8;
    default: return 0;
  }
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
std::string DateTimeText(const ExifTiff& tiff, const unsigned char* entry) {
  if (!entry || ExifRead16(tiff, entry + 2) != kExifTypeAscii) return std::string();
  // Some writers leave out the zero; a longer count is read up to its 19th
  // character.  A text of 19 characters never fits in the value field, so
  // the field holds its offset.
  if (ExifRead32(tiff, entry + 4) < kDateTimeChars) return std::string();
  const uint32_t offset = ExifRead32(tiff, entry + 8);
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

bool OpenBareTiff(const unsigned char* data, size_t length, ExifTiff* tiff) {
  if (!data || length < kTiffHeaderSize) return false;
  tiff->data = data;
  tiff->size = length;
  if (data[0] == 'I' && data[1] == 'I') {
    tiff->littleEndian = true;
  } else if (data[0] == 'M' && data[1] == 'M') {
    tiff->littleEndian = false;
  } else {
    return false;
  }
  return ExifRead16(*tiff, data + 2) == 42;
}

bool OpenExifTiff(const unsigned char* app1, size_t length, ExifTiff* tiff) {
  if (!app1 || length < sizeof kExifIdentifier ||
      std::memcmp(app1, kExifIdentifier, sizeof kExifIdentifier) != 0)
    return false;
  return OpenBareTiff(app1 + sizeof kExifIdentifier, length - sizeof kExifIdentifier, tiff);
}

unsigned ExifRead16(const ExifTiff& tiff, const unsigned char* p) {
  return tiff.littleEndian ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
}

uint32_t ExifRead32(const ExifTiff& tiff, const unsigned char* p) {
  return tiff.littleEndian
             ? uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24)
             : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t ExifIfd0(const ExifTiff& tiff) { return ExifRead32(tiff, tiff.data + 4); }

uint32_t ExifSubIfd(const ExifTiff& tiff) {
  const unsigned char* link = ExifFindEntry(tiff, ExifIfd0(tiff), kExifIfdTag);
  if (!link) return 0;
  const unsigned type = ExifRead16(tiff, link + 2);
  if ((type != kExifTypeLong && type != kExifTypeIfd) || ExifRead32(tiff, link + 4) != 1) return 0;
  return ExifRead32(tiff, link + 8);
}

const unsigned char* ExifFindEntry(const ExifTiff& tiff, uint32_t offset, unsigned tag) {
  if (offset < kTiffHeaderSize || offset > tiff.size || tiff.size - offset < 2) return nullptr;
  const unsigned count = ExifRead16(tiff, tiff.data + offset);
  if ((tiff.size - offset - 2) / kEntrySize < count) return nullptr;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* entry = tiff.data + offset + 2 + i * kEntrySize;
    if (ExifRead16(tiff, entry) == tag) return entry;
  }
  return nullptr;
}

const unsigned char* ExifEntryValue(const ExifTiff& tiff, const unsigned char* entry,
                                    unsigned type, uint32_t maxCount, uint32_t* count) {
  if (!entry || ExifRead16(tiff, entry + 2) != type) return nullptr;
  const size_t unit = TypeSize(type);
  const uint32_t n = ExifRead32(tiff, entry + 4);
  if (unit == 0 || n == 0 || n > maxCount) return nullptr;
  // maxCount is a 32-bit number and unit at most 8: no overflow in size_t.
  const size_t bytes = unit * n;
  const unsigned char* value = entry + 8;
  if (bytes > 4) {
    const uint32_t offset = ExifRead32(tiff, entry + 8);
    if (offset > tiff.size || tiff.size - offset < bytes) return nullptr;
    value = tiff.data + offset;
  }
  if (count) *count = n;
  return value;
}

std::string ExifTiffTakenTime(const ExifTiff& tiff) {
  const uint32_t sub = ExifSubIfd(tiff);
  if (sub != 0) {
    std::string text = DateTimeText(tiff, ExifFindEntry(tiff, sub, kDateTimeOriginalTag));
    if (!text.empty()) return text;
  }
  return DateTimeText(tiff, ExifFindEntry(tiff, ExifIfd0(tiff), kDateTimeTag));
}
