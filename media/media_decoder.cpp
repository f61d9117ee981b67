/*
 * Reads sizes and pixels of raw photographs and videos through separate helper processes, so that
 * a decoder's crash or hang costs a helper and not this program. A call takes an idle helper from
 * a shared pool or starts one, sends the request, checks the declared size and memory need, and
 * then lets it decode. The helper returns to the pool once its answer is fully read; a broken,
 * late or malformed answer ends it. The pool's mutex is not held during an exchange, so several
 * threads can work at once, each with its own helper.
 */
#include "media/media_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "imaging/decoder_budget.h"
#include "imaging/decoded_picture.h"
#include "support/format_text.h"
#include "support/platform.h"
#include "support/run_log.h"

#ifndef MEDIA_HELPER_INSTALLED_PATH
#define MEDIA_HELPER_INSTALLED_PATH ""
#endif

namespace {

constexpr const char* kHelperName = "mosaix-media";

// The idle helpers, and what the pool has done.
struct MediaPool {
  std::mutex mutex;
  std::string program;  // as SetMediaHelperPath named it
  // Holds helpers between two files; one in use belongs to its caller alone.
  std::vector<HelperProcess> idle;
  MediaPoolFigures figures;
  ~MediaPool() {
    for (HelperProcess& helper : idle) EndHelperProcess(&helper, 1000, nullptr);
  }
};

MediaPool& Pool() {
  // Made on first use and destroyed at program exit, when the destructor ends the helpers still
  // idle.
  static MediaPool pool;
  return pool;
}

// Atomic because threads may be reading it for their next deadline while SetMediaTimeout changes
// it.
std::atomic<int> g_timeoutMs{kDefaultMediaTimeoutMs};

// Takes an idle helper, or starts one.  0 with *helper; 2 with *why.
int TakeHelper(HelperProcess* helper, std::string* why) {
  MediaPool& pool = Pool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.idle.empty()) {
      *helper = pool.idle.back();
      pool.idle.pop_back();
      return 0;
    }
  }
  // The lock is released by now: MediaHelperPath takes the same mutex, and locking it twice on one
  // thread would hang. The slow start also holds up no other thread.
  const std::string program = MediaHelperPath();
  if (program.empty()) {
    *why = std::string("Raw photographs and videos need the helper program ") + kHelperName +
           ", which is not installed beside this program";
    return 2;
  }
  std::string reason;
  if (StartHelperProcess(program, {}, helper, &reason) != 0) {
    *why = "The helper program cannot be started: " + reason;
    return 2;
  }
  // The helper's start-up (its libraries are many) is not the file's time.
  unsigned char head[9];
  // The ready frame has 9 bytes: one for the tag, four for the length (4, 0, 0, 0, lowest byte
  // first) and four of payload, the first of which is kept as the limits below.
  const int read = ReadFromHelper(*helper, head, sizeof head,
                                  MonotonicMilliseconds() + kMediaStartTimeoutMs);
  if (read != 0 || head[0] != static_cast<unsigned char>(MediaTag::kReady) || head[1] != 4 ||
      head[2] != 0 || head[3] != 0 || head[4] != 0) {
    HelperEnd end;
    KillHelperProcess(helper, &end);
    *why = read == 1 ? "The helper program did not start in time"
                     : "The helper program did not start";
    return 2;
  }
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.figures.started++;
  pool.figures.limits = head[5];
  return 0;
}

// A helper may come here only when its last answer was read completely; bytes left in the channel
// would be taken for the next file's answer. Clearing the caller's copy leaves the pool as the one
// owner.
void GiveBack(HelperProcess* helper) {
  MediaPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.idle.push_back(*helper);
  *helper = HelperProcess();
}

