#include "fuzz/picture_checks.h"

#include <string>

#include "fuzz/fuzz_workdir.h"
#include "imaging/decoder_budget.h"
#include "imaging/picture_formats.h"
#include "support/platform.h"
#include "support/run_log.h"

// libheif 1.15 decodes the alpha plane of an AVIF picture with dav1d
// whatever decoder it is asked for (see imaging/picture_heif.cpp), and
// its dav1d plugin leaks the frame buffer (dav1d_data_create, 40 bytes)
// when dav1d refuses the data.  The leak is the library's; LeakSanitizer is
// told to pass over it, and over nothing else.
extern "C" const char* __lsan_default_suppressions() { return "leak:dav1d_data_create\n"; }

namespace {

void CheckOne(const char* name, const uint8_t* data, size_t size, int box) {
  WriteFuzzFile(name, data, size);
  const BaseFolder here;
  CapturedLog log;
  int width = -1, height = -1;
  const int sized = ReadPictureSize(here, name, &width, &height, &log);
  FUZZ_CHECK(sized == 0 || sized == 3);
  if (sized == 0) FUZZ_CHECK(width >= 1 && height >= 1);
  if (sized != 0) FUZZ_CHECK(width == -1 && height == -1);

  DecodedPicture picture;
  const int decoded = DecodePicture(here, name, box, &picture, &log);
  FUZZ_CHECK(decoded == 0 || decoded == 3);
  for (const CapturedLog::Entry& entry : log.entries) FUZZ_CHECK(entry.standardError && !entry.text.empty());
  FUZZ_CHECK(GetDecoderBudgetFigures(SharedDecoderBudget()).inUse == 0);
  if (decoded != 0) {
    FUZZ_CHECK(picture.rgb.empty() && picture.width == 0 && picture.icc.empty());
    return;
  }
  // A picture that decodes had a header that reads, with the same size.
  FUZZ_CHECK(sized == 0);
  FUZZ_CHECK(picture.fullWidth == width && picture.fullHeight == height);
  FUZZ_CHECK(picture.width >= 1 && picture.height >= 1);
  FUZZ_CHECK(picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3);
  if (picture.embeddedThumbnail) {
    const int longer = picture.width > picture.height ? picture.width : picture.height;
    FUZZ_CHECK(box > 0 && longer >= 2 * box);
    FUZZ_CHECK(picture.width <= width && picture.height <= height);
  } else if (picture.width != width || picture.height != height) {
    // Decoded reduced: a whole factor that leaves it at least twice the box,
    // the extent within the last pixel of each side.
    const int longer = picture.width > picture.height ? picture.width : picture.height;
    FUZZ_CHECK(box > 0 && longer >= 2 * box);
    FUZZ_CHECK(picture.width < width || picture.height < height);
    FUZZ_CHECK(picture.extentWidth > picture.width - 1 && picture.extentWidth <= picture.width);
    FUZZ_CHECK(picture.extentHeight > picture.height - 1 && picture.extentHeight <= picture.height);
  } else {
    FUZZ_CHECK(picture.extentWidth == width && picture.extentHeight == height);
  }
  // Within the bound of the format its bytes show, and the memory limit.
  const PictureFormat format = PictureFormatOfBytes(data, size);
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  FUZZ_CHECK(pixels / MostPixelsPerByte(format) <= size);
  FUZZ_CHECK(PictureMemoryNeed(format, static_cast<uint64_t>(picture.width) * picture.height, size, false) <=
             kPictureMemoryLimit);
}

}  // namespace

void CheckPictureDecoding(const char* name, const uint8_t* data, size_t size, int box) {
  CheckOne(name, data, size, 0);
  if (box > 0) CheckOne(name, data, size, box);
  CheckOne(name, data, size / 2, box);
}
