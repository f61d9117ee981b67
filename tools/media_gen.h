// Generator of raw photographs and videos for the tests of the media
// helper, made at test time so that no such file lives in the repository.
//
// Raw photographs are DNG files written by a small TIFF writer: IFD0 holds
// the camera's facts and, unless left out, an embedded JPEG preview (made
// by picture_gen, with its red corner mark), and points through SubIFDs to
// the raw image, a 16-bit RGGB colour filter array.  Videos are encoded
// through libavcodec (MPEG-4 part 2) into the container the file's
// extension names (mp4, mov, mkv, avi); their frames are red on the left
// half and, on the right, blue before one second and yellow from one second
// on, so a test can tell which frame a reader took and how it was turned.
#pragma once

#include <string>
#include <vector>

struct RawFixture {
  int width = 96, height = 64;     // the raw image, even sides from 2 to 4096
  bool preview = true;             // an embedded JPEG preview in IFD0
  int previewWidth = 96, previewHeight = 64;
  int orientation = 1;             // TIFF Orientation of IFD0, 1..8 (0: none)
  std::string make = "Vistarelle", model = "Test Camera";
  std::string dateTime = "2024:07:14 18:30:05";  // DateTime of IFD0; empty: none
  unsigned seed = 1;
};

// The DNG file's bytes.  Empty when the spec is out of range.
std::vector<unsigned char> BuildRawFile(const RawFixture& spec);
// Writes it at `path`.  0 written; 1 the file could not be written; 2 the
// spec is out of range.
int WriteRawFile(const std::string& path, const RawFixture& spec);

struct VideoSpec {
  int width = 64, height = 48;  // even sides from 16 to 4096
  int framesPerSecond = 10;
  int frames = 30;
  int keyInterval = 5;          // a key frame every this many frames
  int rotation = 0;             // display rotation, clockwise: 0, 90, 180 or 270
  std::string creationTime;     // the container's creation_time, as FFmpeg takes it; empty: none
};

// Encodes the video at `path`, its container by the extension.  0 written;
// 1 failed, with *why.
int WriteVideoFile(const std::string& path, const VideoSpec& spec, std::string* why);
