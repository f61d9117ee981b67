/*
 * Makes a thumbnail in memory and, only if that succeeds, writes it to its file, folding both
 * results into a single 0 or 1.
 */
#include "imaging/thumbnail_test_util.h"

#include "imaging/thumbnail.h"

int MakeThumbnail(std::string_view picture, std::string_view thumbnail, int* width, int* height,
                  CapturedLog* messages) {
  return MakeThumbnail(picture, thumbnail, 0, width, height, messages);
}

int MakeThumbnail(std::string_view picture, std::string_view thumbnail, uint64_t outputLimit,
                  int* width, int* height, CapturedLog* messages) {
  // Both size pointers are checked here because they are dereferenced below without another test.
  if (picture.empty() || thumbnail.empty() || !width || !height) return 1;
  ThumbnailImage image;
  ThumbnailOptions onePass;
  onePass.secondPass = false;
  onePass.outputLimit = outputLimit;
  const int result = MakeThumbnailImage(picture, &image, onePass, messages);
  if (result == 0 && WriteThumbnailImage(thumbnail, image, nullptr, nullptr, messages) != 0) {
    // Not written: as far as the caller is concerned, never made.
    return 1;
  }
  // Tests the image rather than `result`, so a failure after decoding began still hands back the
  // size.
  if (image.sized) {
    *width = image.width;
    *height = image.height;
  }
  return result == 0 ? 0 : 1;
}
