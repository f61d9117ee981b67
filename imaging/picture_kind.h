// What kind of picture a file holds, by its name and by its first bytes,
// and what a picture of each kind may claim: pixels for each byte of its
// file, sides, and the memory its decode is counted to need.  The readers
// (picture_readers.h) hold their pictures to these bounds; picture_formats.h
// tells which messages a refusal gives.
//
// Every function here may run on any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class PictureFormat { kJpeg, kPng, kWebp, kHeif, kAvif, kNone };

// The format a file name says: ".png", ".webp", ".heic" and ".heif" (kHeif),
// ".avif", and the JPEG names of IsPictureName (".jpg", ".jpeg", ".jpe"), in
// any case, after at least one other character.  kNone for any other name
// ("photo.png_original", ".png").
PictureFormat PictureFormatOfName(std::string_view name);

// The format the first `length` bytes of a file show: the PNG signature;
// "RIFF", four bytes, "WEBP"; JPEG's FF D8 FF; an ISO BMFF "ftyp" box at the
// start whose major or compatible brands (those inside the box and inside
// the bytes given) include avif or avis (kAvif), or else heic, heix, hevc,
// hevx, heim, heis, mif1 or msf1 (kHeif).  kNone otherwise.  Reads nothing
// outside bytes[0 .. length).
PictureFormat PictureFormatOfBytes(const unsigned char* bytes, size_t length);

// True when a file named `name` may hold a picture whose bytes show
// `bytes`: the formats agree, or the name ends in ".heif", the container's
// general name, and the bytes show kHeif or kAvif.
bool PictureBytesFitName(std::string_view name, PictureFormat bytes);

// The format's name in messages: "JPEG", "PNG", "WebP", "HEIF", "AVIF";
// "unknown" for kNone.
const char* PictureFormatName(PictureFormat format);

// --- Limits --------------------------------------------------------------------------

// The most pixels a picture may claim for each byte of its file, set from
// flat pictures (the most a format compresses) made by the formats' own
// encoders, with a margin; see picture_kind.cpp for the measurements.
// 0 for kNone.
uint64_t MostPixelsPerByte(PictureFormat format);

// The most memory one decode may need; see PictureMemoryNeed.  Unlike a
// JPEG picture, whose rows stream out of the decoder (its 512 MiB cap is
// on the coefficients of a progressive picture), these pictures are held
// whole as RGB beside the decoder's own frames: a 48-megapixel HEIC
// photograph, as phones make them, is counted about 690 MiB (it takes
// about 340).  So 1 GiB takes HEIC pictures up to about 71 megapixels,
// AVIF up to 39, PNG up to 268 and WebP (lossy or lossless alike) up to 97,
// less their files' bytes where those are counted.
constexpr uint64_t kPictureMemoryLimit = 1024ULL * 1024 * 1024;

// libpng's user limit on each side (JPEG's own limit).
constexpr int kMostPictureSide = 65500;

// libheif's security limit on each side (its own default, set explicitly).
constexpr int kMostHeifSide = 32768;

// The memory a decode of a picture of `pixels` pixels (upright size) and
// `fileBytes` bytes in `format` is counted to need, in bytes: the format's
// working buffers per pixel (measured; see picture_kind.cpp), the RGB
// result, and the file's bytes where they are held whole (WebP) or may be
// (HEIF, its coded image).  `turned`: the picture is turned upright by an
// EXIF orientation (a second RGB buffer).
uint64_t PictureMemoryNeed(PictureFormat format, uint64_t pixels, uint64_t fileBytes, bool turned);
