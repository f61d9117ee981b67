// The thumbnail of one picture made and written in one call, for tests and
// the fuzz target: what the walk does with MakeThumbnailImage and
// WriteThumbnailImage, one pass at a time, so that a second pass can be made
// from the thumbnail's file and compared with the one made in memory.
#pragma once

#include <cstdint>
#include <string_view>

struct CapturedLog;

// Makes the thumbnail of `picture` at `thumbnail` in one pass (no second
// pass), as MakeThumbnailImage makes it and WriteThumbnailImage writes it.
// The picture and the thumbnail may be the same file.  Messages go as in
// thumbnail.h: to `messages` when given, else reported at once.
//
// Returns 0 on success.  Returns 1 on every failure:
//   - an argument is empty or nullptr: nothing is reported;
//   - the picture cannot be opened, or the library rejects it, or the
//     encoder fails: as MakeThumbnailImage reports it, and nothing is
//     written;
//   - the thumbnail cannot be written: as WriteThumbnailImage reports it,
//     and an earlier thumbnail stays as it was.
// *width and *height get the (upright) thumbnail's size once decoding has
// started; on a failure before that, and whenever the thumbnail cannot be
// written, they keep their values.
int MakeThumbnail(std::string_view picture, std::string_view thumbnail, int* width, int* height,
                  CapturedLog* messages = nullptr);
// The same with the encoder's output limited to `outputLimit` bytes
// (ThumbnailOptions::outputLimit; 0: none).
int MakeThumbnail(std::string_view picture, std::string_view thumbnail, uint64_t outputLimit,
                  int* width, int* height, CapturedLog* messages = nullptr);
