// The camera facts of a picture, read from its EXIF tags, each in the form
// a page shows it.  Where the picture was taken is never read: the record
// has no place for a location, and the GPS IFD is never followed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/platform.h"

// Each fact is empty when the picture does not hold it or holds it in a
// form that cannot be trusted.  Texts from the picture are cleaned as
// CleanLine (support/clean_text.h) does, cut at kExifTextLimit bytes.
struct ExifFacts {
  std::string taken;        // "2024-07-14 18:30", as ExifTakenTime gives it
  std::string make;         // "Canon"
  std::string model;        // "Canon EOS 5D"
  std::string camera;       // make and model, the make left out when the model
                            // begins with its first word: "Canon EOS 5D"
  std::string lens;         // "EF24-70mm f/2.8L USM"
  std::string focalLength;  // "24 mm", "4.2 mm"
  std::string aperture;     // "f/2.8", "f/8"
  std::string exposure;     // "1/250 s", "0.3 s", "2.5 s", "30 s"
  std::string iso;          // "ISO 400"
};

// The most bytes of a text tag read, and of its cleaned form.
constexpr size_t kExifTextLimit = 96;

bool operator==(const ExifFacts& a, const ExifFacts& b);

// The facts of the TIFF structure of an EXIF APP1 payload (beginning
// "Exif\0\0", as ReadExifBlock gives it).  Tags read:
//   IFD0:          Make 0x010F, Model 0x0110 (ASCII), and DateTime 0x0132
//                  as ExifTakenTime falls back on it;
//   Exif sub-IFD:  ExposureTime 0x829A, FNumber 0x829D (RATIONAL),
//                  PhotographicSensitivity 0x8827 (SHORT or LONG; when
//                  missing, 0 or 65535, "at least 65535", ISOSpeed 0x8833,
//                  LONG), DateTimeOriginal 0x9003, FocalLength 0x920A
//                  (RATIONAL), LensModel 0xA434 (ASCII).
// Only the first entry of a tag in its IFD counts, and only of the type
// named (a number of another type is left out).  A rational with a zero
// denominator or outside a sane range (a focal length from 0.1 up to
// 100000 mm, an f-number from 0.5 to 1000, an exposure above 0 and up to
// 100000 s) is left out; so is an ISO of 0.  Exposures below 1 s read
// "1/N s" when 1/N is the exposure within 2% or below 0.25 s, else one
// decimal; other numbers show one decimal, ".0" left out.
// Returns all-empty facts for a payload ExifTakenTime refuses.  Never reads
// outside app1[0 .. length).
ExifFacts ExifFactsOfApp1(const unsigned char* app1, size_t length);

// The same for a bare TIFF structure (no "Exif\0\0" before it).
ExifFacts ExifFactsOfTiff(const unsigned char* tiff, size_t length);

// The same for the EXIF block of a HEIF file as libheif hands it over: a
// 32-bit big-endian offset, then that many bytes, then the TIFF structure.
// Some writers put "Exif\0\0" where the structure should begin; it is
// passed over.  All-empty facts when the offset leads past the block.
ExifFacts ExifFactsOfHeifBlock(const unsigned char* block, size_t length);

// The facts of the JPEG file `path`, relative to `base`, its last part used
// exactly (ExifFactsOfApp1 of its first EXIF block, see ReadExifBlock);
// all empty when the file cannot be opened or has no EXIF block.
ExifFacts ReadPictureFacts(const BaseFolder& base, std::string_view path);
