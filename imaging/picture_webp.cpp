// The WebP reader of picture_formats.h, through libwebp and libwebpdemux.
//
// The demuxer needs the file in memory.  The header is read first from the
// file's first kHeaderBytes (a VP8X chunk, or a simple file's frame header,
// comes first), so the picture is measured against the limits and its
// memory reserved before the file is read whole.  The first frame is
// decoded, of a still picture or an animation alike, and placed on the
// canvas over white.
#include <algorithm>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/decoder_budget.h"
#include "imaging/exif_orientation.h"
#include "imaging/picture_readers.h"
#include "imaging/reader_support.h"
#include "support/format_text.h"

namespace {

// The bytes read to find the canvas size.
constexpr size_t kHeaderBytes = 64 * 1024;

// What the header says.
struct WebpHeader {
  int width = 0, height = 0;  // the canvas, as stored
  uint32_t flags = 0;         // the VP8X feature flags (0 for a simple file)
  // From libwebp's look at the first bytes (WebPGetFeatures): the picture
  // is lossy (VP8), and has alpha.  Both false when it cannot tell.
  bool lossy = false, alpha = false;
};

// What libwebp's lossy decoder keeps besides the scaled picture, for each
// column of the full picture: a few rows of macroblocks of Y, U and V with
// the filter's margin, and its scaler's rows.  Measured about 40 bytes a
// column (bench/format_decode_bench); counted with a margin.
constexpr uint64_t kScaledWorkPerColumn = 96;

// RIFF sizes are little-endian.
uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
  }
  return "unknown error";
}

// Reads the first bytes of the file and the canvas size and flags from
// them.  False, reported, when they are not a WebP header.
bool ReadWebpHeader(const PictureFile& file, WebpHeader* header) {
  size_t size = file.length < static_cast<int64_t>(kHeaderBytes) ? static_cast<size_t>(file.length) : kHeaderBytes;
  std::vector<unsigned char> head(size);
  if (std::fseek(file.file, 0, SEEK_SET) != 0 || std::fread(head.data(), 1, size, file.file) != size) {
    ReportPictureProblem(file, "WebP file cannot be read");
    return false;
  }
  WebPData data = {head.data(), head.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
  WebPDemuxer* demuxer = WebPDemuxPartial(&data, &state);
  const bool ok = demuxer && state >= WEBP_DEMUX_PARSED_HEADER;
  if (ok) {
    header->width = static_cast<int>(WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH));
    header->height = static_cast<int>(WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT));
    header->flags = WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS);
  }
  WebPDemuxDelete(demuxer);
  if (!ok || header->width < 1 || header->height < 1) {
    ReportPictureProblem(file, "WebP header damaged or cut short");
    return false;
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(head.data(), head.size(), &features) == VP8_STATUS_OK) {
    header->lossy = features.format == 1;
    header->alpha = features.has_alpha != 0;
  }
  return true;
}

