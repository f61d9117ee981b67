/*
 * Builds synthetic camera raw files and short test videos. The raw path lays out a little-endian
 * TIFF in memory: entries are made by small helpers, WriteIfd places them and reports where each
 * value field landed, and offsets unknown until later are patched in through those positions
 * before WriteRawFile saves the buffer. The video path paints frames, sends them to an MPEG-4
 * encoder and has Drain pass the resulting packets to the container that libavformat picks. There
 * the order matters: stream settings go in before the header, and the encoder is flushed before
 * the trailer.
 */
#include "tools/media_gen.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/picture_gen.h"

namespace {

// A little-endian TIFF under construction: IFDs are laid out by the
// caller, entries written with their values in place or at an offset.
struct TiffWriter {
  // The file from its first byte on, so an index into this vector is also a TIFF file offset;
  // nothing may be inserted in front of what is already written.
  std::vector<unsigned char> bytes;

  void U16(uint32_t v) {
    bytes.push_back(static_cast<unsigned char>(v));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  // Overwrites four bytes already present and does not grow the buffer, so at + 4 must not exceed
  // its size.
  void PutU32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
};

// One IFD entry: tag, type, count, and either the value (4 bytes or less,
// left-justified) or data placed after the IFD.
struct Entry {
  uint16_t tag, type;
  // Counts values, not bytes: three shorts have a count of 3 but 6 bytes of data, and it is the
  // bytes that decide whether they fit in the entry.
  uint32_t count;
  std::vector<unsigned char> data;  // the value's bytes
};

Entry Short(uint16_t tag, std::vector<uint16_t> values) {
  Entry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
  for (uint16_t v : values) {
    e.data.push_back(static_cast<unsigned char>(v));
    e.data.push_back(static_cast<unsigned char>(v >> 8));
  }
  return e;
}
Entry Long(uint16_t tag, std::vector<uint32_t> values) {
  Entry e{tag, 4, static_cast<uint32_t>(values.size()), {}};
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) e.data.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return e;
}
Entry Bytes(uint16_t tag, std::vector<unsigned char> values) {
  return Entry{tag, 1, static_cast<uint32_t>(values.size()), std::move(values)};
}
// The terminating zero is part of the count, as TIFF asks of text: "Cam" has a count of 4 and
// still fits inside the entry.
Entry Ascii(uint16_t tag, const std::string& text) {
  Entry e{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
  e.data.assign(text.begin(), text.end());
  e.data.push_back(0);
  return e;
}

// Writes an IFD at the end of *w (entries sorted by tag by the caller),
// its out-of-line values after it, and returns the offsets of each
// entry's value field (for values patched later).
std::vector<size_t> WriteIfd(TiffWriter* w, const std::vector<Entry>& entries) {
  const size_t start = w->bytes.size();
  w->U16(static_cast<uint32_t>(entries.size()));
  std::vector<size_t> valueAt;
  // Where out-of-line values begin: after the 2-byte entry count, 12 bytes for each entry and the
  // 4-byte link to the next IFD. For 15 entries at offset 8 that is 8 + 2 + 180 + 4 = 194.
  size_t extra = start + 2 + entries.size() * 12 + 4;
  std::vector<unsigned char> tail;
  for (const Entry& e : entries) {
    w->U16(e.tag);
    w->U16(e.type);
    w->U32(e.count);
    // Recorded before the value is written, in the order of the entries, so valueAt[i] belongs to
    // entries[i]. For a value held out of line this is the position of its offset, not of its
    // data.
    valueAt.push_back(w->bytes.size());
    if (e.data.size() <= 4) {
      std::vector<unsigned char> value = e.data;
      value.resize(4, 0);
      w->bytes.insert(w->bytes.end(), value.begin(), value.end());
    } else {
      // The offset counts from the start of the file. If `extra` is 194 and the tail is empty, a
      // 6-byte value goes to 194 and the next one to 200.
      w->U32(static_cast<uint32_t>(extra + tail.size()));
      tail.insert(tail.end(), e.data.begin(), e.data.end());
      // TIFF wants values at even offsets. The padding byte is not included in the entry's count.
      if (tail.size() % 2) tail.push_back(0);
    }
  }
  w->U32(0);  // no next IFD
  w->bytes.insert(w->bytes.end(), tail.begin(), tail.end());
  return valueAt;
}

}  // namespace

std::vector<unsigned char> BuildRawFile(const RawFixture& fixture) {
  // Sides must be even so that the mosaic consists of whole 2 x 2 tiles. An empty result is the
  // only sign of failure, and WriteRawFile turns it into status 2.
  if (fixture.width < 2 || fixture.height < 2 || fixture.width > 4096 || fixture.height > 4096 ||
      fixture.width % 2 || fixture.height % 2 || fixture.orientation < 0 || fixture.orientation > 8)
    return {};
  std::vector<unsigned char> preview;
  if (fixture.preview) {
    PictureSpec picture;
    picture.width = fixture.previewWidth;
    picture.height = fixture.previewHeight;
    picture.mark = true;
    picture.seed = fixture.seed;
    if (WritePictureToMemory(&preview, picture) != 0) return {};
  }
  // The raw image: an RGGB mosaic of a smooth picture, 16 bits a sample.
  std::vector<unsigned char> raw;
  raw.reserve(size_t(fixture.width) * size_t(fixture.height) * 2);
  for (int y = 0; y < fixture.height; ++y)
    for (int x = 0; x < fixture.width; ++x) {
      // Gives the place in the 2 x 2 tile: an even row holds 0 and 1, an odd row 2 and 3. This has
      // to agree with the pattern {0, 1, 1, 2} in the raw entries, where both greens share the
      // number 1.
      const int channel = (y % 2) * 2 + (x % 2);  // 0 R, 1 and 2 G, 3 B
      // Red rises to the right, blue rises downwards and green stays level; the next line adds
      // 0..49 that depends on seed and position. With seed 1, x = 2 and y = 0: 3000 + 40 + 33 =
      // 3073, stored as the bytes 1 and 12.
      uint32_t v = channel == 0 ? 3000 + 20 * x : channel == 3 ? 1000 + 30 * y : 2000;
      v += (fixture.seed * 7u + unsigned(x * 13 + y * 17)) % 50;
      raw.push_back(static_cast<unsigned char>(v));
      raw.push_back(static_cast<unsigned char>(v >> 8));
    }

  TiffWriter w;
  w.bytes = {'I', 'I', 42, 0};
  // Offset of the first IFD, directly after this 8-byte header, so a WriteIfd call must be the
  // next thing that appends to w.
  w.U32(8);
  // Kept in ascending tag order, which TIFF requires and WriteIfd does not check. Each value here
  // takes 4 bytes or less, so nothing of this IFD goes out of line.
  const std::vector<Entry> rawEntries = {
      Long(254, {0}),
      Long(256, {uint32_t(fixture.width)}),
      Long(257, {uint32_t(fixture.height)}),
      Short(258, {16}),
      Short(259, {1}),
      Short(262, {32803}),
      Long(273, {0}),  // patched: the strip's offset
      Short(277, {1}),
      Long(278, {uint32_t(fixture.height)}),
      Long(279, {uint32_t(raw.size())}),
      Short(33421, {2, 2}),
      Bytes(33422, {0, 1, 1, 2}),
  };
  // Also built in ascending tag order, which is why the preview's entries are added in several
  // conditional steps between the camera's own instead of all at once.
  std::vector<Entry> first;
  if (fixture.preview) {
    first = {
        Long(254, {1}),
        Long(256, {uint32_t(fixture.previewWidth)}),
        Long(257, {uint32_t(fixture.previewHeight)}),
        Short(258, {8, 8, 8}),
        Short(259, {7}),
        Short(262, {6}),
    };
  }
  first.push_back(Ascii(271, fixture.make));
  first.push_back(Ascii(272, fixture.model));
  if (fixture.preview) first.push_back(Long(273, {0}));  // patched
  // An orientation of 0 leaves the tag out altogether.
  if (fixture.orientation > 0) first.push_back(Short(274, {uint16_t(fixture.orientation)}));
  if (fixture.preview) {
    first.push_back(Short(277, {3}));
    first.push_back(Long(278, {uint32_t(fixture.previewHeight)}));
    first.push_back(Long(279, {uint32_t(preview.size())}));
  }
  if (!fixture.dateTime.empty()) first.push_back(Ascii(306, fixture.dateTime));
  if (fixture.preview) first.push_back(Long(330, {0}));  // patched: the raw IFD
  first.push_back(Bytes(50706, {1, 4, 0, 0}));
  first.push_back(Ascii(50708, fixture.make + " " + fixture.model));
  if (!fixture.preview) {
    // The raw image is IFD0 itself: its entries join the camera's, in tag order.
    std::vector<Entry> merged = rawEntries;
    for (Entry& e : first) merged.push_back(std::move(e));
    // The two lists have no tag in common, so sorting by tag alone gives one definite order. The
    // strip's position has to be looked up afterwards, since its index depends on which optional
    // entries were added.
    std::sort(merged.begin(), merged.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const std::vector<size_t> at = WriteIfd(&w, merged);
    size_t strip = 0;
    for (size_t i = 0; i < merged.size(); ++i)
      if (merged[i].tag == 273) strip = at[i];
    // Patched just before the samples are appended, while the buffer's size is still the offset at
    // which they will start.
    w.PutU32At(strip, static_cast<uint32_t>(w.bytes.size()));
    w.bytes.insert(w.bytes.end(), raw.begin(), raw.end());
    return w.bytes;
  }
  const std::vector<size_t> firstAt = WriteIfd(&w, first);
  size_t previewStrip = 0, subIfd = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i].tag == 273) previewStrip = firstAt[i];
    if (first[i].tag == 330) subIfd = firstAt[i];
  }
  // An IFD has to begin at an even offset.
  if (w.bytes.size() % 2) w.bytes.push_back(0);
  w.PutU32At(subIfd, static_cast<uint32_t>(w.bytes.size()));
  const std::vector<size_t> rawAt = WriteIfd(&w, rawEntries);
  // Index 6 is the place of tag 273 in rawEntries; adding or removing an entry before it there
  // means changing this number.
  w.PutU32At(rawAt[6], static_cast<uint32_t>(w.bytes.size()));
  w.bytes.insert(w.bytes.end(), raw.begin(), raw.end());
  // The preview goes last, after the raw samples, although IFD0 describes it; the patched offset
  // is all that links the two.
  w.PutU32At(previewStrip, static_cast<uint32_t>(w.bytes.size()));
  w.bytes.insert(w.bytes.end(), preview.begin(), preview.end());
  return w.bytes;
}

