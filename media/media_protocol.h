// The messages between the catalogue programs and their media helper
// (mosaix-media), which decodes raw photographs and videos in a process of
// its own.  Both sides use this file; neither trusts what the other sends.
//
// Every message is a frame: one tag byte, a payload length (4 bytes, little
// endian), then the payload.  Numbers in payloads are little endian; texts
// are a 4-byte length and that many bytes.  The exchange for one file:
//
//   parent -> helper   kRequest   path, box, what is wanted
//   helper -> parent   kDeclared  the sizes and facts read from the file's
//                                 headers, and the memory the decode needs
//                   or kFailure   why the file cannot be read
//   parent -> helper   kProceed   decode (the parent has admitted the need
//                                 to its decoder budget)
//                   or kFinish    nothing more for this file
//   helper -> parent   kPixels    the decoded RGB pixels, as stored (the
//                                 parent turns them by the orientation)
//                   or kFailure
//
// A helper reads the next kRequest after each file's last message.  Once
// started, before any request, it sends kReady: what of its limits are in
// force (a payload of ReadyFlags).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class MediaTag : unsigned char {
  kRequest = 'Q',
  kDeclared = 'D',
  kProceed = 'G',
  kFinish = 'E',
  kPixels = 'P',
  kFailure = 'F',
  kReady = 'R',
};

// The kinds of file the helper reads.
enum class MediaKind : uint32_t { kNone = 0, kRaw = 1, kVideo = 2 };

// What a request asks of the helper.  kDecode is the only one the installed
// helper knows; the others exist in the test build of the helper alone (a
// helper made to fail on purpose) and are refused by the installed one like
// an unknown request.
enum class MediaMode : uint32_t {
  kDecode = 0,
  kTestCrash = 100,     // dies of SIGSEGV once declared
  kTestHang = 101,      // never answers after declaring
  kTestAllocate = 102,  // allocates and touches memory without end
  kTestWrite = 103,     // tries to create the file named by the path
};

// kReady's payload: a 4-byte set of these.
enum ReadyFlags : uint32_t {
  kReadyMemoryLimit = 1,  // RLIMIT_DATA set
  kReadyLandlock = 2,     // Landlock forbids writes
  kReadySeccomp = 4,      // the seccomp filter is loaded
};
// How long a helper may take to start (load its libraries and send kReady).
constexpr int kMediaStartTimeoutMs = 60000;

// Bounds on what a frame may carry.
constexpr uint32_t kMostMediaPathBytes = 16 * 1024;
constexpr uint32_t kMostMediaTextBytes = 1024;      // a reason, a make, a model, a date
constexpr uint32_t kMostMediaFixedPayload = 64 * 1024;  // every frame but kPixels
constexpr int kMostMediaSide = 65500;

// The most memory one decode in the helper may be counted to need (the
// other formats' kPictureMemoryLimit); the helper's data limit is this and
// room for the libraries themselves.
constexpr uint64_t kMostMediaDecodeBytes = 1024ULL * 1024 * 1024;
constexpr uint64_t kMediaHelperDataLimit = kMostMediaDecodeBytes + 512ULL * 1024 * 1024;

struct MediaRequest {
  MediaMode mode = MediaMode::kDecode;
  uint32_t box = 0;  // the longer side of the largest image wanted; 0: the whole picture
  // Only the declaration's sizes and facts are wanted, never the pixels:
  // the helper may leave out what only the decode needs (a raw file's
  // preview), and declares the decode at the recorded size.
  bool sizeOnly = false;
  std::string path;  // a native path, opened read-only by the helper
};

struct MediaDeclared {
  MediaKind kind = MediaKind::kNone;
  // The picture the camera recorded, upright: the size viewers show.
  uint32_t fullWidth = 0, fullHeight = 0;
  // What the decode will give, as stored (before the orientation).
  uint32_t width = 0, height = 0;
  // EXIF-style orientation (1..8) that turns the decoded pixels upright.
  uint32_t orientation = 1;
  // The memory the helper's decode is counted to need, in bytes.
  uint64_t need = 0;
  // Videos: the duration in milliseconds (0: not known).
  uint64_t durationMs = 0;
  // The decoded pixels are a preview embedded in the file (raw), not the
  // whole picture: the images are made of their own size.
  bool embeddedPreview = false;
  std::string taken;  // "YYYY-MM-DD HH:MM", local time; empty: not known
  std::string make, model;
};

struct MediaPixels {
  uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgb;  // width * 3 bytes a row, height rows
};

// --- Frames --------------------------------------------------------------------------

// Appends a whole frame of `tag` with the payload to *out.
void AppendFrame(MediaTag tag, const std::vector<unsigned char>& payload,
                 std::vector<unsigned char>* out);

// The payloads.  Each Encode* function returns the payload of its frame;
// each Parse* function reads one from payload[0 .. length) and returns true
// when it is whole and within the bounds above (and then fills *out), false
// otherwise (then *out is unspecified).  A payload with bytes left over is
// refused.
std::vector<unsigned char> EncodeRequest(const MediaRequest& request);
bool ParseRequest(const unsigned char* payload, size_t length, MediaRequest* out);
std::vector<unsigned char> EncodeDeclared(const MediaDeclared& declared);
bool ParseDeclared(const unsigned char* payload, size_t length, MediaDeclared* out);
std::vector<unsigned char> EncodeFailure(const std::string& reason);
bool ParseFailure(const unsigned char* payload, size_t length, std::string* reason);
// The kPixels payload: width, height (4 bytes each), then the rows.
std::vector<unsigned char> EncodePixelsHeader(uint32_t width, uint32_t height);
bool ParsePixelsHeader(const unsigned char* payload, size_t length, uint32_t* width,
                       uint32_t* height);
constexpr size_t kPixelsHeaderBytes = 8;

// Whether a declaration is one the parent can act on: a known kind, sides
// from 1 to kMostMediaSide (both sizes), an orientation 1..8.
bool DeclaredIsSane(const MediaDeclared& declared);