// Ends a helper that failed on a file, and says how.
std::string Lose(HelperProcess* helper, const char* what) {
  HelperEnd end;
  KillHelperProcess(helper, &end);
  {
    MediaPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.figures.lost++;
  }
  // A helper that died before the kill tells its own end.
  if (end.signal != 0 && end.signal != 9)
    return FormatText("The helper decoding this file died of signal %d", end.signal);
  if (end.exited) return FormatText("The helper decoding this file ended (status %d)", end.status);
  // Signal 9 can be the kill above and says nothing of the file, so the caller's wording is used.
  // A crash by signal 11, by contrast, has been reported with its number.
  return what;
}

bool SendFrame(const HelperProcess& helper, MediaTag tag, const std::vector<unsigned char>& payload) {
  std::vector<unsigned char> frame;
  AppendFrame(tag, payload, &frame);
  return WriteToHelper(helper, frame.data(), frame.size()) == 0;
}

// Reads a frame's tag and length.  0 read; 1 the deadline passed; -1 gone.
int ReadHead(const HelperProcess& helper, uint64_t deadline, MediaTag* tag, uint32_t* length) {
  // The length comes lowest byte first: 2C 01 00 00 is 300. Each byte is widened to unsigned
  // before the shift, since 0x80 << 24 does not fit an int. The length is not bounded here;
  // callers must do that before they allocate.
  unsigned char head[5];
  const int read = ReadFromHelper(helper, head, sizeof head, deadline);
  if (read != 0) return read;
  *tag = static_cast<MediaTag>(head[0]);
  *length = uint32_t{head[1]} | uint32_t{head[2]} << 8 | uint32_t{head[3]} << 16 |
            uint32_t{head[4]} << 24;
  return 0;
}

std::string Overtime() {
  return FormatText("The helper decoding this file took more than %d ms and was stopped",
                    g_timeoutMs.load());
}

// The bounds a declaration must keep before anything is decoded; empty
// when it keeps them.
std::string BoundsBroken(const MediaDeclared& d, uint64_t fileBytes) {
  // Multiplied in 64 bits: 70000 x 70000 is 4900000000, too much for 32. A file whose length is
  // unknown comes in as 0 bytes, so a raw picture with any pixels is then refused.
  const uint64_t pixels = uint64_t{d.width} * d.height;
  if (d.kind == MediaKind::kRaw && pixels > kRawPixelsPerByte * fileBytes)
    return FormatText("Picture file too short for the %u x %u pixels it claims", d.width, d.height);
  // Tested on the full size, because width and height may already be scaled down to the box.
  if (d.kind == MediaKind::kVideo &&
      (d.fullWidth > kMostVideoFrameSide || d.fullHeight > kMostVideoFrameSide))
    return FormatText("Video frames of %u x %u pixels are refused (at most %u a side)",
                      d.fullWidth, d.fullHeight, kMostVideoFrameSide);
  if (d.need > kMostMediaDecodeBytes)
    return FormatText("Picture of %u x %u pixels needs %u MiB to decode, more than %u MiB",
                      d.fullWidth, d.fullHeight,
                      static_cast<unsigned>(std::min<uint64_t>(d.need >> 20, UINT32_MAX)),
                      static_cast<unsigned>(kMostMediaDecodeBytes >> 20));
  return std::string();
}