// Returns 0 on success, 1 when the file cannot be opened or fully written, and 2 when the fixture
// gives no bytes, in which case no file is touched.
int WriteRawFile(const std::string& path, const RawFixture& fixture) {
  const std::vector<unsigned char> bytes = BuildRawFile(fixture);
  if (bytes.empty()) return 2;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that it runs even after a short write; its own failure counts too,
  // because buffered bytes may only reach the disk then.
  return std::fclose(file) == 0 && written ? 0 : 1;
}

namespace {

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

// Fills the frame (YUV 4:2:0) of time `seconds`: red on the left half; on
// the right blue before one second, yellow from one second on.
void PaintFrame(AVFrame* frame, double seconds) {
  struct Yuv { int y, u, v; };
  const Yuv red{81, 90, 240}, blue{41, 240, 110}, yellow{210, 16, 146};
  const Yuv right = seconds < 1.0 ? blue : yellow;
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x)
      frame->data[0][y * frame->linesize[0] + x] =
          static_cast<uint8_t>(x < frame->width / 2 ? red.y : right.y);
  // The chroma planes have half the width and height, so the middle of the picture is at width / 4
  // here: for 320 pixels the luma changes at column 160 and the chroma at column 80. Rows are
  // stepped by linesize, which may be larger than the width.
  for (int y = 0; y < frame->height / 2; ++y)
    for (int x = 0; x < frame->width / 2; ++x) {
      const Yuv& c = x < frame->width / 4 ? red : right;
      frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(c.u);
      frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(c.v);
    }
}

