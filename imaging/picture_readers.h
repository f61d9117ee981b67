// The readers of picture_formats.h, one for each format beside JPEG:
// picture_png.cpp, picture_webp.cpp and picture_heif.cpp.  Each takes a
// file that picture_formats.cpp has opened and checked against its name
// (reader_support.h); nothing else calls them.
//
// Each reader returns 0 on success and 3 on failure, having reported why to
// file.messages (see picture_formats.h); the file stays open for the caller
// to close, at any position.
#pragma once

#include "imaging/decoded_picture.h"
#include "imaging/reader_support.h"

// The readers.  Each *Size function sets *width and *height (upright) only
// on success; each Decode* function fills *picture (width, height, rgb, icc,
// fullWidth, fullHeight and the HEIF fields) only on success.
int ReadPngSize(const PictureFile& file, int* width, int* height);
// `box` as for DecodePicture: a PNG or WebP reader may decode the picture
// reduced, setting its extent; the others leave the extent 0 (the whole
// picture), which DecodePicture fills in.
int DecodePng(const PictureFile& file, int box, DecodedPicture* picture);
int ReadWebpSize(const PictureFile& file, int* width, int* height);
int DecodeWebp(const PictureFile& file, int box, DecodedPicture* picture);
int ReadHeifSize(const PictureFile& file, int* width, int* height);
int DecodeHeif(const PictureFile& file, int box, DecodedPicture* picture);