// The EXIF orientation of a file whose flags announce EXIF: the first EXIF
// chunk at the top level, found by walking the chunk headers (without
// reading the pictures between them), and the first kMostExifBytes of its
// payload.  0 when there is none or it cannot be read.
int OrientationInFile(const PictureFile& file) {
  unsigned char riff[12];
  if (std::fseek(file.file, 0, SEEK_SET) != 0 || std::fread(riff, 1, sizeof riff, file.file) != sizeof riff)
    return 0;
  int64_t end = 8 + static_cast<int64_t>(LittleEndian32(riff + 4));
  if (end > file.length) end = file.length;
  // Every step moves at least a chunk header on, so the walk ends.
  for (int64_t at = 12; at + 8 <= end;) {
    unsigned char chunk[8];
    if (std::fseek(file.file, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(chunk, 1, sizeof chunk, file.file) != sizeof chunk)
      return 0;
    const uint32_t size = LittleEndian32(chunk + 4);
    const int64_t payload = at + 8;
    if (std::memcmp(chunk, "EXIF", 4) == 0) {
      int64_t length = size;
      if (length > end - payload) length = end - payload;
      if (length > static_cast<int64_t>(kMostExifBytes)) length = kMostExifBytes;
      std::vector<unsigned char> exif(static_cast<size_t>(length));
      if (std::fread(exif.data(), 1, exif.size(), file.file) != exif.size()) return 0;
      return OrientationOfExif(exif.data(), exif.size());
    }
    at = payload + size + (size & 1);
  }
  return 0;
}

// Decodes the first frame of the demuxed file onto the canvas (RGB over
// white) in *picture.  False, reported, on any failure.
bool DecodeFirstFrame(const PictureFile& file, const WebPDemuxer* demuxer, const WebpHeader& header,
                      int reduce, DecodedPicture* picture) {
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demuxer, 1, &frame)) {
    ReportPictureProblem(file, "WebP file holds no frame");
    return false;
  }
  const int w = header.width, h = header.height;
  bool ok = true;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    ReportPictureProblem(file, "WebP decoder of another version");
    ok = false;
  }
  VP8StatusCode status = VP8_STATUS_OK;
  if (ok) status = WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input);
  // The frame must lie inside the canvas, at the size its bitstream has.
  if (ok && (status != VP8_STATUS_OK || config.input.width != frame.width ||
             config.input.height != frame.height || frame.x_offset < 0 || frame.y_offset < 0 ||
             frame.width < 1 || frame.height < 1 || frame.x_offset > w - frame.width ||
             frame.y_offset > h - frame.height)) {
    ReportPictureProblem(file, FormatText("WebP frame does not fit its canvas (%s)",
                                          StatusText(status == VP8_STATUS_OK ? VP8_STATUS_BITSTREAM_ERROR : status)));
    ok = false;
  }
  const bool wholeCanvas = frame.x_offset == 0 && frame.y_offset == 0 && frame.width == w && frame.height == h;
  const bool alpha = config.input.has_alpha != 0;
  // A lossy frame that is the canvas is scaled down by libwebp as it is
  // decoded, when asked to be.
  const bool scaled = ok && reduce > 1 && wholeCanvas && config.input.format == 1;
  // The memory was reserved for the scaled picture: a frame that its head
  // showed as lossy but is not is a damaged file.
  if (ok && reduce > 1 && !scaled) {
    ReportPictureProblem(file, "WebP frame is not the lossy picture its header showed");
    ok = false;
  }
  const int outWidth = scaled ? (w + reduce - 1) / reduce : frame.width;
  const int outHeight = scaled ? (h + reduce - 1) / reduce : frame.height;
  // A frame that is the canvas is decoded where the picture goes: RGB, or
  // RGBA composed in place.  Any other is decoded as RGBA and placed.
  std::vector<unsigned char> frameRgba;
  std::vector<unsigned char>* target = &picture->rgb;
  const size_t canvasPixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t framePixels = static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight);
  const int channels = wholeCanvas && !alpha ? 3 : 4;
  if (ok && !wholeCanvas) target = &frameRgba;
  if (ok) ok = ResizeBuffer(file, target, framePixels * channels, w, h);
  if (ok) {
    config.output.colorspace = channels == 3 ? MODE_RGB : MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = target->data();
    config.output.u.RGBA.stride = outWidth * channels;
    config.output.u.RGBA.size = target->size();
    config.options.use_threads = 0;
    if (scaled) {
      config.options.use_scaling = 1;
      config.options.scaled_width = outWidth;
      config.options.scaled_height = outHeight;
    }
    status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
      ReportPictureProblem(file, FormatText("WebP decoding failed: %s", StatusText(status)));
      ok = false;
    }
  }
  WebPDemuxReleaseIterator(&frame);
  if (!ok) return false;
  if (wholeCanvas) {
    if (channels == 4) ComposeOverWhite(&picture->rgb, framePixels);
    picture->width = outWidth;
    picture->height = outHeight;
    return true;
  } else {
    // The canvas starts transparent: white, with the frame composed on it.
    if (!ResizeBuffer(file, &picture->rgb, canvasPixels * 3, w, h)) return false;
    std::memset(picture->rgb.data(), 255, picture->rgb.size());
    for (int y = 0; y < frame.height; ++y) {
      const unsigned char* in = frameRgba.data() + static_cast<size_t>(y) * frame.width * 4;
      unsigned char* out =
          picture->rgb.data() + (static_cast<size_t>(y + frame.y_offset) * w + frame.x_offset) * 3;
      for (int x = 0; x < frame.width; ++x) ComposePixel(in + 4 * x, out + 3 * x);
    }
  }
  picture->width = w;
  picture->height = h;
  return true;
}

}  // namespace

