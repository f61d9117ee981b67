// The thumbnail maker: JPEG thumbnails through libjpeg's 6.2 interface and
// the JPEG header size.
//
// Return codes: a function that can fail returns 0 on success and, on
// failure, a positive code listed in its comment (1 where it tells no
// failures apart), with what its outputs hold then.  ChooseScale answers a
// question instead (a scale).
//
// Names: each function takes its file names relative to a base folder (the
// walk's), or, in the form without one, relative to the current directory;
// the last part of each name is used exactly (a name the directory search
// returned, or a thumbnail's built from one).
//
// Messages: a function that reports anything takes `messages` as its last
// parameter.  Given a sink, every message is appended to it in order and
// nothing is logged or written anywhere: this module's own messages as logged
// messages (the text quoted in the function's comment, as LogMessage would
// log it), the library's (its errors, and the first warning about a picture)
// as library messages (standardError set, the library's own words).  Without
// one (nullptr, the default) they are reported at once: this module's own
// through LogMessage, the library's through ReportLibraryMessage (standard
// error only).  So a worker hands its messages back with its result, and
// only the thread that logs writes them.
//
// Every function here may run on any thread; none keeps state between calls,
// and no error of the library ends the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BaseFolder;
struct CapturedLog;
struct FileIdentity;

// The scale denominator for a picture: 1 when its larger side is at most 128,
// 2 up to 256, 4 up to 512, 8 above.
int ChooseScale(int width, int height);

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
  // The JPEG quality of every pass (1..100), and a comment each pass writes
  // into its thumbnail (none when empty or longer than 65533 bytes).  The
  // designed thumbnail is quality 15 without a comment.
  int quality = 15;
  std::string mark;
  // For tests of the encoder's error recovery: a limit on each pass's output
  // buffer in bytes, as if memory ran out there.  With a limit, the buffer
  // starts at the smaller of its usual 64 KiB and the limit, and a growth
  // past the limit fails as a failed allocation does: the library's
  // "Insufficient memory" error.  0 (the default): no limit.
  uint64_t outputLimit = 0;
};

// Makes the thumbnail of `picture` in memory: decoded at 1/ChooseScale (the
// library's DCT scaling), encoded at quality 15 as a baseline 3-component
// JFIF.  Gray, YCbCr, CMYK and YCCK pictures all give RGB thumbnails.  A
// picture whose first EXIF block holds an orientation of 2 to 8 (stored
// mirrored, sideways or upside down) gives an upright thumbnail, as viewers
// show the picture: for 5 to 8 its width and height are exchanged.  The
// thumbnail itself holds no EXIF block, so it is upright as stored and a
// second pass from it leaves it so.  Orientation 1, none, or a damaged or
// out-of-range one: the rows are encoded as stored.
//
// With options.secondPass, a first thumbnail still above 128 pixels is made
// once more from its bytes in memory: image->jpeg then holds exactly the
// bytes that a first pass into a file, followed by a pass from that file,
// would leave in it.  A progressive picture decoded at 1/8 is read without
// the scans that scale never reads (see scan_filter.h), unless
// options.scanFilter is off; the thumbnail is the same byte for byte.
//
// Returns 0 when every pass succeeded.  Returns 1:
//   - when `picture` is empty or `image` is nullptr: nothing is reported;
//     *image is unchanged;
//   - when the picture cannot be opened: reports "can't open <picture> for
//     reading\n"; *image is unchanged;
//   - when the library rejects the picture (not a JPEG, broken beyond its
//     recovery, more than 512 MiB of decoder memory, more than 128 MiB to
//     hold the scaled picture while it is turned upright), or the encoder
//     fails (no memory for the thumbnail): the library's message;
//     image->jpeg stays empty (width and height are set when decoding had
//     started);
//   - when the library rejects the first thumbnail in the second pass (only
//     for want of memory): the library's message; image->jpeg keeps the
//     first thumbnail.
// A picture the library recovers from (cut short, damaged data) gives 0 and
// the library's warning.
int MakeThumbnailImage(std::string_view picture, ThumbnailImage* image,
                       const ThumbnailOptions& options = ThumbnailOptions(),
                       CapturedLog* messages = nullptr);
int MakeThumbnailImage(const BaseFolder& base, std::string_view picture, ThumbnailImage* image,
                       const ThumbnailOptions& options, CapturedLog* messages);

// Writes image.jpeg at `thumbnail` under a hidden temporary name
// (".<name>.~<pid>-<n>.tmp", see PendingFile) in the thumbnail's directory,
// renamed over the thumbnail only when it was written whole.  The picture
// and the thumbnail may be the same file (the second pass from a file).
// When `picture` is given, a thumbnail name that leads to that very file (a
// thumbnail folder that is a link back to the pictures) is never replaced:
// the write fails instead.
//
// Returns 0 when written.  Returns 1, with nothing left behind and an
// earlier thumbnail as it was:
//   - when `thumbnail` or image.jpeg is empty: nothing is reported;
//   - when it cannot be written (temporary file not created, not written
//     whole, not renamed, a full disk included): reports "can't open
//     <thumbnail> for write \n"; *reason, when given, gets the system's
//     words for it ("Permission denied"), empty when there are none.
// On success *reason, when given, is empty.
int WriteThumbnailImage(std::string_view thumbnail, const ThumbnailImage& image,
                        const FileIdentity* picture = nullptr, std::string* reason = nullptr,
                        CapturedLog* messages = nullptr);
