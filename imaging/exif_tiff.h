// The walk over the TIFF structure that holds a picture's EXIF tags, shared
// by the readers of the orientation, the date taken and the camera facts.
// The structure comes straight from the picture file, so every offset and
// count in it is checked against its length before anything is read; only
// IFD0 and the one Exif sub-IFD it names are ever looked at, so no chain of
// IFDs (however it loops) is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The TIFF structure: a header ("II" little-endian or "MM" big-endian, the
// number 42, the 32-bit offset of IFD0), then IFDs of a 16-bit entry count
// and 12-byte entries (tag, type, count, value or offset).  Offsets count
// from the start of the header; `data[0 .. size)` is all that may be read.
struct ExifTiff {
  const unsigned char* data = nullptr;
  size_t size = 0;
  bool littleEndian = true;
};

// The EXIF value types the readers use.
enum : unsigned {
  kExifTypeAscii = 2,
  kExifTypeShort = 3,
  kExifTypeLong = 4,
  kExifTypeRational = 5,
  kExifTypeSignedRational = 10,
  kExifTypeIfd = 13,
};

// Opens the TIFF structure of an EXIF APP1 payload (after its "Exif\0\0").
// Returns true with *tiff set; false when the payload has no "Exif\0\0", no
// whole header, an unknown byte order or no 42.
bool OpenExifTiff(const unsigned char* app1, size_t length, ExifTiff* tiff);

// The same for a bare TIFF structure that begins at `data` (as the EXIF
// block of a HEIF file holds it after its own 4-byte offset).
bool OpenBareTiff(const unsigned char* data, size_t length, ExifTiff* tiff);

// 16- and 32-bit numbers in the structure's byte order.
// REQUIRES: the 2 or 4 bytes at p lie inside tiff.data[0 .. size).
unsigned ExifRead16(const ExifTiff& tiff, const unsigned char* p);
uint32_t ExifRead32(const ExifTiff& tiff, const unsigned char* p);

// The offset of IFD0, as the header gives it (checked when it is used).
uint32_t ExifIfd0(const ExifTiff& tiff);

// The offset of the Exif sub-IFD that IFD0 names by its entry 0x8769 (type
// LONG or IFD, count 1); 0 when there is none or that entry is of another
// type or count.  The offset itself is checked by ExifFindEntry.
uint32_t ExifSubIfd(const ExifTiff& tiff);

// The first entry of `tag` in the IFD at `offset`, or nullptr when there is
// none or the IFD cannot be trusted: it must lie after the header, hold its
// entry count inside the structure, and all its entries must fit in what is
// left.  The returned entry's 12 bytes lie inside the structure.
const unsigned char* ExifFindEntry(const ExifTiff& tiff, uint32_t offset, unsigned tag);

// The bytes of an entry's value: inside the entry's value field when they
// fit in its 4 bytes, else at the offset it holds.  Returns nullptr when
// the entry is of another type than `type`, has a count of 0 or above
// `maxCount`, or its value does not lie wholly inside the structure;
// otherwise *count (when given) is set to the entry's count.
const unsigned char* ExifEntryValue(const ExifTiff& tiff, const unsigned char* entry,
                                    unsigned type, uint32_t maxCount, uint32_t* count);

// The date and time the picture was taken as "YYYY-MM-DD HH:MM": see
// ExifTakenTime (imaging/exif_orientation.h), which it serves.
std::string ExifTiffTakenTime(const ExifTiff& tiff);
