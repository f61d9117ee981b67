// The thumbnail maker: JPEG thumbnails through libjpeg's 6.2 interface, the
// JPEG header size, and the freshness test on DOS file times.
//
// Library messages (errors and the first warning of a picture) go to
// standard error through the run log's ReportLibraryMessage, this module's
// own messages through LogMessage: a thread that captures its log (a worker
// of the walk) keeps both.  Every function here may run on any thread; none
// keeps state between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct FileIdentity;

// The scale denominator for a picture: 1 when its larger side is at most 128,
// 2 up to 256, 4 up to 512, 8 above.
int ChooseScale(int width, int height);

// Makes the thumbnail of `picture` at `thumbnail`: decoded at 1/ChooseScale
// (the library's DCT scaling), encoded at quality 15 as a baseline
// 3-component JFIF.  Gray, YCbCr, CMYK and YCCK pictures all give RGB
// thumbnails.  A picture whose first EXIF block holds an orientation of 2 to
// 8 (stored mirrored, sideways or upside down) gives an upright thumbnail, as
// viewers show the picture: for 5 to 8 its width and height are exchanged.
// The thumbnail itself holds no EXIF block, so it is upright as stored and a
// second pass from it leaves it so.  Orientation 1, none, or a damaged or
// out-of-range one: the rows are encoded as stored.
//
// The thumbnail is encoded into memory, then written under a hidden
// temporary name (".<name>.~<pid>-<n>.tmp", see PendingFile) in the thumbnail's directory
// and renamed over the thumbnail only when it was written whole, so a
// failure (a full disk included) leaves an earlier thumbnail as it was and no
// temporary file behind.  The picture and the thumbnail may be the same file
// (the second pass).  A progressive picture decoded at 1/8 is read without
// the scans that scale never reads (see scan_filter.h); the thumbnail is the
// same byte for byte.
//
// Returns 0 on success and 1 on every failure:
//   - picture cannot be opened: logs "can't open <picture> for reading\n";
//   - the library rejects the picture (not a JPEG, broken beyond its
//     recovery, more than 512 MiB of decoder memory, or more than 128 MiB
//     to hold the scaled picture while it is turned upright), or the encoder
//     fails (no memory for the thumbnail): its message on standard error
//     only, and nothing is written;
//   - the thumbnail cannot be written (temporary file not created, not
//     written whole, not renamed): logs "can't open <thumbnail> for write \n".
// *width and *height get the (upright) thumbnail's size once decoding has
// started; on a failure before that, and whenever the thumbnail cannot be
// written, they keep their values.  No error of the library ends the
// process, on any thread.
int MakeThumbnail(std::string_view picture, std::string_view thumbnail, int* width, int* height);

// A thumbnail made in memory, not yet written.
struct ThumbnailImage {
  std::vector<unsigned char> jpeg;  // the thumbnail file's bytes; empty when none was made
  bool sized = false;               // decoding started: width and height are set
  int width = 0, height = 0;        // of the last pass that started decoding
  bool secondPass = false;          // made once more from the first thumbnail
  bool scanFilter = false;          // the first pass left scans out (see scan_filter.h)
};

struct ThumbnailOptions {
  // When the first thumbnail is still larger than 128 pixels on its longer
  // side (ChooseScale of its size is not 1), it is decoded and encoded once
  // more, from memory: the walk's second pass.
  bool secondPass = true;
  // A progressive picture decoded at 1/8 is read without the scans that
  // scale never reads; the thumbnail is the same byte for byte.
  bool scanFilter = true;
};

// Makes the thumbnail of `picture` in memory, as MakeThumbnail makes it, and
// with options.secondPass the second pass from the first thumbnail held in
// memory: image->jpeg then holds exactly the bytes that MakeThumbnail(picture,
// t) followed by MakeThumbnail(t, t) leave in t.
// Returns 0 when every pass succeeded.  Returns 1:
//   - when the picture cannot be opened: logs "can't open <picture> for
//     reading\n"; *image is unchanged;
//   - when the library rejects the picture, or the encoder fails (no memory
//     for the thumbnail): its message on standard error; image->jpeg stays
//     empty (width and height are set when decoding had started);
//   - when the library rejects the first thumbnail in the second pass (only
//     for want of memory): image->jpeg keeps the first thumbnail.
int MakeThumbnailImage(std::string_view picture, ThumbnailImage* image,
                       const ThumbnailOptions& options = ThumbnailOptions());

// Writes image.jpeg at `thumbnail`, under a temporary name in the
// thumbnail's directory renamed over the thumbnail, as MakeThumbnail writes.
// Returns 0 when written; 1 when it cannot be (nothing is left behind and an
// earlier thumbnail stays as it was): logs "can't open <thumbnail> for write
// \n" (unless image.jpeg is empty, when nothing is written or logged).
//
// When `picture` is given, a thumbnail name that leads to that very file (a
// thumbnail folder that is a link back to the pictures) is never replaced:
// the write fails instead.  On a failure *reason, when given, gets the
// system's words for it ("Permission denied"), empty when there are none.
int WriteThumbnailImage(std::string_view thumbnail, const ThumbnailImage& image,
                        const FileIdentity* picture = nullptr, std::string* reason = nullptr);

// Reads the full size from a JPEG header (no decoding), as stored: a
// picture with an EXIF orientation of 5 to 8 shows with width and height
// exchanged.  When `orientation` is given, it gets the EXIF orientation of
// the first EXIF block, 1..8; 1 (shown as stored) when there is none or it
// is damaged or out of range.  Returns 0 on success, 1 when an argument
// (other than `orientation`) is missing, 2 when the file cannot be opened
// (logs "can't open <path> for reading\n"), 3 when the library reports an
// error in the header (its message on standard error); on failure *width,
// *height and *orientation keep their values.
int ReadJpegSize(std::string_view path, int* width, int* height, int* orientation = nullptr);

// 1 when the picture is newer than the thumbnail, or either file cannot be
// opened or timed; -1 when it is older; 0 when both DOS times (two-second
// steps) are equal.  Logs "Get Size of:(<picture>)" when verbosity is below 2.
int CompareFileTimes(int verbosity, std::string_view picture, std::string_view thumbnail);
