// mosaix-media: decodes raw photographs and videos for the catalogue
// programs, in a process of its own, so that a fault in LibRaw or FFmpeg
// costs one file.  Speaks the protocol of media_protocol.h on standard
// input and output, one file after another, until its input ends.  Not
// meant to be run by hand.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "media/helper_readers.h"
#include "media/helper_system.h"
#include "media/media_protocol.h"

namespace {

bool Send(MediaTag tag, const std::vector<unsigned char>& payload) {
  std::vector<unsigned char> frame;
  AppendFrame(tag, payload, &frame);
  return WriteToParent(frame.data(), frame.size()) == 0;
}

bool SendFailure(const std::string& reason) { return Send(MediaTag::kFailure, EncodeFailure(reason)); }

// Reads one frame's tag and payload, refusing a payload above `most`.
// 0 read; -1 at the end of input or on a frame out of bounds.
int ReceiveFrame(MediaTag* tag, std::vector<unsigned char>* payload, uint32_t most) {
  unsigned char head[5];
  if (ReadFromParent(head, sizeof head) != 0) return -1;
  const uint32_t length = uint32_t{head[1]} | uint32_t{head[2]} << 8 | uint32_t{head[3]} << 16 |
                          uint32_t{head[4]} << 24;
  if (length > most) return -1;
  *tag = static_cast<MediaTag>(head[0]);
  payload->resize(length);
  return length == 0 ? 0 : ReadFromParent(payload->data(), length);
}

bool SendPixels(const MediaPixels& pixels) {
  std::vector<unsigned char> head;
  AppendFrame(MediaTag::kPixels, EncodePixelsHeader(pixels.width, pixels.height), &head);
  // The frame's length covers the rows that follow its header.
  const uint64_t length = kPixelsHeaderBytes + pixels.rgb.size();
  if (length > UINT32_MAX) return SendFailure("Decoded picture too large to hand over");
  for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<unsigned char>(length >> (8 * i));
  return WriteToParent(head.data(), head.size()) == 0 &&
         WriteToParent(pixels.rgb.data(), pixels.rgb.size()) == 0;
}

// Waits for the parent's word after a declaration: true to decode.
// *alive is false when the parent is gone or broke the protocol.
bool ProceedAsked(bool* alive) {
  MediaTag tag;
  std::vector<unsigned char> payload;
  *alive = ReceiveFrame(&tag, &payload, 0) == 0 &&
           (tag == MediaTag::kProceed || tag == MediaTag::kFinish);
  return *alive && tag == MediaTag::kProceed;
}

#ifdef MEDIA_HELPER_TEST_MODES
// The requests that make this helper fail on purpose, for the tests of the
// parent, and the decode requests of files whose names hold ".crash." or
// ".hang.".  Each declares a small picture first, as a real file would.
bool RunTestMode(MediaMode mode, const MediaRequest& request) {
  if (mode == MediaMode::kTestWrite) {
    std::string why;
    if (TryToCreate(request.path, &why)) return SendFailure("created");
    return SendFailure("refused: " + why);
  }
  MediaDeclared declared;
  declared.kind = MediaKind::kRaw;
  declared.fullWidth = declared.fullHeight = declared.width = declared.height = 4;
  declared.need = 4 * 4 * 3;
  if (!Send(MediaTag::kDeclared, EncodeDeclared(declared))) return false;
  bool alive = true;
  if (!ProceedAsked(&alive)) return alive;
  switch (mode) {
    case MediaMode::kTestCrash:
      CrashOnPurpose();
    case MediaMode::kTestHang:
      for (;;) pause();
    case MediaMode::kTestAllocate: {
      // Takes memory in steps of 64 MiB until an allocation fails (the
      // data limit counts what is mapped, touched or not), 64 GiB at most.
      std::vector<void*> held;
      for (int step = 0; step < 1024; ++step) {
        void* block = std::malloc(64u << 20);
        if (!block) return SendFailure("Out of memory in the helper");
        static_cast<char*>(block)[0] = 1;
        held.push_back(block);
      }
      return SendFailure("No memory limit met");
    }
    default:
      return SendFailure("Unknown request");
  }
}
#endif

// One file: declare, then decode when the parent says so.  False when the
// parent is gone.
bool Serve(const MediaRequest& request) {
#ifdef MEDIA_HELPER_TEST_MODES
  if (request.mode != MediaMode::kDecode) return RunTestMode(request.mode, request);
  // Files named so in a walk's tests: decoding them crashes or hangs.
  if (request.path.find(".crash.") != std::string::npos)
    return RunTestMode(MediaMode::kTestCrash, request);
  if (request.path.find(".hang.") != std::string::npos)
    return RunTestMode(MediaMode::kTestHang, request);
#endif
  if (request.mode != MediaMode::kDecode) return SendFailure("Unknown request");
  MediaDeclared declared;
  std::string reason;
  const MediaKind kind = MediaKindOfName(request.path);
  RawSourcePtr raw;
  VideoSourcePtr video;
  int opened = 1;
  if (kind == MediaKind::kRaw)
    opened = OpenRaw(request.path, request.box, request.sizeOnly, &raw, &declared, &reason);
  else if (kind == MediaKind::kVideo)
    opened = OpenVideo(request.path, request.box, &video, &declared, &reason);
  else
    reason = "Not a raw photograph or video by its name";
  if (opened != 0) return SendFailure(reason);
  if (!Send(MediaTag::kDeclared, EncodeDeclared(declared))) return false;
  bool alive = true;
  if (!ProceedAsked(&alive)) return alive;
  if (request.sizeOnly) return SendFailure("Nothing to decode: the size alone was asked for");
  MediaPixels pixels;
  const int decoded = kind == MediaKind::kRaw ? DecodeRaw(raw.get(), &pixels, &reason)
                                              : DecodeVideo(video.get(), &pixels, &reason);
  if (decoded != 0) return SendFailure(reason);
  return SendPixels(pixels);
}

}  // namespace

int main() {
  CloseInheritedDescriptors();
  av_log_set_level(AV_LOG_QUIET);
  const bool limited = LimitHelperMemory(kMediaHelperDataLimit);
  const SandboxState sandbox = ForbidWrites();
  std::vector<unsigned char> ready(4, 0);
  uint32_t flags = 0;
  if (limited) flags |= kReadyMemoryLimit;
  if (sandbox.landlock) flags |= kReadyLandlock;
  if (sandbox.seccomp) flags |= kReadySeccomp;
  ready[0] = static_cast<unsigned char>(flags);
  if (!Send(MediaTag::kReady, ready)) return 0;
  for (;;) {
    MediaTag tag;
    std::vector<unsigned char> payload;
    if (ReceiveFrame(&tag, &payload, kMostMediaFixedPayload) != 0) return 0;
    MediaRequest request;
    if (tag != MediaTag::kRequest || !ParseRequest(payload.data(), payload.size(), &request))
      return 2;
    if (!Serve(request)) return 0;
  }
}
