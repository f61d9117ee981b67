// Fuzz target: ReadJpegSize and the thumbnail maker on arbitrary bytes.
//
// The input is a whole picture file, written to in.jpg in the private
// directory.  It goes through what the walk does with a picture: its size
// and EXIF orientation from the header, its EXIF date taken (its own reader
// of the markers and of the EXIF block), the thumbnail made in memory with
// its second pass (MakeThumbnailImage), and the thumbnail written
// (WriteThumbnailImage at thumbs/in.jpg); then the sized images of the
// picture (MakeSizedImages: a box thumbnail with a mark, and a smaller one).
// The decoder's memory cap is the one the thumbnail maker sets.
//
// Held to: a thumbnail that was made is no larger than the picture as it is
// shown (upright) and reads back with the size reported; no temporary file
// is ever left behind.  Sized images that were made have the size FitInBox
// gives the picture as shown, and read back with that size and their mark;
// when they were not, none is left.  For pictures of up to
// kMaxComparedPixels, the promises between the ways of making a thumbnail
// are checked too: the image in memory is byte for byte what
// MakeThumbnail(picture, t) and, when the first thumbnail is still above 128
// pixels, MakeThumbnail(t, t) leave in t, and the same as the image made
// without the progressive scan filter.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_workdir.h"
#include "imaging/exif_orientation.h"
#include "imaging/thumbnail.h"
#include "imaging/thumbnail_test_util.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

// Larger pictures are made once only: three makings of a picture whose
// header claims hundreds of megapixels would outlast the time limit.
constexpr int64_t kMaxComparedPixels = 4 << 20;

// The thumbnail directory holds exactly these names.
void CheckThumbnailDirectory(const std::vector<std::string>& expected) {
  const std::vector<std::string> names = ListFolder("thumbs");
  FUZZ_CHECK(names == expected);
}

