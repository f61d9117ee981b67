// The readers of the media helper (mosaix-media): raw photographs through
// LibRaw, videos through FFmpeg's libraries.  Linked into the helper alone.
//
// Each reader works in two steps, as the protocol does (media_protocol.h):
// Open* reads the file's headers and says what the decode will give and
// need; Decode* then decodes.  Both return 0 on success; on failure 1, with
// *reason saying why in the library's words where it gives them.  A source
// is released by its destructor, whatever step it reached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/media_kind.h"
#include "media/media_protocol.h"

struct RawSource;
struct RawSourceDeleter {
  void operator()(RawSource* source) const;
};
using RawSourcePtr = std::unique_ptr<RawSource, RawSourceDeleter>;

// A raw photograph: its embedded preview when it has one (a JPEG preview
// decoded by libjpeg, scaled down by whole eighths while its longer side
// stays at least `box`; a bitmap preview as it is), else a half-size
// decode of the raw data.  The orientation is the raw file's own
// (LibRaw's sizes.flip), never the preview's EXIF; fullWidth x fullHeight
// is the recorded picture, upright.
// With `sizeOnly` the preview is not read (nothing is to be decoded), and
// the decode is declared at the recorded size as stored.
int OpenRaw(const std::string& path, uint32_t box, bool sizeOnly, RawSourcePtr* source,
            MediaDeclared* declared, std::string* reason);
int DecodeRaw(RawSource* source, MediaPixels* pixels, std::string* reason);

struct VideoSource;
struct VideoSourceDeleter {
  void operator()(VideoSource* source) const;
};
using VideoSourcePtr = std::unique_ptr<VideoSource, VideoSourceDeleter>;

// Frames of more than this many pixels on a side are refused: a video's
// file size says nothing of its frames.
constexpr int kMostVideoSide = 8192;

// A video's poster frame: the first key frame at or after one second, or
// else the first frame, scaled by libswscale straight to fit `box` (0: its
// own size).  The orientation comes from the stream's display matrix; the
// date taken from the container's creation_time (UTC) in local time; the
// duration from the container.
int OpenVideo(const std::string& path, uint32_t box, VideoSourcePtr* source,
              MediaDeclared* declared, std::string* reason);
int DecodeVideo(VideoSource* source, MediaPixels* pixels, std::string* reason);

// The size of width x height fitted in a box x box square (longer side
// `box`, the other in proportion, at least 1); a picture that fits, or a
// box of 0, keeps its size.
void FitMediaInBox(uint32_t width, uint32_t height, uint32_t box, uint32_t* outWidth,
                   uint32_t* outHeight);

// Local time of a moment, as "YYYY-MM-DD HH:MM"; empty for 0.
std::string LocalTakenText(int64_t secondsSinceEpoch);