int WriteThumbnailImage(const BaseFolder& base, std::string_view thumbnail,
                        const ThumbnailImage& image, const FileIdentity* picture,
                        std::string* reason, CapturedLog* messages);

// What a thumbnail or preview may take the place of, besides nothing: an
// empty file, or a JPEG image of ours, one that carries a mark of ours
// (IsOurMark) or, with `designedToo` and the picture's size known, an
// unmarked image of the designed size of a picture of pictureWidth x
// pictureHeight, either way round (as ThumbnailMatches keeps it).
struct OwnPlace {
  bool designedToo = false;
  bool pictureKnown = false;
  int pictureWidth = 0, pictureHeight = 0;
};

// WriteThumbnailImage for the walk's thumbnails and previews, which replace
// only a file of their own.  Returns 0 and 1 as WriteThumbnailImage does
// (a place that leads to `picture` itself included), and 2, nothing made and
// nothing touched, when the place holds a symbolic link (*reason "a symbolic
// link is in its place"; never written through, whatever it leads to) or a
// file that OwnPlace does not count as ours (*reason "the file there is not
// a thumbnail of ours").  Nothing is reported for 2: the caller says it.
int WriteOwnThumbnailImage(const BaseFolder& base, std::string_view thumbnail,
                           const ThumbnailImage& image, const FileIdentity* picture,
                           const OwnPlace& own, std::string* reason, CapturedLog* messages);

// Reads the full size from a JPEG header (no decoding), as stored: a
// picture with an EXIF orientation of 5 to 8 shows with width and height
// exchanged.  When `orientation` is given, it gets the EXIF orientation of
// the first EXIF block, 1..8; 1 (shown as stored) when there is none or it
// is damaged or out of range.
//
// Returns 0 on success.  On failure *width, *height and *orientation keep
// their values, and it returns:
//   1 when `path` is empty or `width` or `height` is nullptr: nothing is
//     reported;
//   2 when the file cannot be opened: reports "can't open <path> for
//     reading\n";
//   3 when the library reports an error in the header: the library's
//     message.
int ReadJpegSize(std::string_view path, int* width, int* height, int* orientation = nullptr,
                 CapturedLog* messages = nullptr);
int ReadJpegSize(const BaseFolder& base, std::string_view path, int* width, int* height,
                 int* orientation, CapturedLog* messages);


// --- Sized images: thumbnails in a box, and previews ---------------------------
//
// Beside the designed thumbnail (above, unchanged), a picture can give
// images of a chosen size: a thumbnail in an N x N box (--thumb-size) and a
// web-size preview (--previews).  Each is made by shrink-on-load (the
// largest DCT scale that keeps the picture at least 1.5 times as large as
// the image asked for) and a Lanczos-3 resampling to the exact size (resample.h),
// upright, in sRGB (colour_profile.h), and encoded as a baseline JFIF at its
// own quality with its mark as a comment.

// One image asked of a picture.
struct SizedTarget {
  int box = 0;        // the longer side in pixels, above 0; a smaller picture is not enlarged
  int quality = 82;   // JPEG quality, 1..100 (the library takes a value outside as the nearer end)
  // The image's one JPEG comment (COM segment), at most 65533 bytes (a
  // marker segment's most: a longer one is the library's error "Bogus marker
  // length", and the images fail); empty: none.
  std::string mark;
  // For tests: a limit on this image's output buffer, as
  // ThumbnailOptions::outputLimit.  0 (the default): no limit.
  uint64_t outputLimit = 0;
};

// One image made: its file's bytes and its size as made (upright).
struct SizedImage {
  std::vector<unsigned char> jpeg;  // empty when it was not made
  int width = 0, height = 0;
};

// The size of a picture of width x height (upright) fitted into a box x box
// square: the longer side `box`, the other in proportion rounded to the
// nearest pixel (a half up) and at least 1.  A picture that already fits
// keeps its size.  A size or box below 1 gives 0 x 0.  Null outputs: nothing
// is done.
void FitInBox(int width, int height, int box, int* fitWidth, int* fitHeight);

// The designed thumbnail's size (MakeThumbnailImage with the default
// options) of a picture whose header gives width x height, as stored: the
// first pass at 1/ChooseScale, the second when still needed, each rounding
// up as the library's DCT scaling does (ceil(width / scale)).  The result is
// as stored too: for a picture with an EXIF orientation of 5 to 8,
// MakeThumbnailImage gives it with width and height exchanged.  A size below
// 1 gives 0 x 0.
void DesignedThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight);

