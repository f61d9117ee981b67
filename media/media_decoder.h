// Raw photographs and videos for the catalogue, decoded by the media helper
// (mosaix-media) in processes of their own.
//
// The catalogue programs do not link LibRaw or FFmpeg: a pool of helper
// processes, started on demand, reads the files.  A helper first declares
// what a file's decode will give and need; the parent checks that against
// the bounds below and admits the need to the shared decoder budget
// (decoder_budget.h) before the helper decodes.  A helper that crashes,
// breaks the protocol or stays longer than the watchdog allows on one file
// (SetMediaTimeout) is killed and replaced: that file is reported by name
// and the run goes on.
//
// Return codes and messages follow picture_formats.h: names are relative to
// a base folder with the last part used exactly; `messages` collects every
// message in order (nullptr: reported at once).
//
// Every function here may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_kind.h"
#include "media/media_protocol.h"

struct BaseFolder;
struct CapturedLog;
struct DecodedPicture;
struct DecoderBudget;

// --- The helper processes ---------------------------------------------------------

// The helper program run: the one SetMediaHelperPath named, else the first
// runnable of mosaix-media beside the running program, in
// ../libexec/vistarelle from the running program's folder (an install
// under any prefix, and the build tree), and in the libexec folder of the
// install prefix the programs were built for.  Empty when there is none.
std::string MediaHelperPath();

// Names the helper program (an absolute path; empty: look as above).
// For tests, which run a helper built with its test requests.
void SetMediaHelperPath(const std::string& path);

// The watchdog: how long a helper may take on one file, in milliseconds,
// counted from the request to the declaration and again from the decode's
// admission to the pixels.  Returns the previous value.  The default is
// kDefaultMediaTimeoutMs.
constexpr int kDefaultMediaTimeoutMs = 30000;
int SetMediaTimeout(int milliseconds);

// Pixels that a raw file's decode may claim for each byte of its file (the
// bound of a JPEG picture: a raw file's preview is one).  Videos have a
// frame-size bound instead (kMostVideoFrameSide): a still clip is tiny.
constexpr uint64_t kRawPixelsPerByte = 4096;
constexpr uint32_t kMostVideoFrameSide = 8192;

// What one request gave.
struct MediaOutcome {
  MediaDeclared declared;  // valid from a declaration on
  MediaPixels pixels;      // with `decode`, on success
  std::string reason;      // on failure: why, as a message about the file
  bool helperLost = false; // the helper crashed, hung or broke the protocol
};

// One file through a helper: its declaration, and with `decode` its pixels
// (the need held of `budget` while the helper decodes).  `fileBytes` is the
// file's length, for the bounds.  Returns 0 done; 1 the helper could not
// read the file, the declaration broke a bound, or the helper was lost on
// it (outcome->helperLost); 2 no helper could be started.  In each failure
// outcome->reason says why.
int RunMediaRequest(const MediaRequest& request, bool decode, uint64_t fileBytes,
                    DecoderBudget* budget, MediaOutcome* outcome);

// Figures of the pool, for tests and measurements.
struct MediaPoolFigures {
  int started = 0;    // helpers started
  int lost = 0;       // killed after a crash, a hang or a broken protocol
  int idle = 0;       // waiting for work now
  uint32_t limits = 0;  // ReadyFlags of the helper started last
};
MediaPoolFigures GetMediaPoolFigures();

// Ends every idle helper (each ends at the end of its input).  The pool
// starts new ones when asked again.  Called at the end of the process too.
void EndMediaHelpers();

// --- The catalogue's calls ------------------------------------------------------------

// True when a file of this name is read through the helper (MediaKindOfName).
bool IsMediaName(std::string_view name);

// The upright size of a raw photograph (the picture the camera recorded) or
// a video (its frames as shown, turned by the stream's rotation), and the
// date taken ("YYYY-MM-DD HH:MM", local time; empty when not known) when
// `taken` is given: the helper's declaration, nothing decoded.
//
// Returns 0 on success.  On failure *width, *height and *taken keep their
// values, and it returns:
//   1 when `name` is empty, `width` or `height` is nullptr, or the name is
//     not a raw or video one: nothing is reported;
//   2 when the file cannot be opened: reports "can't open <name> for
//     reading\n";
//   3 when the helper cannot read it, a bound refuses it, or the helper
//     was lost on it, or none can be started: a library message saying why.
int ReadMediaSize(const BaseFolder& base, std::string_view name, int* width, int* height,
                  std::string* taken, CapturedLog* messages);

// Decodes a raw photograph or a video's poster frame into *picture, turned
// upright, for images of at most `box` on the longer side (0: the whole
// picture): a raw file's embedded preview (embeddedThumbnail set: images
// are made of its own size) or a video frame scaled to the box (the extent
// its whole buffer, the full size the video's).  Returns as ReadMediaSize
// (with 1 *picture unchanged, with 2 and 3 empty).
int DecodeMedia(const BaseFolder& base, std::string_view name, int box, DecodedPicture* picture,
                CapturedLog* messages);

// Turns `rgb` (width x height as stored, packed RGB) upright by an EXIF
// orientation 1..8 into *out, exchanging the sides for 5 to 8.
void TurnMediaPixels(const unsigned char* rgb, int width, int height, int orientation,
                     std::vector<unsigned char>* out, int* outWidth, int* outHeight);
