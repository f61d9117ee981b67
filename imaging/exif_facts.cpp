#include "imaging/exif_facts.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/exif_orientation.h"
#include "imaging/exif_tiff.h"
#include "support/clean_text.h"

namespace {

constexpr unsigned kMakeTag = 0x010F;
constexpr unsigned kModelTag = 0x0110;
constexpr unsigned kExposureTimeTag = 0x829A;
constexpr unsigned kFNumberTag = 0x829D;
constexpr unsigned kSensitivityTag = 0x8827;
constexpr unsigned kIsoSpeedTag = 0x8833;
constexpr unsigned kFocalLengthTag = 0x920A;
constexpr unsigned kLensModelTag = 0xA434;

// The text of an ASCII entry, up to its first zero and at most
// kExifTextLimit bytes of it, cleaned; empty when the entry is missing, of
// another type, or its text does not lie inside the structure.  A longer
// count is allowed (the text is cut), but its bytes must still be there.
std::string AsciiText(const ExifTiff& tiff, const unsigned char* entry) {
  uint32_t count = 0;
  const unsigned char* value =
      ExifEntryValue(tiff, entry, kExifTypeAscii, UINT32_MAX, &count);
  if (!value) return std::string();
  const size_t length = count < kExifTextLimit ? count : kExifTextLimit;
  const void* zero = std::memchr(value, 0, length);
  const size_t used = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - value) : length;
  return CleanLine(std::string_view(reinterpret_cast<const char*>(value), used), kExifTextLimit);
}

// The first value of a RATIONAL entry as a number; false when missing, of
// another type, outside the structure, or with a zero denominator.
bool Rational(const ExifTiff& tiff, const unsigned char* entry, double* out) {
  const unsigned char* value = ExifEntryValue(tiff, entry, kExifTypeRational, UINT32_MAX, nullptr);
  if (!value) return false;
  const uint32_t numerator = ExifRead32(tiff, value), denominator = ExifRead32(tiff, value + 4);
  if (denominator == 0) return false;
  *out = static_cast<double>(numerator) / denominator;
  return true;
}

// The first value of a SHORT or LONG entry; 0 when there is none.
uint32_t Whole(const ExifTiff& tiff, const unsigned char* entry) {
  if (const unsigned char* v = ExifEntryValue(tiff, entry, kExifTypeShort, UINT32_MAX, nullptr))
    return ExifRead16(tiff, v);
  if (const unsigned char* v = ExifEntryValue(tiff, entry, kExifTypeLong, UINT32_MAX, nullptr))
    return ExifRead32(tiff, v);
  return 0;
}

// A number with one decimal, rounded, ".0" left out: 2.8, 8, 4.2.
std::string OneDecimal(double value) {
  const long long tenths = std::llround(value * 10);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

std::string ExposureText(double seconds) {
  if (seconds >= 1) return OneDecimal(seconds) + " s";
  const long long reciprocal = std::llround(1 / seconds);
  if (reciprocal >= 1 &&
      (seconds < 0.25 || std::fabs(seconds * static_cast<double>(reciprocal) - 1) <= 0.02))
    return "1/" + std::to_string(reciprocal) + " s";
  return OneDecimal(seconds) + " s";
}

// True when `model` begins with the first word of `make`, case ignored,
// followed by the end or a character that is no letter or digit.
bool ModelNamesMake(const std::string& make, const std::string& model) {
  const size_t word = make.find(' ');
  const std::string first = make.substr(0, word);
  if (first.empty() || model.size() < first.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(first[i]) != lower(model[i])) return false;
  }
  if (model.size() == first.size()) return true;
  const unsigned char next = static_cast<unsigned char>(model[first.size()]);
  return !(std::isalnum(next));
}

ExifFacts FactsOf(const ExifTiff& tiff) {
  ExifFacts facts;
  facts.taken = ExifTiffTakenTime(tiff);
  const uint32_t ifd0 = ExifIfd0(tiff);
  facts.make = AsciiText(tiff, ExifFindEntry(tiff, ifd0, kMakeTag));
  facts.model = AsciiText(tiff, ExifFindEntry(tiff, ifd0, kModelTag));
  if (facts.make.empty() || ModelNamesMake(facts.make, facts.model))
    facts.camera = facts.model;
  else if (facts.model.empty())
    facts.camera = facts.make;
  else
    facts.camera = facts.make + " " + facts.model;

  const uint32_t sub = ExifSubIfd(tiff);
  if (sub == 0) return facts;
  facts.lens = AsciiText(tiff, ExifFindEntry(tiff, sub, kLensModelTag));
  double value = 0;
  if (Rational(tiff, ExifFindEntry(tiff, sub, kFocalLengthTag), &value) && value >= 0.1 &&
      value <= 100000)
    facts.focalLength = OneDecimal(value) + " mm";
  if (Rational(tiff, ExifFindEntry(tiff, sub, kFNumberTag), &value) && value >= 0.5 &&
      value <= 1000)
    facts.aperture = "f/" + OneDecimal(value);
  if (Rational(tiff, ExifFindEntry(tiff, sub, kExposureTimeTag), &value) && value > 0 &&
      value <= 100000)
    facts.exposure = ExposureText(value);
  uint32_t iso = Whole(tiff, ExifFindEntry(tiff, sub, kSensitivityTag));
  if (iso == 0 || iso == 65535) {
    const unsigned char* v =
        ExifEntryValue(tiff, ExifFindEntry(tiff, sub, kIsoSpeedTag), kExifTypeLong, UINT32_MAX, nullptr);
    if (v && ExifRead32(tiff, v) != 0) iso = ExifRead32(tiff, v);
  }
  if (iso != 0) facts.iso = "ISO " + std::to_string(iso);
  return facts;
}

}  // namespace

bool operator==(const ExifFacts& a, const ExifFacts& b) {
  return a.taken == b.taken && a.make == b.make && a.model == b.model && a.camera == b.camera &&
         a.lens == b.lens && a.focalLength == b.focalLength && a.aperture == b.aperture &&
         a.exposure == b.exposure && a.iso == b.iso;
}

ExifFacts ExifFactsOfTiff(const unsigned char* data, size_t length) {
  ExifTiff tiff;
  if (!OpenBareTiff(data, length, &tiff)) return ExifFacts{};
  return FactsOf(tiff);
}

ExifFacts ExifFactsOfApp1(const unsigned char* app1, size_t length) {
  ExifTiff tiff;
  if (!OpenExifTiff(app1, length, &tiff)) return ExifFacts{};
  return FactsOf(tiff);
}

ExifFacts ExifFactsOfHeifBlock(const unsigned char* block, size_t length) {
  if (!block || length < 4) return ExifFacts{};
  const uint32_t skip = (uint32_t{block[0]} << 24) | (uint32_t{block[1]} << 16) |
                        (uint32_t{block[2]} << 8) | uint32_t{block[3]};
  if (skip > length - 4) return ExifFacts{};
  const unsigned char* tiff = block + 4 + skip;
  const size_t left = length - 4 - skip;
  if (IsExifBlock(tiff, left)) return ExifFactsOfApp1(tiff, left);
  return ExifFactsOfTiff(tiff, left);
}

ExifFacts ReadPictureFacts(const BaseFolder& base, std::string_view path) {
  std::FILE* file = OpenForReading(base, path, NameLookup::kExactLast);
  if (!file) return ExifFacts{};
  std::vector<unsigned char> block;
  const bool found = ReadExifBlock(file, &block);
  std::fclose(file);
  return found ? ExifFactsOfApp1(block.data(), block.size()) : ExifFacts{};
}
