// What the readers of picture_formats.h share: the open file, the checks
// every reader makes before decoding, and the pixel work after it.  Used by
// picture_formats.cpp (the part that opens files and picks the reader) and
// by the readers, picture_png.cpp, picture_webp.cpp and picture_heif.cpp;
// nothing else includes it.
//
// Each reader returns 0 on success and 3 on failure, having reported why to
// file.messages (see picture_formats.h); the file stays open for the caller
// to close, at any position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/exif_orientation.h"
#include "imaging/picture_formats.h"

struct CapturedLog;

struct PictureFile {
  std::FILE* file = nullptr;      // open for reading
  int64_t length = 0;             // its length in bytes
  PictureFormat format = PictureFormat::kNone;  // as its bytes show it
  CapturedLog* messages = nullptr;
};

// The readers.  Each *Size function sets *width and *height (upright) only
// on success; each Decode* function fills *picture (width, height, rgb, icc,
// fullWidth, fullHeight and the HEIF fields) only on success.
int ReadPngSize(const PictureFile& file, int* width, int* height);
// `box` as for DecodePicture: a PNG or WebP reader may decode the picture
// reduced, setting its extent; the others leave the extent 0 (the whole
// picture), which DecodePicture fills in.
int DecodePng(const PictureFile& file, int box, DecodedPicture* picture);
int ReadWebpSize(const PictureFile& file, int* width, int* height);
int DecodeWebp(const PictureFile& file, int box, DecodedPicture* picture);
int ReadHeifSize(const PictureFile& file, int* width, int* height);
int DecodeHeif(const PictureFile& file, int box, DecodedPicture* picture);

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
