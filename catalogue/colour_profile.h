// Colour profiles: pictures whose embedded ICC profile describes another RGB
// space than sRGB (Adobe RGB, Display P3, ProPhoto, a camera's own) are
// converted to sRGB before their sized images are made, so that browsers
// and viewers that assume sRGB show the colours as the picture meant them.
// Any decoder that hands over packed RGB8 pixels and the profile's bytes
// (JPEG's APP2 chunks joined, PNG's iCCP, WebP's and HEIF's ICC data) can
// use it.
//
// The conversion runs through Little CMS 2 with the relative colorimetric
// intent: colours inside sRGB's gamut keep their measured colour, those
// outside it are clipped to its edge.  (The profiles pictures carry are
// nearly all matrix-and-curve profiles, for which lcms gives every intent
// the same colorimetric result.)  Each call has a context, profiles and a
// transform of its own, so calls may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <vector>

// What ConvertToSrgb did.
enum class ProfileOutcome {
  kConverted,      // the pixels are now sRGB
  kAlreadySrgb,    // the profile describes sRGB (see below): pixels untouched
  kNotUsable,      // lcms cannot read the profile, it is not an RGB profile of
                   // a device or colour space, or no transform can be made
                   // from it: pixels untouched
};

// Converts `pixelCount` packed RGB8 pixels (three bytes each, red, green,
// blue) in place from the colour space that the ICC profile
// profile[0 .. profileLength) describes to sRGB.
//
// A profile counts as sRGB when its transform to sRGB moves no colour of a
// probe set (every gray level, and a 16 x 16 x 16 grid of colours) by more
// than one level: the many sRGB profiles in use (IEC 61966-2.1 as HP wrote
// it, lcms's own, the compact v4 ones) then leave the pixels exactly as they
// are instead of shifting some by a rounding step.
//
// Never ends the process and writes no message: lcms's own complaints about
// a broken profile are dropped, and the outcome tells what happened.
ProfileOutcome ConvertToSrgb(const unsigned char* profile, size_t profileLength,
                             unsigned char* pixels, size_t pixelCount);

// The ICC profile of Display P3 (DCI-P3 primaries, the D65 white point and
// the sRGB tone curve), in which phones store many HEIC pictures that carry
// only an nclx colour box (primaries 12) instead of a profile: handed to
// ConvertToSrgb, it brings such pictures to sRGB.  Empty when lcms cannot
// make it.
std::vector<unsigned char> DisplayP3Profile();
