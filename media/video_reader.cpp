// Videos through FFmpeg's libraries, in the media helper.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <ctime>

#include "media/helper_readers.h"

// Holds the demuxer and decoder open from OpenVideo, which fills it, to DecodeVideo, which reads
// packets forward and does not rewind: a second decode would not start at the beginning. `stream`
// indexes format->streams and is -1 until one is chosen.
struct VideoSource {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  int stream = -1;
  uint32_t width = 0, height = 0;  // of the frame the decode gives
};

// Both FFmpeg calls accept a pointer that is still null, so a source given up halfway through
// OpenVideo is released the same way as a finished one.
void VideoSourceDeleter::operator()(VideoSource* source) const {
  avcodec_free_context(&source->codec);
  avformat_close_input(&source->format);
  delete source;
}

namespace {

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

// The orientation that turns the stored frames as the display matrix
// shows them: its rotation (av_display_rotation_get gives it counter-
// clockwise) to the nearest quarter turn, and a mirror when the matrix
// has one.
uint32_t OrientationOfMatrix(const int32_t* matrix) {
  const double counter = av_display_rotation_get(matrix);
  // A matrix with a zero scale on an axis has no angle and gives NaN, which lround could not turn
  // into a usable number; such frames count as upright.
  if (std::isnan(counter)) return 1;
  // The remainder keeps the sign in C++, hence the correction below. A counter-clockwise angle of
  // 90 gives -1, then 3, and without a mirror orientation 8; an angle of -90 gives 1 and
  // orientation 6.
  long quarter = std::lround(-counter / 90.0) % 4;  // clockwise quarter turns
  if (quarter < 0) quarter += 4;
  // A negative determinant of the 2x2 part: the picture is mirrored too.
  const bool mirrored = static_cast<int64_t>(matrix[0]) * matrix[4] -
                            static_cast<int64_t>(matrix[1]) * matrix[3] < 0;
  static const uint32_t kTurned[4] = {1, 6, 3, 8};
  static const uint32_t kMirrored[4] = {2, 7, 4, 5};
  return mirrored ? kMirrored[quarter] : kTurned[quarter];
}

// creation_time as FFmpeg's demuxers write it ("2024-07-14T18:30:00.000000Z",
// UTC), as seconds since the epoch; 0 when it is missing or not so.
int64_t CreationSeconds(AVDictionary* metadata) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, "creation_time", nullptr, 0);
  if (!entry || !entry->value) return 0;
  std::tm utc{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The date and time may be joined by a T or a blank. Whatever follows the seconds, such as
  // ".000000Z", is left unread.
  if (std::sscanf(entry->value, "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6 &&
      std::sscanf(entry->value, "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return 0;
  // Cameras without a clock write the container's epoch, 1904 or 1970.
  if (year < 1980 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return 0;
  // tm counts years from 1900 and months from 0, so July 2024 is stored as 124 and 6.
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm takes the fields as UTC whatever the local zone is; mktime would shift them. A day past
  // the end of a short month rolls over: 31 April becomes 1 May.
  return static_cast<int64_t>(timegm(&utc));
}

}  // namespace

// Each failure returns 1 with *reason set, and `own` closes whatever was opened by then. *declared
// and *source are written only after the last check has passed, so a failed call leaves both as
// they were.
int OpenVideo(const std::string& path, uint32_t box, VideoSourcePtr* source,
              MediaDeclared* declared, std::string* reason) {
  VideoSourcePtr own(new VideoSource);
  AVDictionary* options = nullptr;
  // Files only: a playlist must not lead the demuxer elsewhere.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int code = avformat_open_input(&own->format, path.c_str(), nullptr, &options);
  // The open call leaves the options it did not use in the dictionary, so it is freed before the
  // result is looked at, on success and failure alike.
  av_dict_free(&options);
  if (code < 0) {
    *reason = "Video file cannot be read: " + AvText(code);
    return 1;
  }
  // Some containers give frame sizes only inside the packets, so a few are read ahead here. FFmpeg
  // keeps them, and av_read_frame hands them out later.
  code = avformat_find_stream_info(own->format, nullptr);
  if (code < 0) {
    *reason = "Video file cannot be read: " + AvText(code);
    return 1;
  }
  const AVCodec* decoder = nullptr;
  own->stream = av_find_best_stream(own->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (own->stream < 0 || !decoder) {
    *reason = own->stream < 0 ? "Video file holds no video stream"
                              : "Video file's stream has no decoder here";
    return 1;
  }
  AVStream* stream = own->format->streams[own->stream];
  const AVCodecParameters* parameters = stream->codecpar;
  // The code below relies on this range: the casts to unsigned need positive sides, FitMediaInBox
  // divides by the longer one, and the memory estimate grows with their product.
  if (parameters->width < 1 || parameters->height < 1 || parameters->width > kMostVideoSide ||
      parameters->height > kMostVideoSide) {
    *reason = "Video frames of " + std::to_string(parameters->width) + " x " +
              std::to_string(parameters->height) + " pixels are refused (at most " +
              std::to_string(kMostVideoSide) + " a side)";
    return 1;
  }
  own->codec = avcodec_alloc_context3(decoder);
  if (!own->codec || avcodec_parameters_to_context(own->codec, parameters) < 0) {
    *reason = "Video file's decoder cannot be set up";
    return 1;
  }
  // Further decoding threads would each hold frames of their own, which the estimate in `need`
  // does not count. This and skip_frame must be set before avcodec_open2.
  own->codec->thread_count = 1;
  // Only key frames are decoded: the poster is one.
  own->codec->skip_frame = AVDISCARD_NONKEY;
  code = avcodec_open2(own->codec, decoder, nullptr);
  if (code < 0) {
    *reason = "Video file's decoder cannot be opened: " + AvText(code);
    return 1;
  }

  *declared = MediaDeclared();
  declared->kind = MediaKind::kVideo;
  const int32_t* matrix = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  declared->orientation = matrix ? OrientationOfMatrix(matrix) : 1;
  declared->fullWidth = static_cast<uint32_t>(parameters->width);
  declared->fullHeight = static_cast<uint32_t>(parameters->height);
  // Orientations 5 to 8 exchange the axes. The full size is the one shown, while width and height
  // below stay those of the stored frame: 1920 x 1080 with orientation 6 and a box of 480 declares
  // 1080 x 1920 in full, but 480 x 270 to decode.
  if (declared->orientation >= 5) std::swap(declared->fullWidth, declared->fullHeight);
  FitMediaInBox(static_cast<uint32_t>(parameters->width), static_cast<uint32_t>(parameters->height),
                box, &own->width, &own->height);
  declared->width = own->width;
  declared->height = own->height;
  // The duration is in microseconds, so 12345678 becomes 12345 ms. An unknown duration is a
  // negative value and leaves durationMs at its default.
  if (own->format->duration > 0)
    declared->durationMs = static_cast<uint64_t>(own->format->duration / (AV_TIME_BASE / 1000));
  int64_t created = CreationSeconds(own->format->metadata);
  // The container's own date comes first and the stream's is the fallback; if both give 0,
  // LocalTakenText returns an empty text.
  if (created == 0) created = CreationSeconds(stream->metadata);
  declared->taken = LocalTakenText(created);
  // The decoder's frames (a few of them, 16 bits a sample at most) and the
  // RGB output.
  const uint64_t frame = uint64_t(parameters->width) * uint64_t(parameters->height);
  // Three 16-bit samples make 6 bytes a pixel, times 4 frames. For 1920 x 1080 scaled to 480 x 270
  // that is 49766400 + 388800 + 16777216 bytes.
  declared->need = frame * 6 * 4 + uint64_t{own->width} * own->height * 3 + (16u << 20);
  *source = std::move(own);
  return 0;
}

namespace {

// Scales `frame` into pixels (already sized).  0 done, 1 failed.
int ScaleFrame(const AVFrame* frame, MediaPixels* pixels, std::string* reason) {
  // The source size and format are taken from the frame itself, since they can differ from what
  // the stream declared; the target size stays the declared one.
  SwsContext* scale = sws_getContext(frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format),
                                     static_cast<int>(pixels->width),
                                     static_cast<int>(pixels->height), AV_PIX_FMT_RGB24,
                                     SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
  if (!scale) {
    *reason = "Video frame cannot be converted";
    return 1;
  }
  // RGB24 is packed in a single plane, so only the first pointer and stride are used. Rows follow
  // each other without padding: 480 pixels take 1440 bytes.
  uint8_t* rows[4] = {pixels->rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(pixels->width * 3), 0, 0, 0};
  const int done = sws_scale(scale, frame->data, frame->linesize, 0, frame->height, rows, strides);
  sws_freeContext(scale);
  if (done != static_cast<int>(pixels->height)) {
    *reason = "Video frame cannot be converted";
    return 1;
  }
  return 0;
}

}  // namespace

// Picks the first key frame at one second or later, and failing that the first frame that decoded
// at all, as in a clip shorter than a second.
int DecodeVideo(VideoSource* source, MediaPixels* pixels, std::string* reason) {
  AVStream* stream = source->format->streams[source->stream];
  const AVRational base = stream->time_base;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* first = av_frame_alloc();
  bool haveFirst = false, chosen = false, ended = false;
  int lastError = 0;
  while (!chosen && !ended) {
    int code = av_read_frame(source->format, packet);
    if (code < 0) {
      ended = true;
      // The null packet makes the decoder give out its delayed frames; the inner loop still
      // collects them before `ended` stops the outer one.
      avcodec_send_packet(source->codec, nullptr);  // drains what is held
    } else if (packet->stream_index != source->stream) {
      av_packet_unref(packet);
      continue;
    } else {
      code = avcodec_send_packet(source->codec, packet);
      av_packet_unref(packet);
      // A bad packet does not end the search. Its error is kept only for the message used when no
      // frame comes out at all.
      if (code < 0 && code != AVERROR(EAGAIN)) lastError = code;
    }
    while (!chosen) {
      code = avcodec_receive_frame(source->codec, frame);
      // A negative code means that more input is wanted, that the drain is over or that decoding
      // failed; each time control goes back to the outer loop.
      if (code < 0) break;
      const int64_t when = frame->best_effort_timestamp;
      // With a time base of 1/90000, a timestamp of 90000 is exactly 1.0 and counts as late, 89999
      // does not. A frame without a timestamp is never late.
      const bool late = when != AV_NOPTS_VALUE && base.den > 0 &&
                        static_cast<double>(when) * base.num / base.den >= 1.0;
      if (frame->key_frame && late) {
        chosen = true;
      } else if (!haveFirst) {
        // Moves the reference without copying pixels and leaves `frame` empty for the next
        // receive, which would otherwise release this picture.
        av_frame_move_ref(first, frame);
        haveFirst = true;
      } else {
        av_frame_unref(frame);
      }
    }
  }
  int result = 0;
  const AVFrame* poster = chosen ? frame : haveFirst ? first : nullptr;
  if (!poster) {
    *reason = "Video file holds no frame that decodes" +
              (lastError < 0 ? ": " + AvText(lastError) : std::string());
    result = 1;
  } else if (poster->width < 1 || poster->height < 1 || poster->width > kMostVideoSide ||
             poster->height > kMostVideoSide) {
    *reason = "Video frame of another size than its stream declares";
    result = 1;
  } else {
    pixels->width = source->width;
    pixels->height = source->height;
    pixels->rgb.assign(size_t{source->width} * source->height * 3, 0);
    result = ScaleFrame(poster, pixels, reason);
  }
  // `poster` points at one of these two frames, so they are freed only after the scaling.
  av_frame_free(&first);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return result;
}