std::vector<unsigned char> FileBytes(const char* name) {
  std::vector<unsigned char> bytes;
  std::FILE* f = OpenForReading(name);
  FUZZ_CHECK(f != nullptr);
  unsigned char piece[64 * 1024];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + got);
  std::fclose(f);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScope scope;
  static bool made = false;
  if (!made) {
    FUZZ_CHECK(MakeDirectory("thumbs") >= 0);
    made = true;
  }
  DeleteFile("thumbs\\in.jpg");
  DeleteFile("thumbs\\two.jpg");
  DeleteFile("sized.jpg");
  WriteFuzzFile("in.jpg", data, size);

  // The picture's size, as the walk takes it.
  int width = -1, height = -1, orientation = -1;
  const int sized = ReadJpegSize("in.jpg", &width, &height, &orientation);
  FUZZ_CHECK(sized == 0 || sized == 3);
  if (sized != 0) {
    FUZZ_CHECK(width == -1 && height == -1 && orientation == -1);
  } else {
    FUZZ_CHECK(width >= 1 && height >= 1);
    FUZZ_CHECK(orientation >= 1 && orientation <= 8);
    // The size as viewers show the picture.
    if (orientation >= 5) std::swap(width, height);
  }

  // The date taken: "YYYY-MM-DD HH:MM" or nothing.
  const std::string taken = ReadPictureTaken(BaseFolder(), "in.jpg");
  if (!taken.empty()) {
    FUZZ_CHECK(taken.size() == 16 && taken[4] == '-' && taken[7] == '-' && taken[10] == ' ' &&
               taken[13] == ':');
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
      FUZZ_CHECK(taken[i] >= '0' && taken[i] <= '9');
  }

  // The thumbnail, as the walk makes and writes it.
  ThumbnailImage image;
  const int result = MakeThumbnailImage("in.jpg", &image);
  FUZZ_CHECK(result == 0 || result == 1);
  if (result == 0) FUZZ_CHECK(!image.jpeg.empty() && image.sized);
  if (!image.jpeg.empty()) {
    // A picture the decoder accepted also had a readable header.
    FUZZ_CHECK(sized == 0 && image.sized);
    FUZZ_CHECK(image.width >= 1 && image.height >= 1);
    FUZZ_CHECK(image.width <= width && image.height <= height);
    FUZZ_CHECK(WriteThumbnailImage("thumbs\\in.jpg", image) == 0);
    int readWidth = -1, readHeight = -1;
    // Our own thumbnail must always be readable, at the size reported.
    FUZZ_CHECK(ReadJpegSize("thumbs\\in.jpg", &readWidth, &readHeight) == 0);
    FUZZ_CHECK(readWidth == image.width && readHeight == image.height);
    CheckThumbnailDirectory({"in.jpg"});
  } else {
    CheckThumbnailDirectory({});
  }

  // The sized images, from one decode.
  const std::vector<SizedTarget> targets = {{96, 82, "fuzz mark"}, {40, 85, ""}};
  std::vector<SizedImage> images;
  CapturedLog messages;
  const int sizedResult =
      MakeSizedImages(BaseFolder{}, "in.jpg", targets, &images, true, &messages);
  FUZZ_CHECK(sizedResult == 0 || sizedResult == 1);
  FUZZ_CHECK(images.size() == targets.size());
  for (size_t i = 0; i < images.size(); ++i) {
    FUZZ_CHECK(images[i].jpeg.empty() == (sizedResult != 0));
    if (sizedResult != 0) continue;
    FUZZ_CHECK(sized == 0);
    int fitWidth = 0, fitHeight = 0;
    FitInBox(width, height, targets[i].box, &fitWidth, &fitHeight);
    FUZZ_CHECK(images[i].width == fitWidth && images[i].height == fitHeight);
    const std::vector<unsigned char>& jpeg = images[i].jpeg;
    WriteFuzzFile("sized.jpg", jpeg.data(), jpeg.size());
    int readWidth = -1, readHeight = -1;
    std::string mark;
    FUZZ_CHECK(ReadJpegMark(BaseFolder{}, "sized.jpg", &readWidth, &readHeight, &mark,
                            &messages) == 0);
    FUZZ_CHECK(readWidth == fitWidth && readHeight == fitHeight);
    FUZZ_CHECK(mark == targets[i].mark);
  }

  if (sized != 0 || static_cast<int64_t>(width) * height > kMaxComparedPixels) return 0;

  // The same thumbnail through the files: MakeThumbnail and its second pass.
  int fileWidth = -1, fileHeight = -1;
  int fileResult = MakeThumbnail("in.jpg", "thumbs\\two.jpg", &fileWidth, &fileHeight);
  FUZZ_CHECK(fileResult == 0 || fileResult == 1);
  const bool firstWritten = fileResult == 0;
  if (fileResult == 0 && ChooseScale(fileWidth, fileHeight) != 1)
    fileResult = MakeThumbnail("thumbs\\two.jpg", "thumbs\\two.jpg", &fileWidth, &fileHeight);
  // A failed second pass leaves the first thumbnail as it was.
  std::vector<std::string> names;
  if (!image.jpeg.empty()) names.push_back("in.jpg");
  if (firstWritten) names.push_back("two.jpg");
  CheckThumbnailDirectory(names);
  FUZZ_CHECK((fileResult == 0) == (result == 0));
  if (result == 0) {
    FUZZ_CHECK(fileWidth == image.width && fileHeight == image.height);
    FUZZ_CHECK(FileBytes("thumbs\\two.jpg") == image.jpeg);
  }

  // And without the scan filter: the same bytes.
  ThumbnailOptions unfiltered;
  unfiltered.scanFilter = false;
  ThumbnailImage plain;
  const int plainResult = MakeThumbnailImage("in.jpg", &plain, unfiltered);
  FUZZ_CHECK(plainResult == result);
  FUZZ_CHECK(plain.jpeg == image.jpeg);
  FUZZ_CHECK(!plain.scanFilter);
  return 0;
}
