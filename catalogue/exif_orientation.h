// The EXIF Orientation tag of a JPEG picture, read from the payload of its
// APP1 marker.  A small reader of its own: the payload comes straight from
// the picture file, so every offset and count in it is checked against the
// payload's length before anything is read.
#pragma once

#include <cstddef>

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
