// What reading raw photographs and videos in a helper process costs: the
// helper's start-up, and per file the round trips of a size read and a
// decode, beside the same preview decoded in this process by libjpeg.
// Figures, never a pass/fail test.
//   media_round_trip HELPER [COUNT]
// HELPER is the mosaix-media program to run; COUNT (default 50) the files
// of each kind.  Works in a fresh folder under /tmp, removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/picture_formats.h"
#include "imaging/thumbnail.h"
#include "media/media_decoder.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tools/media_gen.h"
#include "tools/picture_gen.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: media_round_trip HELPER [COUNT]\n");
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 50;
  SetMediaHelperPath(argv[1]);
  const std::string folder = std::filesystem::temp_directory_path() /
                             ("media_round_trip." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const BaseFolder base{folder};

  RawFixture raw;
  raw.width = 1024;
  raw.height = 682;
  raw.previewWidth = 1620;
  raw.previewHeight = 1080;
  if (WriteRawFile(folder + "/photo.dng", raw) != 0) return 1;
  PictureSpec jpeg;
  jpeg.width = 1620;
  jpeg.height = 1080;
  if (WritePicture(folder + "/photo.jpg", jpeg) != 0) return 1;
  VideoSpec video;
  video.width = 1280;
  video.height = 720;
  video.frames = 30;
  std::string why;
  if (WriteVideoFile(folder + "/clip.mp4", video, &why) != 0) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }

  // Start-up: a helper started for each of `count` files, ended after it.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    CapturedLog log;
    int width = 0, height = 0;
    if (ReadMediaSize(base, "photo.dng", &width, &height, nullptr, &log) != 0) return 1;
    EndMediaHelpers();
  }
  const double startAndSize = Seconds(start) / count;

  // Round trips on one running helper.
  CapturedLog log;
  int width = 0, height = 0;
  ReadMediaSize(base, "photo.dng", &width, &height, nullptr, &log);  // starts it
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) ReadMediaSize(base, "photo.dng", &width, &height, nullptr, &log);
  const double sizeTrip = Seconds(start) / count;

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    DecodedPicture picture;
    if (DecodeMedia(base, "photo.dng", 256, &picture, &log) != 0) return 1;
  }
  const double rawDecode = Seconds(start) / count;

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    DecodedPicture picture;
    if (DecodeMedia(base, "clip.mp4", 256, &picture, &log) != 0) return 1;
  }
  const double videoDecode = Seconds(start) / count;

  // The same preview as a JPEG file decoded here, to 256 pixels.
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::vector<SizedTarget> targets(1);
    targets[0].box = 256;
    std::vector<SizedImage> images;
    if (MakeSizedImages(base, "photo.jpg", targets, &images, true, &log) != 0) return 1;
  }
  const double jpegHere = Seconds(start) / count;
  EndMediaHelpers();
  std::filesystem::remove_all(folder);

  std::printf("media helper, %d files of each kind (ms a file)\n", count);
  std::printf("  helper started, one size read, helper ended  %8.2f\n", startAndSize * 1000);
  std::printf("  size read on a running helper (round trip)   %8.2f\n", sizeTrip * 1000);
  std::printf("  raw preview 1620x1080 decoded to 256 (helper) %7.2f\n", rawDecode * 1000);
  std::printf("  same JPEG to a 256 thumbnail, in process     %8.2f\n", jpegHere * 1000);
  std::printf("  video 1280x720 poster decoded to 256 (helper) %7.2f\n", videoDecode * 1000);
  return 0;
}