// The DCT scale denominator (1, 2, 4 or 8) at which MakeSizedImages decodes
// a picture of width x height whose largest target has box `box`: the
// largest reduction that keeps the picture at least 1.5 times the target's
// fitted size (FitInBox) on both sides, so that the resampler gets the
// detail the image needs; 1 when no reduction does, or a size or the box is
// below 1.
int SizedDecodingScale(int width, int height, int box);

// Makes every target in `targets` from one decode of `picture` (named as
// for MakeThumbnailImage): decoded at SizedDecodingScale of its size and
// the largest target's box, converted to sRGB when it carries an ICC colour
// profile of another space (an RGB or gray profile for a gray, YCbCr or RGB
// picture; a CMYK profile for a CMYK or YCCK one, whose rows are converted
// through it instead of the plain conversion), resampled to each
// target's fitted size (FitInBox of the upright picture), turned upright by
// its EXIF orientation as MakeThumbnailImage turns it, and encoded at the
// target's quality with its mark.  A picture already inside a target's box
// keeps its size, re-encoded.  Since the largest target chooses the scale,
// a smaller target made in the same call may come from more pixels than it
// would alone (and differ from it made alone by a little); targets that
// need the same scale give the same bytes together as alone.
//
// *images gets one entry per target, in order.  A progressive picture
// decoded at 1/8 goes through the scan filter unless `scanFilter` is off,
// and, when the filter understood it, is decoded from its DC scans alone
// (dc_image.h): components at full resolution give the same pixels as
// without the filter, lower-sampled ones (the chroma of 4:2:0) a little
// less detail.  Memory: the same per-picture limits as
// MakeThumbnailImage (the decoded picture held whole counts as a turned
// one: at most 128 MiB), and the shared decoder budget, whose share counts
// the decoded picture and the largest image and is held until the images
// are made.
//
// Returns 0 when every image was made.  Returns 1:
//   - when `picture` is empty, `images` is nullptr, `targets` is empty or a
//     target's box is below 1: nothing is reported; *images is unchanged;
//   - on the other failures of MakeThumbnailImage (the picture cannot be
//     opened, the library rejects it, the encoder fails), reported the same
//     way; then every jpeg is empty, and widths and heights are set when
//     decoding had started.
// A picture the library recovers from gives 0 and the library's warning.
int MakeSizedImages(const BaseFolder& base, std::string_view picture,
                    const std::vector<SizedTarget>& targets, std::vector<SizedImage>* images,
                    bool scanFilter = true, CapturedLog* messages = nullptr);

// Makes every target in `targets` from a picture already decoded into
// memory, as MakeSizedImages does from its decode: `pixels` holds `height`
// rows of `width` RGB pixels, packed (width * 3 bytes a row), upright and in
// sRGB.  Each target is resampled to FitInBox(width, height, box) (a picture
// inside the box is copied) and encoded at its quality with its mark.  For
// the decoders of other picture formats.
//
// *images gets one entry per target, in order, with its size.  Returns 0
// when every image was made.  Returns 1:
//   - when `pixels` or `images` is nullptr, a size is below 1, `targets` is
//     empty or a target's box is below 1: nothing is reported; *images is
//     unchanged;
//   - when the encoder fails (no memory): the library's message; every jpeg
//     is empty.
int EncodeSizedImages(const unsigned char* pixels, int width, int height,
                      const std::vector<SizedTarget>& targets, std::vector<SizedImage>* images,
                      CapturedLog* messages = nullptr);

// The same for a picture that a decoder gave reduced (picture_formats.h):
// `pixels` covers extentWidth x extentHeight of its width x height pixels
// from the top left corner (as ResampleLanczos3 takes it), and stands for
// a picture of fullWidth x fullHeight, which each target fits (FitInBox of
// the full size, so the images have the sizes of those made from the full
// picture).  With the extent the whole buffer and the full size its own,
// it is EncodeSizedImages.  Returns as EncodeSizedImages does, 1 also when
// an extent is out of ResampleLanczos3's range or a full size is below 1.
int EncodeReducedImages(const unsigned char* pixels, int width, int height, double extentWidth,
                        double extentHeight, int fullWidth, int fullHeight,
                        const std::vector<SizedTarget>& targets, std::vector<SizedImage>* images,
                        CapturedLog* messages = nullptr);

// Reads a JPEG file's size from its header, as stored, and the text of its
// first comment segment (*mark, its bytes as they stand; empty when it has
// none).  Returns and reports as ReadJpegSize (1 also when `mark` is
// nullptr); on failure *width and *height keep their values and *mark is
// empty.
int ReadJpegMark(const BaseFolder& base, std::string_view path, int* width, int* height,
                 std::string* mark, CapturedLog* messages);

// The text every mark begins with: the comment that thumbnails and previews
// made with chosen settings carry.  A comment that does not begin so was
// written by another program and is no mark.
constexpr const char* kMarkPrefix = "Vistarelle ";

// True when a comment is one of our marks (begins with kMarkPrefix).
bool IsOurMark(const std::string& comment);
