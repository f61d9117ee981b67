// The EXIF tags the catalogue uses, read from the payload of a JPEG
// picture's APP1 marker: the Orientation, and the date and time the picture
// was taken.  A small reader of its own: the payload comes straight from
// the picture file, so every offset and count in it is checked against the
// payload's length before anything is read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"

// True when `app1` (the payload of an APP1 marker, without the marker and
// its length field) begins with the EXIF identifier "Exif\0\0".  Other APP1
// payloads (XMP, say) begin otherwise.
bool IsExifBlock(const unsigned char* app1, size_t length);

// The Orientation tag (0x0112) of IFD0 in an EXIF APP1 payload:
//   "Exif\0\0", then the TIFF header ("II" little-endian or "MM" big-endian,
//   the number 42, the 32-bit offset of IFD0 from the start of the header),
//   then IFD0: a 16-bit entry count and 12-byte entries (tag, type, count,
//   value), in the header's byte order.
// Returns 1..8, the value of the first Orientation entry of IFD0 when it has
// type SHORT (3), count 1 and a value from 1 to 8.  Returns 0 when there is
// none or it cannot be trusted: no "Exif\0\0", an unknown byte order, no 42,
// an IFD0 offset inside the TIFF header or past the payload, an entry count
// whose entries do not all fit in the payload, an Orientation entry of
// another type or count, or a value outside 1..8.  Never reads outside
// app1[0 .. length).  The link to the next IFD that follows IFD0's entries
// is not needed and not read.
int ExifOrientation(const unsigned char* app1, size_t length);

// True when the orientation exchanges width and height (5 to 8).
bool OrientationSwapsSides(int orientation);

// Writes row `y` of the upright picture into `out` (RGB, three samples a
// pixel), taken from the stored picture of `width` x `height` whose rows
// `stored` points at.  The EXIF orientation tells how the stored picture
// must be transformed to stand as a viewer shows it:
//   2 mirror left to right        3 rotate 180 degrees
//   4 mirror top to bottom        5 transpose (mirror about the main diagonal)
//   6 rotate 90 degrees clockwise 7 transverse (mirror about the other diagonal)
//   8 rotate 90 degrees counter-clockwise
// So the stored top-left pixel shows at the top left for 1 and 5, top right
// for 2 and 6, bottom right for 3 and 7, bottom left for 4 and 8.  For 5 to
// 8 the upright picture is `height` wide and `width` high.
// REQUIRES: orientation 2..8; y below the upright height; `out` holds a row
// of the upright width.
void UprightRow(const unsigned char* const* stored, int width, int height, int orientation, int y,
                unsigned char* out);

// The date and time the picture was taken, as "YYYY-MM-DD HH:MM" (the
// seconds left out), from an EXIF APP1 payload: DateTimeOriginal (0x9003)
// of the Exif sub-IFD, which IFD0 names by its entry 0x8769 (type LONG or
// IFD, count 1); when that is missing or not usable, DateTime (0x0132) of
// IFD0.  A date entry is usable when it has type ASCII (2), a count of at
// least 19, and an offset from which 19 bytes lie inside the payload that
// read "YYYY:MM:DD HH:MM:SS": a year from 0001, a month 01-12, a day that
// the month has (29 February in leap years only), an hour 00-23, a minute
// 00-59, a second 00-60.  Returns the empty text when neither entry is
// usable ("0000:00:00 00:00:00", blanks for an unknown date, another
// separator), and for every damage ExifOrientation refuses.  Only the first
// entry of each tag in its IFD is looked at; only the one link to the
// sub-IFD is followed.  Never reads outside app1[0 .. length).
std::string ExifTakenTime(const unsigned char* app1, size_t length);

// Reads the markers of a JPEG file from its start (SOI) up to its first scan
// (SOS) or end (EOI), and puts the payload of the first APP1 marker that is
// an EXIF block (IsExifBlock) into *block.  Returns true when one was found;
// false, with *block empty, when there is none before the scan, the file
// does not begin with SOI, or it ends or stops holding markers first.  Fill
// bytes (0xFF) before a marker and the markers without a length (TEM, RST0
// to RST7) are passed over; a marker's length is never trusted beyond what
// the file holds.  Reads from the file's current position.
// REQUIRES: block != nullptr.
bool ReadExifBlock(std::FILE* file, std::vector<unsigned char>* block);

// The picture's date and time taken (ExifTakenTime of its first EXIF block)
// from the JPEG file `path`, relative to `base`, its last part used
// exactly; empty when the file cannot be opened, has no EXIF block or no
// usable date.
std::string ReadPictureTaken(const BaseFolder& base, std::string_view path);
