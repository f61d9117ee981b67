// Generator of example JPEG pictures for tests, the demo tree and the
// benchmark, so that no binary picture needs to live in the repository.
//
// The content is synthetic but compresses like a photograph: large smooth
// gradients and soft shapes, a few hard-edged areas, mid-frequency texture
// whose strength varies over the picture, and mild per-pixel noise. Rows are
// generated one at a time, so memory use depends on the width only.
#ifndef TOOLS_PICTURE_GEN_H
#define TOOLS_PICTURE_GEN_H

#include <cstdint>
#include <string>
#include <vector>

// A rational number of an EXIF tag; {0, 0} = the tag is not written.  Any
// other pair, a zero denominator included, is written as given.
struct ExifRational {
  uint32_t numerator = 0, denominator = 0;
};

enum class PictureColour {
  Rgb,   // 3 components, stored as YCbCr with a JFIF marker
  Gray,  // 1 component
  Cmyk,  // 4 components, inverted the Adobe way, Adobe APP14 marker
  Ycck,  // the same inverted CMYK, converted by the library to YCCK, Adobe marker
};

struct PictureSpec {
  int width = 640, height = 480;  // 1..65500
  PictureColour colour = PictureColour::Rgb;
  bool progressive = false;  // jpeg_simple_progression
  int quality = 85;          // 1..100
  unsigned seed = 1;         // same recipe and seed give a byte-identical file
  // Sampling factors of the first component (1..4 each); every other
  // component is 1x1. 2x2 = 4:2:0, 2x1 = 4:2:2, 1x2 = 4:4:0, 1x1 = 4:4:4.
  // They are applied for every colour kind, CMYK included.
  int lumaH = 2, lumaV = 2;
  bool arithmetic = false;   // arithmetic instead of Huffman coding
  int restartInterval = 0;   // restart interval in MCUs, 0..65535, 0 = none
  // A solid square in the top-left corner whose side is a quarter of the
  // smaller dimension (at least 1 pixel), for orientation tests. It is pure
  // red in RGB, CMYK and YCCK pictures; a gray picture cannot hold red, so
  // there it is black. The rest of the picture never comes near either: no
  // pixel has red more than 60 levels above both green and blue, and no
  // channel goes below 40.
  bool mark = false;
  // 0 = no EXIF block. 1..65535 = an APP1 "Exif\0\0" block right after the
  // JFIF/Adobe marker holding a TIFF header and an IFD0 with the single tag
  // 0x0112 (Orientation), type SHORT, count 1, this value. Values outside
  // 1..8 are written as given, for tests of bad input.
  int exifOrientation = 0;
  bool exifBigEndian = false;  // TIFF byte order "MM" instead of "II"
  // Empty = none.  Otherwise the EXIF block (made even without an
  // orientation) also holds, after any Orientation entry of IFD0, the
  // pointer 0x8769 to an Exif sub-IFD whose single entry is
  // DateTimeOriginal (0x9003), type ASCII, holding this text and a zero
  // ("2024:07:14 18:30:05" as cameras write it; any other text of up to 64
  // characters is written as given, for tests of bad input).
  std::string exifTaken{};
  // The camera's facts, each written only when set, in the byte order
  // above: Make (0x010F) and Model (0x0110) in IFD0 (ASCII with a zero, up
  // to 64 characters each, written as given); in the Exif sub-IFD (made for
  // any of them, its entries in tag order) ExposureTime (0x829A), FNumber
  // (0x829D) and FocalLength (0x920A), one RATIONAL each; ISO as
  // PhotographicSensitivity (0x8827, SHORT, 1..65535) and ISOSpeed (0x8833,
  // LONG); LensModel (0xA434, ASCII, up to 64 characters).
  std::string exifMake{}, exifModel{}, exifLens{};
  ExifRational exifExposure{}, exifFNumber{}, exifFocalLength{};
  int exifIso = 0;
  uint32_t exifIsoSpeed = 0;
  // A GPS IFD (named by IFD0's 0x8825, after the Exif sub-IFD) holding
  // GPSVersionID 2.3.0.0, GPSLatitudeRef "N"/"S", GPSLatitude,
  // GPSLongitudeRef "E"/"W" and GPSLongitude as degrees, minutes and
  // seconds in thousandths, for the tests that no location is ever shown.
  // Latitude -90..90, longitude -180..180.
  bool exifGps = false;
  double exifLatitude = 0, exifLongitude = 0;
};

// Writes the picture described by `recipe` as a JPEG file at `path`,
// replacing any file there.
// Returns 0 on success.
// Returns 1 when the file cannot be created or written; a partly written
// file is removed.
// Returns 2 when `recipe` is out of range or the library rejects it (for
// example sampling factors whose MCU would exceed 10 blocks); no file is
// left behind.
int WritePicture(const std::string& path, const PictureSpec& recipe);

// The same as WritePicture, into memory: on success `*out` holds exactly the
// bytes WritePicture would write and 0 is returned. On failure `*out` is
// left empty and 2 is returned.
// REQUIRES: out != nullptr.
int WritePictureToMemory(std::vector<unsigned char>* out, const PictureSpec& recipe);

// The APP1 payload WritePicture puts in the picture for `recipe`'s EXIF
// fields: "Exif\0\0", the TIFF header (IFD0 at offset 8), IFD0 and its
// values, then the Exif sub-IFD and the GPS IFD with theirs, each IFD with
// no next IFD.  Values of up to 4 bytes sit in their entries.  Empty when
// `recipe` asks for no EXIF field.  With only an orientation and a date
// taken the block is as it always was (32 bytes without the date).
// REQUIRES: the EXIF fields of `recipe` in the ranges above.
std::vector<unsigned char> BuildExifBlock(const PictureSpec& recipe);

#endif  // TOOLS_PICTURE_GEN_H