// The exchange for one file on one helper.  0 done; 1 failed (the helper is
// given back unless outcome->helperLost).
int Exchange(HelperProcess* helper, const MediaRequest& request, bool decode, uint64_t fileBytes,
             DecoderBudget* budget, MediaOutcome* outcome) {
  if (!SendFrame(*helper, MediaTag::kRequest, EncodeRequest(request))) {
    outcome->helperLost = true;
    outcome->reason = Lose(helper, "The helper for this file could not be reached");
    return 1;
  }
  MediaTag tag;
  uint32_t length = 0;
  int read = ReadHead(*helper, MonotonicMilliseconds() + g_timeoutMs.load(), &tag, &length);
  std::vector<unsigned char> payload;
  // The length is checked before the buffer is sized, so a false one cannot demand a huge
  // allocation.
  if (read == 0 && length <= kMostMediaFixedPayload &&
      (tag == MediaTag::kDeclared || tag == MediaTag::kFailure)) {
    payload.resize(length);
    if (length > 0)
      read = ReadFromHelper(*helper, payload.data(), length,
                            MonotonicMilliseconds() + g_timeoutMs.load());
  } else if (read == 0) {
    read = -2;  // not a frame of this step
  }
  if (read != 0) {
    outcome->helperLost = true;
    outcome->reason = Lose(helper, read == 1 ? Overtime().c_str()
                                             : "The helper decoding this file broke off");
    return 1;
  }
  if (tag == MediaTag::kFailure) {
    if (!ParseFailure(payload.data(), payload.size(), &outcome->reason)) {
      outcome->helperLost = true;
      outcome->reason = Lose(helper, "The helper decoding this file answered out of form");
      return 1;
    }
    // A well-formed refusal speaks of the file, not of the helper, which stays fit for the next
    // one.
    GiveBack(helper);
    return 1;
  }
  if (!ParseDeclared(payload.data(), payload.size(), &outcome->declared) ||
      !DeclaredIsSane(outcome->declared)) {
    outcome->helperLost = true;
    outcome->reason = Lose(helper, "The helper decoding this file answered out of form");
    return 1;
  }
  const MediaDeclared& declared = outcome->declared;
  // Checked before `decode` is looked at, so a mere size request can fail on these bounds too.
  std::string broken = BoundsBroken(declared, fileBytes);
  if (!decode || !broken.empty()) {
    if (!SendFrame(*helper, MediaTag::kFinish, {})) {
      // The declaration has already been read, so the result stands; just the helper is ended.
      Lose(helper, "");
    } else {
      GiveBack(helper);
    }
    if (!broken.empty()) {
      outcome->reason = broken;
      return 1;
    }
    return 0;
  }

  // The decode, with its need held of the budget.
  const uint64_t pixelBytes = uint64_t{declared.width} * declared.height * 3;
  // Reserved before kProceed, which lets the helper start decoding. For 1600 x 1200 pixels,
  // 5760000 bytes for the copy on this side are added to the declared need. The branches below set
  // a result instead of returning, so that `held` is released on each of them.
  const uint64_t held = budget ? ReserveDecoderMemory(budget, declared.need + pixelBytes) : 0;
  int result = 0;
  if (!SendFrame(*helper, MediaTag::kProceed, {})) {
    outcome->helperLost = true;
    outcome->reason = Lose(helper, "The helper for this file could not be reached");
    result = 1;
  } else {
    // One deadline spans the frame's head, header and pixels. It is set after the reservation, so
    // time spent there is not charged to the file.
    const uint64_t deadline = MonotonicMilliseconds() + g_timeoutMs.load();
    read = ReadHead(*helper, deadline, &tag, &length);
    uint32_t width = 0, height = 0;
    if (read == 0 && tag == MediaTag::kFailure && length <= kMostMediaFixedPayload) {
      payload.resize(length);
      if (length > 0) read = ReadFromHelper(*helper, payload.data(), length, deadline);
      if (read == 0 && ParseFailure(payload.data(), payload.size(), &outcome->reason)) {
        GiveBack(helper);
        result = 1;
      } else if (read == 0) {
        read = -2;
      }
    } else if (read == 0 && tag == MediaTag::kPixels && length >= kPixelsHeaderBytes) {
      unsigned char header[kPixelsHeaderBytes];
      read = ReadFromHelper(*helper, header, sizeof header, deadline);
      // The picture may come out smaller than declared but not larger, since the reservation rests
      // on the declared size. The frame's length must match exactly: 160 x 120 pixels need the
      // header plus 57600 bytes.
      if (read == 0 &&
          (!ParsePixelsHeader(header, sizeof header, &width, &height) || width < 1 ||
           height < 1 || width > declared.width || height > declared.height ||
           uint64_t{length} != kPixelsHeaderBytes + uint64_t{width} * height * 3)) {
        read = -2;
      } else if (read == 0) {
        outcome->pixels.width = width;
        outcome->pixels.height = height;
        outcome->pixels.rgb.resize(size_t{width} * height * 3);
        read = ReadFromHelper(*helper, outcome->pixels.rgb.data(), outcome->pixels.rgb.size(),
                              deadline);
        if (read == 0) GiveBack(helper);
      }
    } else if (read == 0) {
      read = -2;
    }
    if (read != 0) {
      outcome->helperLost = true;
      outcome->reason = Lose(helper, read == 1   ? Overtime().c_str()
                                     : read == -2 ? "The helper decoding this file answered out of form"
                                                  : "The helper decoding this file broke off");
      // A transfer that broke off midway leaves partly filled pixels, which must not reach the
      // caller.
      outcome->pixels = MediaPixels();
      result = 1;
    }
  }
  if (budget) ReleaseDecoderMemory(budget, held);
  return result;
}

}  // namespace