int ReadWebpSize(const PictureFile& file, int* width, int* height) {
  WebpHeader header;
  if (!ReadWebpHeader(file, &header) || !ClaimFitsFile(file, header.width, header.height)) return 3;
  const int orientation = (header.flags & EXIF_FLAG) ? OrientationInFile(file) : 0;
  const bool swap = OrientationSwapsSides(orientation);
  *width = swap ? header.height : header.width;
  *height = swap ? header.width : header.height;
  return 0;
}

int DecodeWebp(const PictureFile& file, int box, DecodedPicture* picture) {
  WebpHeader header;
  if (!ReadWebpHeader(file, &header)) return 3;
  const int w = header.width, h = header.height;
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // Whether the picture will be turned is known once the EXIF chunk, near
  // the end, is read: it is counted when the flags announce one.
  const bool turned = (header.flags & EXIF_FLAG) != 0;
  // A lossy still picture at least four times the box on its longer side
  // is decoded by libwebp's scaler at 1/reduce of its size, at least twice
  // the box, as picture_png.cpp reduces: the decoder then keeps a few rows
  // of macroblocks (and, with alpha, the whole alpha plane) and the scaled
  // picture.
  int reduce = 1;
  if (box > 0 && (header.flags & ANIMATION_FLAG) == 0 && header.lossy) {
    reduce = std::max(w, h) / (2 * box);
    if (reduce < 2) reduce = 1;
  }
  uint64_t need = PictureMemoryNeed(file.format, pixels, static_cast<uint64_t>(file.length), turned);
  if (reduce > 1) {
    const uint64_t reduced = static_cast<uint64_t>((w + reduce - 1) / reduce) * ((h + reduce - 1) / reduce);
    need = PictureMemoryNeed(file.format, reduced, static_cast<uint64_t>(file.length), turned) +
           static_cast<uint64_t>(w) * kScaledWorkPerColumn + (header.alpha ? pixels : 0);
  }
  if (!ClaimFitsFile(file, w, h) || !NeedFitsLimit(file, w, h, need)) return 3;

  DecoderBudget* budget = SharedDecoderBudget();
  const uint64_t reserved = ReserveDecoderMemory(budget, need);
  std::vector<unsigned char> bytes;
  bool ok = ResizeBuffer(file, &bytes, static_cast<size_t>(file.length), w, h);
  if (ok && (std::fseek(file.file, 0, SEEK_SET) != 0 ||
             std::fread(bytes.data(), 1, bytes.size(), file.file) != bytes.size())) {
    ReportPictureProblem(file, "WebP file cannot be read");
    ok = false;
  }
  WebPDemuxer* demuxer = nullptr;
  if (ok) {
    WebPData data = {bytes.data(), bytes.size()};
    demuxer = WebPDemux(&data);
    // The whole file demuxed must show the canvas its head showed.
    if (!demuxer || WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH) != static_cast<uint32_t>(w) ||
        WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT) != static_cast<uint32_t>(h)) {
      ReportPictureProblem(file, "WebP file damaged or cut short");
      ok = false;
    }
  }
  if (ok) ok = DecodeFirstFrame(file, demuxer, header, reduce, picture);
  int orientation = 0;
  if (ok) {
    WebPChunkIterator chunk;
    if ((header.flags & EXIF_FLAG) && WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) {
      orientation = OrientationOfExif(chunk.chunk.bytes, chunk.chunk.size);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (WebPDemuxGetChunk(demuxer, "ICCP", 1, &chunk)) {
      picture->icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
  }
  WebPDemuxDelete(demuxer);
  bytes = std::vector<unsigned char>();
  if (ok) ok = TurnUpright(file, picture, orientation);
  ReleaseDecoderMemory(budget, reserved);
  if (!ok) return 3;
  const bool swap = OrientationSwapsSides(orientation);
  picture->fullWidth = swap ? h : w;
  picture->fullHeight = swap ? w : h;
  return 0;
}
