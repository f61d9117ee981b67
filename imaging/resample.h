// Lanczos-3 resampling of packed RGB8 pictures: the sized images of the
// thumbnail maker, from whatever decoder gave the picture.
//
// The filter is separable: each output row is a weighted sum of source rows,
// and each output pixel of that row a weighted sum of its pixels.  The
// weights of every output row and column are worked out once per call, in
// fixed point (14 bits, summing to exactly one, so a flat area stays exactly
// flat), and the sums are taken in integers: the same input gives the same
// bytes on every machine.  The samples are resampled as they are stored
// (sRGB-encoded values, not linear light).
#pragma once

#include <cstddef>

// A packed RGB8 picture in memory: `height` rows of `width` pixels, three
// bytes a pixel (red, green, blue), each row `stride` bytes after the one
// before it.
struct RgbView {
  const unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  size_t stride = 0;  // at least width * 3
};

// Resamples `source` with a Lanczos-3 filter into `target`, a packed buffer
// of targetHeight rows of targetWidth * 3 bytes.
//
// The picture covers extentWidth x extentHeight source pixels from the top
// left corner (at most the source's width and height, more than one pixel
// less): a picture decoded at a reduced DCT scale whose size is no multiple
// of the scale fills its last column and row only in part, and the output
// is placed over the part the picture covers.  For a source that is the
// picture, pass its width and height.
//
// Pixels outside the source are taken as the nearest edge pixel (clamped),
// so edges neither darken nor ring against black.  Shrinking stretches the
// filter over the source pixels each output pixel covers (3 x the scale on
// either side); enlarging interpolates with the plain filter.  The same
// size and extent copies the source unchanged.
//
// Returns true when `target` is filled.  Returns false, with `target` as it
// was, when a size is below 1, an extent is out of range, or the working
// memory (a few rows and the weights) cannot be had.  Raises nothing and
// never ends the process.
// REQUIRES: `target` holds targetWidth * targetHeight * 3 bytes and does not
// overlap the source.
bool ResampleLanczos3(const RgbView& source, double extentWidth, double extentHeight,
                      unsigned char* target, int targetWidth, int targetHeight);