std::string MediaHelperPath() {
  {
    MediaPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // A path that was set is returned untested. Otherwise the first runnable place wins: beside
    // the program, then under libexec, then the installed path.
    if (!pool.program.empty()) return pool.program;
  }
  std::vector<std::string> places;
  const std::string folder = ProgramFolder();
  if (!folder.empty()) {
    places.push_back(folder + "/" + kHelperName);
    places.push_back(folder + "/../libexec/vistarelle/" + kHelperName);
  }
  if (*MEDIA_HELPER_INSTALLED_PATH) places.push_back(MEDIA_HELPER_INSTALLED_PATH);
  for (const std::string& place : places)
    if (IsRunnableFile(place)) return place;
  return std::string();
}

void SetMediaHelperPath(const std::string& path) {
  MediaPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  // Helpers already running keep their program; the new path counts for later starts.
  pool.program = path;
}

// Returns the earlier limit, so a caller can put it back. Zero or a negative value becomes 1 ms.
int SetMediaTimeout(int milliseconds) { return g_timeoutMs.exchange(std::max(1, milliseconds)); }

int RunMediaRequest(const MediaRequest& request, bool decode, uint64_t fileBytes,
                    DecoderBudget* budget, MediaOutcome* outcome) {
  *outcome = MediaOutcome();
  HelperProcess helper;
  // 2 means that no helper could be had, 1 that the exchange about this file failed.
  if (TakeHelper(&helper, &outcome->reason) != 0) return 2;
  return Exchange(&helper, request, decode, fileBytes, budget, outcome) == 0 ? 0 : 1;
}

MediaPoolFigures GetMediaPoolFigures() {
  MediaPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  MediaPoolFigures figures = pool.figures;
  figures.idle = static_cast<int>(pool.idle.size());
  return figures;
}

void EndMediaHelpers() {
  std::vector<HelperProcess> idle;
  {
    MediaPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // Taken out under the lock and ended outside it, so that a slow end does not block other
    // threads. Helpers in use are not in the list and can still return to the pool afterwards.
    idle.swap(pool.idle);
  }
  for (HelperProcess& helper : idle) EndHelperProcess(&helper, 1000, nullptr);
}

// --- The catalogue's calls ------------------------------------------------------------

bool IsMediaName(std::string_view name) {
  return MediaKindOfName(std::string(name)) != MediaKind::kNone;
}

