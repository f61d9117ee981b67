// The decoders of the picture formats beside JPEG: PNG (libpng), WebP
// (libwebp and libwebpdemux), HEIC and AVIF (libheif).  Each turns a file
// into one packed, upright RGB8 buffer and its colour profile, the input of
// the resample-and-encode step; JPEG pictures keep their own path
// (thumbnail.h).
//
// Return codes, names and messages follow thumbnail.h: names are relative to
// a base folder with the last part used exactly; `messages`, the last
// parameter, collects every message in order (nullptr: reported at once).
// "can't open <name> for reading\n" is a logged message; everything said
// about a picture's content (a library's error, one warning of a picture:
// libpng's first, libheif's last, and the refusals below) is a library
// message, in the library's words, as libjpeg's are for a JPEG picture.
//
// Hostile files.  A header can claim any size in a few bytes, so before
// anything is decoded a picture is refused, like a broken one, when:
//   - its claimed pixels exceed MostPixelsPerByte(format) for each byte of
//     its file: "Picture file too short for the <w> x <h> pixels it claims";
//   - decoding it would need more than kPictureMemoryLimit (the estimate of
//     PictureMemoryNeed): "Picture of <w> x <h> pixels needs <n> MiB to
//     decode, more than <m> MiB";
//   - a side exceeds its library's limit: libpng's user limits at
//     kMostPictureSide, libheif's security limit at kMostHeifSide (WebP's
//     format holds at most 16383): the library's message;
//   - a HEIF grid or overlay image states an output size with a side of 0
//     or more pixels than (w + 64) x (h + 64) of the primary image's
//     declared w x h: "HEIF grid item <id> states <W> x <H> pixels[, beyond
//     the <w> x <h> the primary image declares]" ("overlay" for an overlay;
//     a stated size is also held to the bound of pixels for each byte); or
//     its data cannot be found or read: "HEIF grid item <id> cannot be
//     checked: <why>"; or the file's item list cannot be read: "HEIF item
//     list cannot be read: <why>" (see heif_boxes.h and picture_heif.cpp);
//   - a HEIF coded image that the decode would decode (the primary image
//     or the embedded thumbnail chosen, its tiles, its alpha image) is
//     coded, as its HEVC parameter sets or AV1 sequence headers state, at
//     more pixels than (w + 64) x (h + 64) of the declared w x h: "HEIF
//     image item <id> is coded at <W> x <H> pixels, beyond the <w> x <h>
//     the image declares" (also held to the bound of pixels for each
//     byte); a coded image whose size cannot be read counts as large as
//     libheif's side limit allows on both sides, and the decode is refused
//     when that needs more than kPictureMemoryLimit: "Picture of <w> x <h>
//     pixels may decode to <n> pixels, which need <m> MiB, more than
//     <l> MiB" (see codec_headers.h).
// Each decode holds its estimated memory of the shared decoder budget
// (decoder_budget.h) while it runs, so the passes that run at once wait for
// each other as JPEG passes do.  No library error ends the process.  The
// libraries' messages come to the sink, but for a few that libheif's
// decoders write on standard error themselves (libde265 about broken HEVC
// parameter sets, dav1d about the alpha planes of AVIF pictures; see
// picture_heif.cpp).
//
// Every function here may run on any thread; none keeps state between calls.
#pragma once

#include <string_view>

#include "imaging/decoded_picture.h"
#include "imaging/picture_kind.h"

struct BaseFolder;
struct CapturedLog;

// --- Decoding --------------------------------------------------------------------------

// Reads the upright size of a PNG, WebP, HEIF or AVIF picture from its
// header, without decoding its pixels: the size viewers show (width and
// height exchanged for a PNG or WebP picture whose EXIF orientation is 5 to
// 8; for HEIF the size after its transformations).  The orientation is read
// where the full decode reads it: a PNG eXIf chunk before the image data, a
// WebP EXIF chunk (the first 64 KiB of its payload); a damaged or missing
// one means none.  A picture whose claimed size fails the pixels-per-byte
// bound is refused here too.
//
// Returns 0 on success.  On failure *width and *height keep their values,
// and it returns:
//   1 when `name` is empty, `width` or `height` is nullptr, or the name is
//     not one of these formats' (JPEG included): nothing is reported;
//   2 when the file cannot be opened: reports "can't open <name> for
//     reading\n";
//   3 when the file's first 256 bytes do not fit the name
//     (PictureFormatOfBytes, PictureBytesFitName), or the
//     header is broken, cut short or refused: the library's message, or
//     "Picture file is not <format> as its name says" (", but <format>"
//     when the bytes show another known one), or the refusal above.
int ReadPictureSize(const BaseFolder& base, std::string_view name, int* width, int* height,
                    CapturedLog* messages);

// Decodes a PNG, WebP, HEIF or AVIF picture into *picture.
//
// `box` is the longer side of the largest image the caller will make from
// it (0: the full picture is wanted).  A PNG picture that is not
// interlaced, at least four times the box on its longer side, is decoded
// reduced: its rows stream through, each block of k x k pixels (fewer at
// the right and bottom edges) averaged into one, k the largest whole
// number that leaves the longer side at least twice the box (at most
// 4096), so its memory is that of the reduced picture and a few rows.  A
// lossy WebP picture (VP8, with or without alpha) whose first frame is its
// canvas is decoded by libwebp's own scaler at the same reduced size
// (rounded up), whole.  Other PNG and WebP pictures (interlaced PNG,
// lossless WebP, whose decoder holds the whole picture, and frames placed
// on a larger canvas) are decoded whole.  A HEIF or AVIF file with an embedded
// thumbnail image at least 2 * box on its longer side, whose proportions are
// the picture's own (within one thumbnail pixel), gives the smallest such
// thumbnail instead of its primary image.
//
// Rules:
//   - alpha is composed over white (premultiplied HEIF alpha as such);
//     16-bit samples are scaled to 8 bits; grey and palette pictures become
//     RGB;
//   - PNG and WebP pictures are turned upright by their EXIF orientation
//     (as ReadPictureSize reads it); HEIF pictures by their own irot and
//     imir properties, which libheif applies, and never again by EXIF;
//   - the ICC profile is returned as stored (PNG iCCP, WebP ICCP, HEIF colr
//     'prof' or 'rICC'), not applied; see nclxPrimaries for nclx boxes;
//   - an animation gives its first frame as shown: a WebP animation's first
//     frame over a transparent canvas (so white outside the frame), an
//     animated PNG's default image (IDAT, the image libpng reads); a HEIF
//     image sequence without a primary image is a broken picture;
//   - a file cut short is a broken picture in every format (a PNG picture
//     too, where libpng could give the rows before the cut: one rule for
//     all three readers).  ReadPictureSize still gives the size of a PNG or
//     WebP picture cut after its header; libheif checks at the header that
//     the image data lie inside the file, so a HEIF file cut short has no
//     size either.
//
// Returns 0 with *picture filled.  On failure the codes and messages are
// those of ReadPictureSize (with 1, *picture is unchanged; with 2 and 3 it
// is empty, its default value),
// with 3 also for every decoding error, the memory limit, and a failed
// allocation ("Insufficient memory for a picture of <w> x <h> pixels").
int DecodePicture(const BaseFolder& base, std::string_view name, int box, DecodedPicture* picture,
                  CapturedLog* messages);