// Moves all packets the encoder has ready into the container. Returns 0 when it wants more input
// (EAGAIN) or is fully flushed (EOF), otherwise the negative libav error. The write call takes
// over the packet's data and leaves it blank, so one packet serves every round.
int Drain(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
  for (;;) {
    int code = avcodec_receive_packet(codec, packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return 0;
    if (code < 0) return code;
    // The muxer may replace the stream's time base when the header is written. At 25 frames a
    // second and a stream base of 1/12800, timestamp 1 becomes 512.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    code = av_interleaved_write_frame(format, packet);
    if (code < 0) return code;
  }
}

}  // namespace

// Returns 0 on success and 1 on failure. `why` must not be null, and it is set only on failure.
// The container follows from the extension of `path`.
int WriteVideoFile(const std::string& path, const VideoSpec& fixture, std::string* why) {
  AVFormatContext* format = nullptr;
  int code = avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str());
  if (code < 0 || !format) {
    *why = "no container for " + path + ": " + AvText(code);
    return 1;
  }
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  AVStream* stream = avformat_new_stream(format, nullptr);
  AVCodecContext* codec = encoder ? avcodec_alloc_context3(encoder) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  int result = 1;
  if (!encoder || !stream || !codec || !frame || !packet) {
    *why = "the encoder cannot be set up";
  } else {
    codec->width = fixture.width;
    codec->height = fixture.height;
    codec->time_base = AVRational{1, fixture.framesPerSecond};
    codec->framerate = AVRational{fixture.framesPerSecond, 1};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->gop_size = fixture.keyInterval;
    codec->max_b_frames = 0;
    codec->bit_rate = 400000;
    // Has to be set before avcodec_open2: such containers keep the codec headers in the file
    // header instead of in the packets.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    code = avcodec_open2(codec, encoder, nullptr);
    // Copied after opening, when the encoder has filled in its extradata. From here on a step runs
    // only while code is not negative, so the first error skips the rest and is the one reported.
    if (code >= 0) code = avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    if (code >= 0 && fixture.rotation != 0) {
      // Room for a 3 x 3 matrix of 32-bit integers. Like the creation time below, it has to be in
      // place before avformat_write_header.
      uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4);
      if (matrix) av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), fixture.rotation);
    }
    if (code >= 0 && !fixture.creationTime.empty())
      av_dict_set(&format->metadata, "creation_time", fixture.creationTime.c_str(), 0);
    if (code >= 0) code = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (code >= 0) code = avformat_write_header(format, nullptr);
    // av_frame_get_buffer sizes the planes from these three fields, so they must be set first.
    frame->format = codec->pix_fmt;
    frame->width = fixture.width;
    frame->height = fixture.height;
    if (code >= 0) code = av_frame_get_buffer(frame, 0);
    for (int i = 0; code >= 0 && i < fixture.frames; ++i) {
      // The encoder may still hold a reference to the previous picture's buffer; this gives the
      // frame a buffer of its own before it is painted over.
      code = av_frame_make_writable(frame);
      if (code < 0) break;
      PaintFrame(frame, static_cast<double>(i) / fixture.framesPerSecond);
      // Counted in units of the codec's time base, 1 / framesPerSecond, so the frame number itself
      // is the timestamp.
      frame->pts = i;
      code = avcodec_send_frame(codec, frame);
      if (code >= 0) code = Drain(codec, format, stream, packet);
    }
    // A null frame tells the encoder that the input has ended; the Drain that follows then
    // collects what it still held back.
    if (code >= 0) code = avcodec_send_frame(codec, nullptr);
    if (code >= 0) code = Drain(codec, format, stream, packet);
    if (code >= 0) code = av_write_trailer(format);
    if (code < 0)
      *why = AvText(code);
    else
      result = 0;
  }
  // Reached on success and failure alike. The file is closed while the context that holds its
  // handle still exists; the free calls accept pointers that were never filled, and the stream is
  // freed along with the format context.
  if (format && format->pb) avio_closep(&format->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  avformat_free_context(format);
  return result;
}