namespace {

// Opens the file as the other readers do (for its length, and the message
// of a file that cannot be read), then asks a helper.  Returns as
// ReadMediaSize.
int AskHelper(const BaseFolder& base, std::string_view name, int box, bool decode,
              MediaOutcome* outcome, CapturedLog* messages) {
  // This handle serves for the length and the error message alone; the helper is given the path.
  std::FILE* file = OpenForReading(base, name, NameLookup::kExactLast).value;
  if (!file) {
    AddMessage(messages, FormatText("can't open %s for reading\n", name));
    return 2;
  }
  const int64_t length = FileLength(file).value;
  std::fclose(file);
  MediaRequest request;
  request.box = box > 0 ? static_cast<uint32_t>(box) : 0;
  request.sizeOnly = !decode;
  request.path = ToNativePath(base, name, NameLookup::kExactLast);
  if (RunMediaRequest(request, decode, length > 0 ? static_cast<uint64_t>(length) : 0,
                      SharedDecoderBudget(), outcome) != 0) {
    AddLibraryMessage(messages, outcome->reason);
    // A missing helper and a failed file both become 3; the message alone tells them apart.
    return 3;
  }
  return 0;
}

}  // namespace

int ReadMediaSize(const BaseFolder& base, std::string_view name, int* width, int* height,
                  std::string* taken, CapturedLog* messages) {
  // Unusable arguments and names of other kinds give 1 without a message. The outputs are written
  // after success alone.
  if (name.empty() || !width || !height || !IsMediaName(name)) return 1;
  MediaOutcome outcome;
  const int result = AskHelper(base, name, 0, false, &outcome, messages);
  if (result != 0) return result;
  *width = static_cast<int>(outcome.declared.fullWidth);
  *height = static_cast<int>(outcome.declared.fullHeight);
  if (taken) *taken = outcome.declared.taken;
  return 0;
}

// Walks over the upright output and looks up where each pixel is stored. With orientation 6 a
// stored 3 x 2 picture becomes 2 x 3: output (0, 0) comes from stored (0, 1) and output (1, 0)
// from stored (0, 0), a quarter turn clockwise. `out` must not be the buffer behind `rgb`, as it
// is resized before the pixels are read.
void TurnMediaPixels(const unsigned char* rgb, int width, int height, int orientation,
                     std::vector<unsigned char>* out, int* outWidth, int* outHeight) {
  const bool across = orientation >= 5 && orientation <= 8;
  const int w = across ? height : width, h = across ? width : height;
  out->resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The stored pixel shown at (x, y).
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = width - 1 - x; break;
        case 3: sx = width - 1 - x; sy = height - 1 - y; break;
        case 4: sy = height - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = height - 1 - x; break;
        case 7: sx = width - 1 - y; sy = height - 1 - x; break;
        case 8: sx = width - 1 - y; sy = x; break;
        // 1 and values outside 2 to 8 copy the picture as stored.
        default: break;
      }
      const unsigned char* from = rgb + (size_t(sy) * size_t(width) + size_t(sx)) * 3;
      unsigned char* to = out->data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  *outWidth = w;
  *outHeight = h;
}

int DecodeMedia(const BaseFolder& base, std::string_view name, int box, DecodedPicture* picture,
                CapturedLog* messages) {
  if (name.empty() || !picture || !IsMediaName(name)) return 1;
  *picture = DecodedPicture();
  MediaOutcome outcome;
  const int result = AskHelper(base, name, box, true, &outcome, messages);
  if (result != 0) return result;
  const MediaPixels& pixels = outcome.pixels;
  TurnMediaPixels(pixels.rgb.data(), static_cast<int>(pixels.width),
                  static_cast<int>(pixels.height), static_cast<int>(outcome.declared.orientation),
                  &picture->rgb, &picture->width, &picture->height);
  // The full size is declared upright, so it is not turned here. The extents copy the turned size
  // and must follow TurnMediaPixels.
  picture->fullWidth = static_cast<int>(outcome.declared.fullWidth);
  picture->fullHeight = static_cast<int>(outcome.declared.fullHeight);
  picture->extentWidth = picture->width;
  picture->extentHeight = picture->height;
  picture->embeddedThumbnail = outcome.declared.embeddedPreview;
  return 0;
}
