#include "imaging/colour_profile.h"

#include <cstdint>
#include <cstdlib>

#include <lcms2.h>

namespace {

// lcms reports a profile it cannot read through its context's log handler as
// well as through its result; the result is all that is needed here.
void IgnoreLcmsMessage(cmsContext, cmsUInt32Number, const char*) {}

// The probe colours: every gray level, then a grid of 16 levels a channel
// (0, 17, ..., 255) in every combination.
constexpr size_t kGridLevels = 16;
constexpr size_t kProbeCount = 256 + kGridLevels * kGridLevels * kGridLevels;

void FillProbes(unsigned char* probes) {
  unsigned char* p = probes;
  for (unsigned level = 0; level < 256; ++level, p += 3)
    p[0] = p[1] = p[2] = static_cast<unsigned char>(level);
  for (size_t r = 0; r < kGridLevels; ++r)
    for (size_t g = 0; g < kGridLevels; ++g)
      for (size_t b = 0; b < kGridLevels; ++b, p += 3) {
        p[0] = static_cast<unsigned char>(r * 17);
        p[1] = static_cast<unsigned char>(g * 17);
        p[2] = static_cast<unsigned char>(b * 17);
      }
}

// True when the RGB-to-RGB transform moves no probe colour by more than one
// level.
bool MovesNothing(cmsHTRANSFORM transform) {
  unsigned char* probes = static_cast<unsigned char*>(std::malloc(2 * 3 * kProbeCount));
  if (!probes) return false;
  unsigned char* moved = probes + 3 * kProbeCount;
  FillProbes(probes);
  cmsDoTransform(transform, probes, moved, static_cast<cmsUInt32Number>(kProbeCount));
  bool same = true;
  for (size_t i = 0; i < 3 * kProbeCount && same; ++i) {
    const int difference = static_cast<int>(moved[i]) - static_cast<int>(probes[i]);
    same = difference >= -1 && difference <= 1;
  }
  std::free(probes);
  return same;
}

// True when a profile of this class describes a colour space pixels can be
// in: device links, abstract and named-colour profiles describe none.
// The four-byte signature at `offset` of a profile's header, as an integer.
// lcms hands these out as enums, and a forged profile can hold a value that
// is none of the enum's: read from the bytes, a compare is always defined.
uint32_t HeaderSignature(const unsigned char* profile, size_t length, size_t offset) {
  if (length < offset + 4) return 0;
  return uint32_t{profile[offset]} << 24 | uint32_t{profile[offset + 1]} << 16 |
         uint32_t{profile[offset + 2]} << 8 | profile[offset + 3];
}

bool DescribesPixels(const unsigned char* profile, size_t length) {
  const uint32_t kind = HeaderSignature(profile, length, 12);  // the device class
  return kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
         kind == cmsSigColorSpaceClass;
}

// The gray profile's curve as three tables (each level's sRGB red, green and
// blue) into *conversion; false when no transform can be made.
bool FillGrayTable(cmsContext context, cmsHPROFILE source, cmsHPROFILE srgb,
                   SrgbConversion* conversion) {
  cmsHTRANSFORM transform =
      cmsCreateTransformTHR(context, source, TYPE_GRAY_8, srgb, TYPE_RGB_8,
                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  if (!transform) return false;
  unsigned char levels[256];
  unsigned char rgb[3 * 256];
  for (unsigned level = 0; level < 256; ++level) levels[level] = static_cast<unsigned char>(level);
  cmsDoTransform(transform, levels, rgb, 256);
  cmsDeleteTransform(transform);
  for (unsigned level = 0; level < 256; ++level)
    for (int c = 0; c < 3; ++c) conversion->table[c][level] = rgb[3 * level + c];
  conversion->grayTable = true;
  return true;
}

// True when every level of the gray table is within a level of itself.
bool GrayTableMovesNothing(const SrgbConversion& conversion) {
  for (int c = 0; c < 3; ++c)
    for (int level = 0; level < 256; ++level) {
      const int difference = static_cast<int>(conversion.table[c][level]) - level;
      if (difference < -1 || difference > 1) return false;
    }
  return true;
}

}  // namespace

ProfileOutcome OpenSrgbConversion(const unsigned char* profile, size_t profileLength,
                                  SourcePixels source, SrgbConversion* conversion) {
  *conversion = SrgbConversion();
  conversion->source = source;
  if (!profile || profileLength == 0 || profileLength > UINT32_MAX)
    return ProfileOutcome::kNotUsable;
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) return ProfileOutcome::kNotUsable;
  cmsSetLogErrorHandlerTHR(context, IgnoreLcmsMessage);
  cmsHPROFILE input =
      cmsOpenProfileFromMemTHR(context, profile, static_cast<cmsUInt32Number>(profileLength));
  cmsHPROFILE srgb = input && DescribesPixels(profile, profileLength)
                         ? cmsCreate_sRGBProfileTHR(context)
                         : nullptr;
  ProfileOutcome outcome = ProfileOutcome::kNotUsable;
  cmsHTRANSFORM transform = nullptr;
  if (srgb) {
    const uint32_t space = HeaderSignature(profile, profileLength, 16);  // the data colour space
    if (source == SourcePixels::kRgb && space == cmsSigGrayData) {
      if (FillGrayTable(context, input, srgb, conversion))
        outcome = GrayTableMovesNothing(*conversion) ? ProfileOutcome::kAlreadySrgb
                                                     : ProfileOutcome::kConverted;
    } else if (source == SourcePixels::kRgb && space == cmsSigRgbData) {
      // The probe goes through the transform as the profiles describe it:
      // lcms optimises a transform for 8-bit pixels by sampling it whole,
      // which takes about 12 ms even for sRGB to sRGB, worth it only for a
      // picture's pixels.
      transform = cmsCreateTransformTHR(context, input, TYPE_RGB_8, srgb, TYPE_RGB_8,
                                        INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
      if (transform && !MovesNothing(transform)) {
        cmsDeleteTransform(transform);
        transform = cmsCreateTransformTHR(context, input, TYPE_RGB_8, srgb, TYPE_RGB_8,
                                          INTENT_RELATIVE_COLORIMETRIC, 0);
        if (transform) outcome = ProfileOutcome::kConverted;
      } else if (transform) {
        outcome = ProfileOutcome::kAlreadySrgb;
      }
    } else if (source != SourcePixels::kRgb && space == cmsSigCmykData) {
      transform = cmsCreateTransformTHR(
          context, input, source == SourcePixels::kCmykInverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
          srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
      if (transform) outcome = ProfileOutcome::kConverted;
    }
  }
  // The transform keeps what it needs of the profiles.
  if (srgb) cmsCloseProfile(srgb);
  if (input) cmsCloseProfile(input);
  if (outcome == ProfileOutcome::kConverted && transform) {
    conversion->context = context;
    conversion->transform = transform;
  } else {
    if (transform) cmsDeleteTransform(transform);
    cmsDeleteContext(context);
  }
  if (outcome != ProfileOutcome::kConverted) conversion->grayTable = false;
  conversion->outcome = outcome;
  return outcome;
}

void ConvertPixels(const SrgbConversion& conversion, const unsigned char* in, unsigned char* out,
                   size_t count) {
  if (conversion.outcome != ProfileOutcome::kConverted) return;
  if (conversion.grayTable) {
    for (size_t i = 0; i < 3 * count; i += 3) {
      out[i] = conversion.table[0][in[i]];
      out[i + 1] = conversion.table[1][in[i + 1]];
      out[i + 2] = conversion.table[2][in[i + 2]];
    }
    return;
  }
  // In pieces that lcms's 32-bit pixel count holds (in place for RGB: lcms
  // allows it when both sides have the same layout).
  const size_t inBytes = conversion.source == SourcePixels::kRgb ? 3 : 4;
  constexpr size_t kPiece = size_t{1} << 24;
  for (size_t done = 0; done < count; done += kPiece) {
    const size_t piece = count - done < kPiece ? count - done : kPiece;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(conversion.transform), in + inBytes * done,
                   out + 3 * done, static_cast<cmsUInt32Number>(piece));
  }
}

void CloseSrgbConversion(SrgbConversion* conversion) {
  if (conversion->transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(conversion->transform));
  if (conversion->context) cmsDeleteContext(static_cast<cmsContext>(conversion->context));
  *conversion = SrgbConversion();
}

ProfileOutcome ConvertToSrgb(const unsigned char* profile, size_t profileLength,
                             unsigned char* pixels, size_t pixelCount) {
  if (!pixels && pixelCount > 0) return ProfileOutcome::kNotUsable;
  SrgbConversion conversion;
  const ProfileOutcome outcome =
      OpenSrgbConversion(profile, profileLength, SourcePixels::kRgb, &conversion);
  if (outcome == ProfileOutcome::kConverted) ConvertPixels(conversion, pixels, pixels, pixelCount);
  CloseSrgbConversion(&conversion);
  return outcome;
}

std::vector<unsigned char> DisplayP3Profile() {
  std::vector<unsigned char> bytes;
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) return bytes;
  cmsSetLogErrorHandlerTHR(context, IgnoreLcmsMessage);
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  // The sRGB curve: ((x + 0.055) / 1.055) ^ 2.4 above 0.04045, x / 12.92 below.
  const cmsFloat64Number curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* tone = cmsBuildParametricToneCurve(context, 4, curve);
  if (tone) {
    cmsToneCurve* curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
      bytes.resize(size);
      if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    cmsFreeToneCurve(tone);
  }
  cmsDeleteContext(context);
  return bytes;
}
