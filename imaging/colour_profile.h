// Colour profiles: pictures whose embedded ICC profile describes another
// space than sRGB (Adobe RGB, Display P3, ProPhoto, a camera's own; a gray
// profile of another tone curve; a press's CMYK) are converted to sRGB before
// their images are made, so that browsers and viewers that assume sRGB show
// the colours as the picture meant them.  Any decoder that hands over packed
// RGB8 pixels and the profile's bytes (JPEG's APP2 chunks joined, PNG's
// iCCP, WebP's and HEIF's ICC data) can use ConvertToSrgb; a JPEG decoder
// that delivers CMYK rows converts them through an SrgbConversion.
//
// The conversion runs through Little CMS 2 with the relative colorimetric
// intent: colours inside sRGB's gamut keep their measured colour, those
// outside it are clipped to its edge.  (The RGB profiles pictures carry are
// nearly all matrix-and-curve profiles, for which lcms gives every intent
// the same colorimetric result.)  CMYK profiles are used with black point
// compensation, as print software shows them: the paper's darkest black
// becomes sRGB's black instead of a dark gray.  Each conversion has a
// context, profiles and a transform of its own, so conversions may run on
// any number of threads at once.
#pragma once

#include <cstddef>
#include <vector>

// What ConvertToSrgb did, or what an SrgbConversion will do.
enum class ProfileOutcome {
  kConverted,      // the pixels are now sRGB
  kAlreadySrgb,    // the profile describes sRGB (see below): pixels untouched
  kNotUsable,      // lcms cannot read the profile, it is not a profile of a
                   // device or colour space in the pixels' colour space, or
                   // no transform can be made from it: pixels untouched
};

// Converts `pixelCount` packed RGB8 pixels (three bytes each, red, green,
// blue) in place from the colour space that the ICC profile
// profile[0 .. profileLength) describes to sRGB.  The profile may be an RGB
// one, or a gray one: a gray picture's pixels, its level repeated in the
// three channels, go through the gray profile's curve (each channel on its
// own, so a pixel that is not gray keeps its hue).
//
// A profile counts as sRGB when its transform to sRGB moves no colour of a
// probe set (every gray level, and for an RGB profile a 16 x 16 x 16 grid of
// colours) by more than one level: the many sRGB profiles in use
// (IEC 61966-2.1 as HP wrote it, lcms's own, the compact v4 ones, a gray
// one with sRGB's curve) then leave the pixels exactly as they are instead
// of shifting some by a rounding step.
//
// Never ends the process and writes no message: lcms's own complaints about
// a broken profile are dropped, and the outcome tells what happened.
ProfileOutcome ConvertToSrgb(const unsigned char* profile, size_t profileLength,
                             unsigned char* pixels, size_t pixelCount);

// The pixels an SrgbConversion takes.
enum class SourcePixels {
  kRgb,           // packed RGB8, as for ConvertToSrgb (an RGB or a gray profile)
  kCmyk,          // packed CMYK8, ink amounts (0 no ink); a CMYK profile
  kCmykInverted,  // packed CMYK8 as Adobe's programs store it and libjpeg
                  // delivers it (255 no ink); a CMYK profile
};

// A profile's conversion to sRGB, made once and used on any number of rows
// (a decoder's rows as they come).  Plain data: opened by
// OpenSrgbConversion, closed by CloseSrgbConversion; it may be copied around
// while open, and closed once.
struct SrgbConversion {
  ProfileOutcome outcome = ProfileOutcome::kNotUsable;  // as ConvertToSrgb's
  SourcePixels source = SourcePixels::kRgb;
  void* context = nullptr;    // lcms's, while a transform is open
  void* transform = nullptr;  // for RGB and CMYK profiles
  bool grayTable = false;     // a gray profile: table[c] maps channel c
  unsigned char table[3][256] = {};
};

// Opens *conversion for pixels of kind `source` in the colour space that
// profile[0 .. profileLength) describes.  Returns its outcome (also in
// conversion->outcome):
//   kConverted: ConvertPixels converts to sRGB;
//   kAlreadySrgb (RGB and gray profiles only, as for ConvertToSrgb) or
//   kNotUsable (no profile, a damaged one, one of another colour space than
//   `source`'s): ConvertPixels must not be called; the caller keeps its own
//   handling (the pixels as they are, CMYK's plain conversion).
// Whatever the outcome, CloseSrgbConversion releases it.  Never ends the
// process and writes no message.
// REQUIRES: conversion != nullptr.
ProfileOutcome OpenSrgbConversion(const unsigned char* profile, size_t profileLength,
                                  SourcePixels source, SrgbConversion* conversion);

// Converts `count` pixels of the conversion's kind from `in` to packed sRGB
// RGB8 pixels at `out`.  For kRgb, `in` and `out` may be the same buffer;
// for CMYK they must not overlap.
// REQUIRES: conversion.outcome == ProfileOutcome::kConverted.
void ConvertPixels(const SrgbConversion& conversion, const unsigned char* in, unsigned char* out,
                   size_t count);

// Releases what OpenSrgbConversion acquired; *conversion is then closed
// (kNotUsable).  Closing a closed or never opened conversion does nothing.
void CloseSrgbConversion(SrgbConversion* conversion);

// The ICC profile of Display P3 (DCI-P3 primaries, the D65 white point and
// the sRGB tone curve), in which phones store many HEIC pictures that carry
// only an nclx colour box (primaries 12) instead of a profile: handed to
// ConvertToSrgb, it brings such pictures to sRGB.  Empty when lcms cannot
// make it.
std::vector<unsigned char> DisplayP3Profile();
