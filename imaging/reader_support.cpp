#include "imaging/reader_support.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "imaging/exif_orientation.h"
#include "support/format_text.h"
#include "support/run_log.h"

void ReportPictureProblem(const PictureFile& file, std::string text) {
  AddLibraryMessage(file.messages, std::move(text));
}

bool ClaimFitsFile(const PictureFile& file, int width, int height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t bytes = file.length > 0 ? static_cast<uint64_t>(file.length) : 0;
  if (pixels / MostPixelsPerByte(file.format) <= bytes) return true;
  ReportPictureProblem(file, FormatText("Picture file too short for the %d x %d pixels it claims", width, height));
  return false;
}

bool NeedFitsLimit(const PictureFile& file, int width, int height, uint64_t need) {
  if (need <= kPictureMemoryLimit) return true;
  constexpr uint64_t kMiB = 1024 * 1024;
  ReportPictureProblem(file, FormatText("Picture of %d x %d pixels needs %d MiB to decode, more than %d MiB",
                                        width, height, static_cast<long long>((need + kMiB - 1) / kMiB),
                                        static_cast<long long>(kPictureMemoryLimit / kMiB)));
  return false;
}

bool ResizeBuffer(const PictureFile& file, std::vector<unsigned char>* buffer, size_t size, int width,
                  int height) {
  // The one place an allocation may fail with an exception: a picture that
  // passed the memory limit on a machine that has less.
  try {
    buffer->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    ReportPictureProblem(file, FormatText("Insufficient memory for a picture of %d x %d pixels", width, height));
    return false;
  } catch (const std::length_error&) {  // more than a vector can hold
    ReportPictureProblem(file, FormatText("Insufficient memory for a picture of %d x %d pixels", width, height));
    return false;
  }
}

int OrientationOfExif(const unsigned char* data, size_t length) {
  if (!data) return 0;
  if (length > kMostExifBytes) length = kMostExifBytes;
  if (IsExifBlock(data, length)) return ExifOrientation(data, length);
  // ExifOrientation reads an APP1 payload, which begins with the EXIF
  // identifier: a bare TIFF structure gets one in front of it.
  static const unsigned char kIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
  std::vector<unsigned char> block(sizeof kIdentifier + length);
  std::memcpy(block.data(), kIdentifier, sizeof kIdentifier);
  if (length > 0) std::memcpy(block.data() + sizeof kIdentifier, data, length);
  return ExifOrientation(block.data(), block.size());
}

void ComposeOverWhite(std::vector<unsigned char>* pixels, size_t count) {
  unsigned char* p = pixels->data();
  // Each pixel is written at or before where it was read, so one pass in
  // place does it.
  for (size_t i = 0; i < count; ++i) {
    unsigned char rgb[3];
    ComposePixel(p + 4 * i, rgb);
    std::memcpy(p + 3 * i, rgb, 3);
  }
  pixels->resize(count * 3);
}

bool TurnUpright(const PictureFile& file, DecodedPicture* picture, int orientation) {
  if (orientation < 2 || orientation > 8) return true;
  const size_t w = static_cast<size_t>(picture->width), h = static_cast<size_t>(picture->height);
  const bool swap = OrientationSwapsSides(orientation);
  const size_t uw = swap ? h : w, uh = swap ? w : h;
  std::vector<unsigned char> upright;
  if (!ResizeBuffer(file, &upright, w * h * 3, picture->width, picture->height)) return false;
  std::vector<const unsigned char*> rows(h);
  for (size_t y = 0; y < h; ++y) rows[y] = picture->rgb.data() + y * w * 3;
  for (size_t y = 0; y < uh; ++y)
    UprightRow(rows.data(), picture->width, picture->height, orientation, static_cast<int>(y),
               upright.data() + y * uw * 3);
  picture->rgb.swap(upright);
  picture->width = static_cast<int>(uw);
  picture->height = static_cast<int>(uh);
  if (swap) std::swap(picture->extentWidth, picture->extentHeight);
  return true;
}
