// What the picture readers (picture_readers.h) share: the open file, the
// checks every reader makes before decoding, and the pixel work after it.
// Used by the readers, picture_png.cpp, picture_webp.cpp and
// picture_heif.cpp; picture_formats.cpp opens the file it hands them.
//
// Every function here may run on any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/decoded_picture.h"
#include "imaging/picture_kind.h"

struct CapturedLog;

// A picture file open for a reader.
struct PictureFile {
  std::FILE* file = nullptr;      // open for reading
  int64_t length = 0;             // its length in bytes
  PictureFormat format = PictureFormat::kNone;  // as its bytes show it
  CapturedLog* messages = nullptr;
};

// A message about the picture's content, as a library message.
void ReportPictureProblem(const PictureFile& file, std::string text);

// False, with "Picture file too short for the <w> x <h> pixels it claims"
// reported, when width x height exceeds MostPixelsPerByte of the file's
// format for each of its bytes.
bool ClaimFitsFile(const PictureFile& file, int width, int height);

// False, with the memory refusal reported, when `need` exceeds
// kPictureMemoryLimit.
bool NeedFitsLimit(const PictureFile& file, int width, int height, uint64_t need);

// Makes *buffer `size` bytes long (contents unspecified).  False, with
// "Insufficient memory for a picture of <w> x <h> pixels" reported, when the
// memory cannot be had.
bool ResizeBuffer(const PictureFile& file, std::vector<unsigned char>* buffer, size_t size,
                  int width, int height);

// The EXIF orientation in `data`, a TIFF structure ("II" or "MM" first) or
// the same after "Exif\0\0", as PNG eXIf and WebP EXIF chunks hold it (the
// latter either way).  Only the first kMostExifBytes are looked at.
// Returns 1..8, or 0 when there is none or it cannot be trusted (see
// ExifOrientation).  Reads nothing outside data[0 .. length).
constexpr size_t kMostExifBytes = 64 * 1024;
int OrientationOfExif(const unsigned char* data, size_t length);

// One RGBA pixel composed over white into `rgb`: each colour sample c of
// alpha a becomes (c * a + 255 * (255 - a)) / 255, rounded.
inline void ComposePixel(const unsigned char* rgba, unsigned char* rgb) {
  const unsigned alpha = rgba[3], clear = 255 - alpha;
  for (int c = 0; c < 3; ++c)
    rgb[c] = static_cast<unsigned char>((rgba[c] * alpha + 255 * clear + 127) / 255);
}

// The same for a pixel whose colour samples carry their alpha already
// (premultiplied): c + 255 - a, at most 255.
inline void ComposePremultipliedPixel(const unsigned char* rgba, unsigned char* rgb) {
  const unsigned clear = 255u - rgba[3];
  for (int c = 0; c < 3; ++c) {
    const unsigned v = rgba[c] + clear;
    rgb[c] = static_cast<unsigned char>(v > 255 ? 255 : v);
  }
}

// Composes `count` RGBA pixels at the start of *pixels over white
// (ComposePixel), into packed RGB at the same place, and cuts *pixels to
// count * 3 bytes.
// REQUIRES: pixels->size() >= count * 4.
void ComposeOverWhite(std::vector<unsigned char>* pixels, size_t count);

// Turns picture->rgb (picture->width x picture->height, as stored) upright
// by EXIF orientation 2..8, exchanging width and height (and the extents)
// for 5 to 8; 0 and 1 leave it as it is.  False, reported as ResizeBuffer does, when the second
// buffer cannot be had; the picture is then unchanged.
bool TurnUpright(const PictureFile& file, DecodedPicture* picture, int orientation);
