// Fuzz target: the colour profile conversion (imaging/colour_profile.h).
//
// The input is an ICC profile as a picture carries it (JPEG APP2, PNG iCCP,
// WebP ICCP, HEIF colr).  ConvertToSrgb converts a fixed set of pixels
// through it, as the sized images of such a picture are converted: it must
// neither crash, hang nor leak on any profile (Little CMS reads it), and it
// leaves the pixels untouched unless it reports them converted.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_workdir.h"
#include "imaging/colour_profile.h"

namespace {

// Every gray level's neighbourhood and the corners of the RGB cube, in few
// pixels: a black, white, saturated and mid-tone probe of the transform.
constexpr size_t kPixels = 64;

void FillPixels(unsigned char* pixels) {
  for (size_t i = 0; i < kPixels; ++i) {
    pixels[3 * i] = static_cast<unsigned char>((i * 4) & 0xFF);
    pixels[3 * i + 1] = static_cast<unsigned char>((i & 1) ? 255 - i * 4 : i * 4);
    pixels[3 * i + 2] = static_cast<unsigned char>((i & 2) ? 255 : 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char pixels[3 * kPixels];
  unsigned char before[3 * kPixels];
  FillPixels(pixels);
  std::memcpy(before, pixels, sizeof pixels);
  const ProfileOutcome outcome = ConvertToSrgb(data, size, pixels, kPixels);
  FUZZ_CHECK(outcome == ProfileOutcome::kConverted || outcome == ProfileOutcome::kAlreadySrgb ||
             outcome == ProfileOutcome::kNotUsable);
  if (outcome != ProfileOutcome::kConverted) FUZZ_CHECK(std::memcmp(before, pixels, sizeof pixels) == 0);
  return 0;
}
