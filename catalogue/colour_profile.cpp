#include "catalogue/colour_profile.h"

#include <cstdint>
#include <cstdlib>

#include <lcms2.h>

namespace {

// lcms reports a profile it cannot read through its context's log handler as
// well as through its result; the result is all that is needed here.
void IgnoreLcmsMessage(cmsContext, cmsUInt32Number, const char*) {}

// Everything one conversion acquires from lcms, released in reverse order
// when it goes, whichever way the conversion ends.
struct LcmsScope {
  cmsContext context = nullptr;
  cmsHPROFILE source = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  ~LcmsScope() {
    if (transform) cmsDeleteTransform(transform);
    if (srgb) cmsCloseProfile(srgb);
    if (source) cmsCloseProfile(source);
    if (context) cmsDeleteContext(context);
  }
};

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

// True when the transform moves no probe colour by more than one level.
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

}  // namespace

ProfileOutcome ConvertToSrgb(const unsigned char* profile, size_t profileLength,
                             unsigned char* pixels, size_t pixelCount) {
  if (!profile || profileLength == 0 || profileLength > UINT32_MAX || (!pixels && pixelCount > 0))
    return ProfileOutcome::kNotUsable;
  LcmsScope lcms;
  lcms.context = cmsCreateContext(nullptr, nullptr);
  if (!lcms.context) return ProfileOutcome::kNotUsable;
  cmsSetLogErrorHandlerTHR(lcms.context, IgnoreLcmsMessage);
  lcms.source = cmsOpenProfileFromMemTHR(lcms.context, profile,
                                         static_cast<cmsUInt32Number>(profileLength));
  if (!lcms.source || cmsGetColorSpace(lcms.source) != cmsSigRgbData)
    return ProfileOutcome::kNotUsable;
  // Device links, abstract and named-colour profiles describe no colour
  // space that pixels could be in.
  const cmsProfileClassSignature kind = cmsGetDeviceClass(lcms.source);
  if (kind != cmsSigInputClass && kind != cmsSigDisplayClass && kind != cmsSigOutputClass &&
      kind != cmsSigColorSpaceClass)
    return ProfileOutcome::kNotUsable;
  lcms.srgb = cmsCreate_sRGBProfileTHR(lcms.context);
  if (!lcms.srgb) return ProfileOutcome::kNotUsable;
  lcms.transform = cmsCreateTransformTHR(lcms.context, lcms.source, TYPE_RGB_8, lcms.srgb,
                                         TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  if (!lcms.transform) return ProfileOutcome::kNotUsable;
  if (MovesNothing(lcms.transform)) return ProfileOutcome::kAlreadySrgb;
  // In place (lcms allows it when both sides have the same layout), in
  // pieces that its 32-bit pixel count holds.
  constexpr size_t kPiece = size_t{1} << 24;
  for (size_t done = 0; done < pixelCount; done += kPiece) {
    const size_t count = pixelCount - done < kPiece ? pixelCount - done : kPiece;
    unsigned char* at = pixels + 3 * done;
    cmsDoTransform(lcms.transform, at, at, static_cast<cmsUInt32Number>(count));
  }
  return ProfileOutcome::kConverted;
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
