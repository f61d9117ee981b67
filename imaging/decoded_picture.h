// The record a decode of a PNG, WebP, HEIF or AVIF picture fills
// (DecodePicture in picture_formats.h; the readers of picture_readers.h).
#pragma once

#include <vector>

// One decoded picture.
struct DecodedPicture {
  int width = 0, height = 0;          // of `rgb`, upright
  std::vector<unsigned char> rgb;     // packed: width * 3 bytes a row, height rows, upright,
                                      // alpha composed over white
  std::vector<unsigned char> icc;     // the ICC profile of `rgb`; empty: sRGB
  // The picture's own upright size, as ReadPictureSize gives it; differs
  // from width x height when an embedded thumbnail was decoded instead, or
  // the picture was decoded reduced (see DecodePicture).
  int fullWidth = 0, fullHeight = 0;
  // What of `rgb` the picture covers, in its pixels from the top left
  // corner (as ResampleLanczos3 takes it): width and height, or, for a
  // picture decoded reduced by a whole factor that its size is no multiple
  // of, less (by less than a pixel) on a side whose last pixel stands for
  // only part of a block.  So fullWidth / extentWidth is the reduction.
  double extentWidth = 0, extentHeight = 0;
  bool embeddedThumbnail = false;     // `rgb` is a HEIF file's thumbnail image
  // HEIF/AVIF: the colour primaries of an nclx colour box, when the file
  // has one and no ICC profile (1: BT.709, the sRGB primaries; 12: Display
  // P3).  `icc` stays empty for every nclx box: pixels of other primaries
  // are handed on as if sRGB, and a caller that converts colour can tell
  // them by this number.  0: no nclx box.
  int nclxPrimaries = 0;
};
