// Generator of example PNG, WebP, HEIC and AVIF pictures for tests, fuzz
// seeds and the benchmark, made with the formats' own encoders (libpng,
// libwebp and libwebpmux, libheif with x265 and aom), so that no binary
// picture needs to live in the repository.
//
// Every recipe describes the picture as a viewer shows it (upright); the
// generator stores it turned the other way when an orientation is asked for,
// so a reader that honours the orientation gives the described picture back.
#pragma once

#include <string>
#include <vector>

enum class FormatKind {
  kPng,
  kWebpLossy,
  kWebpLossless,
  kHeic,  // HEVC through x265
  kAvif,  // AV1 through aom
};

// How the PNG samples are stored (PNG only).
enum class PngLayout {
  kRgb,      // colour type 2, or 6 with alpha
  kGrey,     // colour type 0, or 4 with alpha
  kPalette,  // colour type 3; alpha through a tRNS chunk
};

enum class PictureContent {
  // Smooth gradients, soft value-noise texture and mild per-pixel noise: a
  // photograph's compressibility.  Every channel stays within 40..215, so a
  // pure red, white or black area is never mistaken for content.
  kPhoto,
  // Every pixel the colour `flat`: the most a format compresses.
  kFlat,
};

struct FormatPictureSpec {
  FormatKind kind = FormatKind::kPng;
  int width = 64, height = 48;  // upright, 1..65500 (WebP 1..16383)
  PictureContent content = PictureContent::kPhoto;
  unsigned char flat[3] = {90, 140, 200};
  unsigned seed = 1;  // same recipe and seed give the same pixels
  // A pure red square in the top-left corner (upright) whose side is a
  // quarter of the smaller side, at least 1 pixel.
  bool mark = false;
  // Transparency, in vertical bands of the upright picture: opaque left of
  // width/2, alpha 128 from width/2 to 3*width/4, fully transparent from
  // 3*width/4 on (colour still that of the content).
  bool alpha = false;
  // The stored picture is the upright one turned back by this EXIF
  // orientation (1..8; 0 writes none): PNG gets an eXIf chunk, WebP an EXIF
  // chunk, HEIF irot/imir properties.
  int orientation = 0;
  // WebP only: the EXIF chunk begins with "Exif\0\0" before its TIFF header,
  // as some writers do.
  bool exifIdentifier = false;
  // An ICC profile to embed (PNG iCCP, WebP ICCP, HEIF colr 'prof'); empty:
  // none.  MinimalIccProfile() makes one libpng accepts.
  std::vector<unsigned char> icc;
  // HEIF only: the nclx colour primaries to write (1 BT.709, 12 Display
  // P3); 0: libheif's default.
  int nclxPrimaries = 0;
  // HEIF only: 8, or 10 for samples of 10 bits (each level v stored as
  // v * 4 + v / 64, which a reader scaling to 8 bits gives back as v).
  int heifBitDepth = 8;
  // PNG only.
  PngLayout pngLayout = PngLayout::kRgb;
  int pngBitDepth = 8;  // 1, 2, 4, 8 (grey and palette) or 16 (grey and RGB)
  bool interlaced = false;
  // Animation: more than one frame.  WebP: an animation whose first frame
  // covers the canvas only from (frameX, frameY) on (even numbers) and whose
  // later frames are plain blue.  PNG: acTL, fcTL and fdAT chunks with a
  // plain blue second frame (libpng reads the default image, IDAT).
  int frames = 1;
  int frameX = 0, frameY = 0;
  // HEIF only: an embedded thumbnail fitted in a square of this side; 0:
  // none.
  int thumbnailBox = 0;
  // HEIF only: an EXIF block attached to the primary image
  // (heif_context_add_exif_metadata), as BuildExifBlock (picture_gen.h) makes
  // it, "Exif\0\0" first; empty: none.
  std::vector<unsigned char> heifExif;
  int quality = 80;  // lossy formats, 0..100
  // Encoder effort, fastest by default (tests, seeds, the benchmark's
  // pictures): zlib level 6 for PNG, method 0 for WebP, x265's ultrafast
  // preset and aom's speed 9.  Off: what compresses most (zlib level 9,
  // WebP method 4 lossy and 6 lossless), and the HEIF encoders' defaults.
  bool fastest = true;
};

// The upright picture a recipe describes, RGBA, four bytes a pixel, rows of
// width * 4 bytes: what a reader should give back before composing the
// alpha over white (up to the lossy formats' error).
std::vector<unsigned char> RecipePixels(const FormatPictureSpec& recipe);

// A small ICC profile for an RGB display device, valid enough for libpng to
// keep it: a header and an empty tag table, then filler bytes that do not
// compress up to `size` bytes (at least 132; libpng passes over an iCCP
// chunk of fewer than 92 bytes, which a profile of zeros would make).
// `tag` is written in the creator field so that profiles can be told apart.
std::vector<unsigned char> MinimalIccProfile(unsigned tag, size_t size = 400);

// A PNG of width x height 1-bit grey pixels, all black, not interlaced,
// deflated at zlib's best row by row, so that no picture of its size is
// ever held (16384 x 16384 makes about 32 KB): the largest picture a small
// PNG file can claim honestly, for the tests of what decoding one costs.
// `padding` bytes of a private ancillary chunk ('prVt') go before the image
// data.
std::vector<unsigned char> BlackPng(unsigned width, unsigned height, size_t padding = 0);

// Encodes the picture described by `recipe` into *out.
// Returns 0 on success.  Returns 2 when the recipe is out of range or an
// encoder fails; *out is then empty and *error, when given, says why.
int MakeFormatPicture(std::vector<unsigned char>* out, const FormatPictureSpec& recipe,
                      std::string* error = nullptr);

// The same, written to `path` (replacing any file there).  Returns 0, 1 when
// the file cannot be written (a partly written file is removed), 2 as above.
int WriteFormatPicture(const std::string& path, const FormatPictureSpec& recipe,
                       std::string* error = nullptr);
