// The thumbnail maker: JPEG thumbnails through libjpeg's 6.2 interface, the
// JPEG header size, and the freshness test on DOS file times.
//
// Library messages (errors and the first warning of a picture) go to
// standard error through libjpeg's own error manager; this module's own
// messages go through the run log.
#pragma once

#include <string_view>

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
// The file is written under a hidden temporary name (".<name>.<token>.<n>.tmp")
// in the thumbnail's directory and renamed over the thumbnail only on
// success, so a failure leaves an earlier thumbnail as it was and no
// temporary file behind.  The picture and the thumbnail may be the same file
// (the second pass).
//
// Returns 0 on success and 1 on every failure:
//   - picture cannot be opened: logs "can't open <picture> for reading\n";
//   - the library rejects the picture (not a JPEG, broken beyond its
//     recovery, more than 512 MiB of decoder memory, or more than 128 MiB
//     to hold the scaled picture while it is turned upright): its message on
//     standard error only;
//   - the thumbnail cannot be written (temporary file not created, not
//     completed, not renamed): logs "can't open <thumbnail> for write \n".
// *width and *height get the (upright) thumbnail's size once decoding has
// started and the temporary file is open; on a failure before that, and
// whenever the thumbnail cannot be written, they keep their values.
// An error inside the encoder (a write error on a full disk) ends the
// process with the failure status, as libjpeg's standard error manager does.
int MakeThumbnail(std::string_view picture, std::string_view thumbnail, int* width, int* height);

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
