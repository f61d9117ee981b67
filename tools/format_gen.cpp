/*
 * Generates PNG, WebP, HEIC and AVIF pictures from a FormatPictureSpec, in memory or as a file.
 * RecipePixels computes the upright RGBA pixels, ShowAs turns them by the inverse of the wanted
 * orientation, and the encoder for the chosen kind stores the turned pixels together with that
 * orientation, so a viewer that obeys it shows the upright picture again. Pixels depend on the
 * spec alone, so equal specs give equal pixels. Inner steps report failure as false plus a text,
 * which the two outermost functions turn into return codes. BlackPng and MinimalIccProfile stand
 * apart and assemble their bytes directly.
 */
#include "tools/format_gen.h"

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace {

// --- The upright picture ---------------------------------------------------------

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Each argument has its own multiplier, so exchanging x and y, say, gives another value.
  // Unsigned arithmetic wraps by definition, which makes the result repeatable: a pixel can be
  // computed again from the spec without any stored state.
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= (d + 0x27D4EB2Fu) * 0x27D4EB2Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return h ^ (h >> 15);
}

// Value noise: random levels on a lattice of `cell` pixels, blended with a
// smoothstep, -1..1.
double ValueNoise(unsigned seed, int channel, int cell, int x, int y) {
  // Lattice corner and position inside the cell: with cell 23 and x = 50, cx is 2 and fx starts as
  // 4/23. Coordinates must not be negative, since division and remainder round toward zero.
  const int cx = x / cell, cy = y / cell;
  double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
  // The smoothstep is flat at 0 and 1, so neighbouring cells join without a crease along the
  // lattice lines.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  auto at = [&](int i, int j) {
    // The low 16 bits map 0 to -1 and 65535 to 1. Channel and cell size share one argument:
    // channel 0 with cell 23 gives 23, channel 1 with cell 5 gives 69, so the layers and channels
    // used here draw on different lattices.
    return static_cast<double>(Hash(seed, static_cast<uint32_t>(channel * 64 + cell),
                                    static_cast<uint32_t>(cx + i), static_cast<uint32_t>(cy + j)) &
                               0xFFFF) /
               32767.5 -
           1.0;
  };
  // Blends along x on the lattice lines above and below, then between the two along y; the result
  // stays within the range of the four corners.
  const double top = at(0, 0) * (1 - fx) + at(1, 0) * fx;
  const double bottom = at(0, 1) * (1 - fx) + at(1, 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Adds up a slanted ramp, a slow sine wave, coarse and fine noise and a jitter of -4 to 4 for each
// pixel, so the picture has smooth slopes as well as fine detail.
unsigned char PhotoLevel(const FormatPictureSpec& r, int channel, int x, int y) {
  const double u = static_cast<double>(x) / r.width, v = static_cast<double>(y) / r.height;
  // The channel term sets the three waves apart, which gives the picture colour rather than grey.
  const double phase = (r.seed % 97) * 0.1 + channel * 2.1;
  double level = 110 + 50 * u - 30 * v + channel * 12 +
                 25 * std::sin(6.2831853 * (1.3 * u + 0.7 * v) + phase) +
                 18 * ValueNoise(r.seed, channel, 23, x, y) + 10 * ValueNoise(r.seed, channel, 5, x, y) +
                 static_cast<double>(Hash(r.seed, static_cast<uint32_t>(channel), static_cast<uint32_t>(x),
                                          static_cast<uint32_t>(y)) %
                                     9) -
                 4;
  // The limits are the outer entries of kCubeLevels, so palette snapping never reaches beyond the
  // cube. They also keep a photo pixel from equalling the mark's 255, 0, 0, which has a palette
  // entry of its own.
  if (level < 40) level = 40;
  if (level > 215) level = 215;
  return static_cast<unsigned char>(level + 0.5);
}

// The grey level libpng gives back for a grey sample of `depth` bits made
// from `level`: the sample scaled up to 8 bits.
unsigned char GreyBack(unsigned char level, int depth) {
  // A 16-bit sample is written as the level times 257, whose high byte is the level itself, so
  // nothing is lost there either.
  if (depth >= 8) return level;
  const unsigned most = (1u << depth) - 1;
  // Rounds to the nearest sample. 255 divides evenly by 1, 3 and 15, so scaling back is exact: at
  // depth 2, level 100 becomes sample 1 and returns as 85. Level 85 gives sample 1 again, so
  // MakePng may repeat the step on pixels already treated here.
  const unsigned sample = (level * most + 127) / 255;
  return static_cast<unsigned char>(sample * 255 / most);
}

// The palette of the PNG palette layout: a 4 x 4 x 4 cube of levels and pure
// red, each at the three alpha levels of the recipe's bands.
constexpr unsigned char kCubeLevels[4] = {40, 98, 156, 215};
// 64 cube colours plus red. Three alpha bands make 3 * 65 = 195 entries, within the 256 that an
// 8-bit index can reach.
constexpr int kPaletteColours = 65;
constexpr unsigned char kAlphaLevels[3] = {255, 128, 0};

// The strict comparison keeps the lower level on a tie: 69 is 29 away from both 40 and 98 and goes
// to 40.
int NearestCube(unsigned char level) {
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (std::abs(kCubeLevels[i] - level) < std::abs(kCubeLevels[best] - level)) best = i;
  return best;
}

// The palette index (colour part) of an RGB colour.
int PaletteColour(const unsigned char* rgb) {
  // Tested first, because the cube would turn pure red into 215, 40, 40.
  if (rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 0) return 64;
  // The three cube positions are base-4 digits with red highest: 98, 40, 215 gives 1 * 16 + 0 * 4
  // + 3 = 19.
  return NearestCube(rgb[0]) * 16 + NearestCube(rgb[1]) * 4 + NearestCube(rgb[2]);
}

// Undoes PaletteColour for indexes 0 to 64: 19 splits into the digits 1, 0, 3 and so into 98, 40,
// 215. Snapping a second time changes nothing, so MakePng finds the same entry for pixels
// RecipePixels has already snapped.
void PaletteRgb(int colour, unsigned char* rgb) {
  if (colour == 64) {
    rgb[0] = 255;
    rgb[1] = rgb[2] = 0;
    return;
  }
  rgb[0] = kCubeLevels[colour / 16];
  rgb[1] = kCubeLevels[colour / 4 % 4];
  rgb[2] = kCubeLevels[colour % 4];
}

// Multiplying across avoids rounding on odd widths. With width 8, columns 0 to 3 are band 0, 4 and
// 5 band 1, 6 and 7 band 2; without alpha the whole row is band 0, opaque.
int AlphaBand(const FormatPictureSpec& r, int x) {
  if (!r.alpha || 2 * x < r.width) return 0;
  return 4 * x < 3 * r.width ? 1 : 2;
}

bool IsGreyPng(const FormatPictureSpec& r) {
  return r.kind == FormatKind::kPng && r.pngLayout == PngLayout::kGrey;
}

bool IsPalettePng(const FormatPictureSpec& r) {
  return r.kind == FormatKind::kPng && r.pngLayout == PngLayout::kPalette;
}

// --- Turning ------------------------------------------------------------------------

// The picture `stored` (w x h, `n` bytes a pixel) as a viewer shows it under
// EXIF orientation `o`, into *shown; *shownW and *shownH get its size.
void ShowAs(const std::vector<unsigned char>& stored, int w, int h, int n, int o,
            std::vector<unsigned char>* shown, int* shownW, int* shownH) {
  const bool swap = o >= 5 && o <= 8;
  const int sw = swap ? h : w, sh = swap ? w : h;
  shown->assign(stored.size(), 0);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      // Runs over the shown picture and looks up where each pixel is stored, so each target is
      // written exactly once. Under orientation 6 a 3 x 2 picture becomes 2 x 3, and shown (0, 0)
      // comes from stored (0, 1). Orientations 0 and 1 copy straight.
      int sx = x, sy = y;
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      std::memcpy(&(*shown)[(static_cast<size_t>(y) * sw + x) * n],
                  &stored[(static_cast<size_t>(sy) * w + sx) * n], n);
    }
  }
  *shownW = sw;
  *shownH = sh;
}

// The orientation that undoes `o`.
int Inverse(int o) { return o == 6 ? 8 : o == 8 ? 6 : o; }

// A TIFF block (no "Exif\0\0") whose IFD0 holds only the orientation.
std::vector<unsigned char> TiffWithOrientation(int orientation) {
  // Numbers are little-endian, as the leading II announces. The value fills just its low byte,
  // enough for 1 to 8, and the block is 26 bytes long.
  return {'I', 'I', 42, 0, 8, 0, 0, 0,                  // header, IFD0 at 8
          1, 0,                                          // one entry
          0x12, 0x01, 3, 0, 1, 0, 0, 0,                  // Orientation, SHORT, count 1
          static_cast<unsigned char>(orientation), 0, 0, 0,  // its value
          0, 0, 0, 0};                                   // no next IFD
}

// The result is always false, so a caller can report and leave in one statement; a null error
// pointer drops the text.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// --- PNG ----------------------------------------------------------------------------

struct PngWriteJob {
  // The job points at vectors that MakePng owns, so a longjmp out of libpng passes over no
  // destructor and their memory is released when MakePng returns.
  std::vector<unsigned char>* out;
  const FormatPictureSpec* recipe;
  int width, height;
  std::vector<unsigned char>* rows;  // the encoded rows, in the caller
  std::vector<unsigned char>* blue;  // the second frame's deflated rows
  std::vector<unsigned char>* tiff;  // the eXIf payload, in the caller
  // Ordered band by band, entry band * 65 + colour, with paletteAlpha running in parallel.
  png_color palette[3 * kPaletteColours];
  png_byte paletteAlpha[3 * kPaletteColours];
  int paletteEntries;
  const char* error;
  jmp_buf jump;
};

void PngWrite(png_structp png, png_bytep data, size_t length) {
  auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
  job->out->insert(job->out->end(), data, data + length);
}

void PngFlush(png_structp) {}

// libpng requires that its error function does not return. The jump lands at the setjmp in
// WritePngRows, which frees the structs and returns false to MakePng.
void PngError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
  job->error = message;
  longjmp(job->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PutBigEndian32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// An APNG frame control chunk's payload for a whole-picture frame.
void FrameControl(unsigned char* p, uint32_t sequence, int width, int height) {
  // Zeroing leaves the frame's x and y offsets at 0, the one position where a frame of full size
  // fits.
  std::memset(p, 0, 26);
  PutBigEndian32(p, sequence);
  PutBigEndian32(p + 4, static_cast<uint32_t>(width));
  PutBigEndian32(p + 8, static_cast<uint32_t>(height));
  p[21] = 1;  // delay 0/1 s
  p[22] = 10;
}

// The setjmp part of the PNG writer: holds nothing with a destructor.
bool WritePngRows(PngWriteJob* job) {
  // The job is registered here for PngError and again in png_set_write_fn for PngWrite, because
  // libpng keeps the error pointer and the I/O pointer apart.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng failures further down jump back to this point. png and info are not assigned after it,
  // so both still hold their values then; the destroy call accepts a null info.
  if (!info || setjmp(job->jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const FormatPictureSpec& r = *job->recipe;
  png_set_write_fn(png, job, PngWrite, PngFlush);
  png_set_compression_level(png, r.fastest ? 6 : 9);
  int colourType = 0;
  switch (r.pngLayout) {
    case PngLayout::kRgb: colourType = r.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB; break;
    case PngLayout::kGrey: colourType = r.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY; break;
    case PngLayout::kPalette: colourType = PNG_COLOR_TYPE_PALETTE; break;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height),
               r.pngBitDepth, colourType, r.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (r.pngLayout == PngLayout::kPalette) {
    png_set_PLTE(png, info, job->palette, job->paletteEntries);
    // tRNS pairs one alpha value with each palette entry, hence the same count.
    if (r.alpha) png_set_tRNS(png, info, job->paletteAlpha, job->paletteEntries, nullptr);
  }
  if (!r.icc.empty())
    png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, r.icc.data(),
                 static_cast<png_uint_32>(r.icc.size()));
  if (r.orientation > 0)
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(job->tiff->size()), job->tiff->data());
  // Writes the chunks that come before IDAT, so acTL and the first fcTL can follow through
  // png_write_chunk and still stand ahead of the image data, as APNG demands.
  png_write_info(png, info);
  // Must equal the row size MakePng computed, since the row loop steps through its buffer by this
  // amount; no transformation that would change it is set.
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (r.frames > 1) {
    unsigned char actl[8];
    PutBigEndian32(actl, static_cast<uint32_t>(r.frames));
    // A play count of 0 repeats the animation without end.
    PutBigEndian32(actl + 4, 0);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), actl, sizeof actl);
    unsigned char fctl[26];
    FrameControl(fctl, 0, job->width, job->height);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("fcTL"), fctl, sizeof fctl);
  }
  // For Adam7 the passes number seven, and libpng picks each pass's pixels itself, so it must be
  // given the complete set of rows every time.
  for (int pass = 0; pass < (r.interlaced ? png_set_interlace_handling(png) : 1); ++pass)
    for (int y = 0; y < job->height; ++y) png_write_row(png, job->rows->data() + y * rowBytes);
  if (r.frames > 1) {
    // Later frames: fcTL and fdAT, each fdAT a deflated picture of blue rows.
    uint32_t sequence = 1;
    // fcTL and fdAT share one running number, while IDAT carries none. The first fcTL took 0, so
    // frame 1 uses 1 and 2, and frame 2 uses 3 and 4.
    for (int frame = 1; frame < r.frames; ++frame) {
      unsigned char fctl[26];
      FrameControl(fctl, sequence++, job->width, job->height);
      png_write_chunk(png, reinterpret_cast<png_const_bytep>("fcTL"), fctl, sizeof fctl);
      std::vector<unsigned char>& fdat = *job->blue;
      // Overwrites the four bytes MakePng left in front of the deflated rows, so one buffer serves
      // all later frames.
      PutBigEndian32(fdat.data(), sequence++);
      png_write_chunk(png, reinterpret_cast<png_const_bytep>("fdAT"), fdat.data(), fdat.size());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool MakePng(const FormatPictureSpec& r, const std::vector<unsigned char>& stored, int w, int h,
             std::vector<unsigned char>* out, std::string* error) {
  const int depth = r.pngBitDepth;
  const bool rgbLayout = r.pngLayout == PngLayout::kRgb;
  // PNG itself allows RGB and alpha channels only in 8 or 16 bits and a palette only up to 8. The
  // other limits belong to this writer: below 8 bits its palette holds just the flat colour, and
  // its later frames are made as 8-bit RGB or RGBA rows.
  if (!(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16) ||
      (rgbLayout && depth < 8) || (r.pngLayout == PngLayout::kPalette && depth == 16) ||
      (r.pngLayout != PngLayout::kGrey && depth < 8 && r.content != PictureContent::kFlat) ||
      (r.alpha && depth < 8) || (r.frames > 1 && (r.interlaced || !rgbLayout || depth != 8)))
    return Fail(error, "PNG layout, bit depth and options do not go together");
  // Rows in the file's layout.
  const int channels = rgbLayout ? (r.alpha ? 4 : 3) : r.pngLayout == PngLayout::kGrey ? (r.alpha ? 2 : 1) : 1;
  // Rows end on a whole byte: 5 grey pixels of 2 bits take 10 bits and so 2 bytes.
  const size_t rowBytes = (static_cast<size_t>(w) * channels * depth + 7) / 8;
  std::vector<unsigned char> rows(rowBytes * h, 0);
  for (int y = 0; y < h; ++y) {
    unsigned char* row = &rows[y * rowBytes];
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &stored[(static_cast<size_t>(y) * w + x) * 4];
      unsigned values[4];
      int count = 0;
      if (rgbLayout) {
        values[count++] = p[0];
        values[count++] = p[1];
        values[count++] = p[2];
      } else if (r.pngLayout == PngLayout::kGrey) {
        // RecipePixels has already made the three channels equal, so the average returns that same
        // level.
        values[count++] = (p[0] + p[1] + p[2]) / 3;
      } else if (depth < 8) {
        values[count++] = 0;  // a flat picture: its one colour
      } else {
        // Recovers the band from the alpha byte, which is 255 and so band 0 when the spec has no
        // alpha. Band 1 with colour 19 gives index 65 + 19 = 84.
        int band = 0;
        while (band < 2 && kAlphaLevels[band] != p[3]) ++band;
        values[count++] = static_cast<unsigned>(band * kPaletteColours + PaletteColour(p));
      }
      if (r.alpha && r.pngLayout != PngLayout::kPalette) values[count++] = p[3];
      for (int c = 0; c < count; ++c) {
        unsigned v = values[c];
        if (depth == 16) {
          row[(x * channels + c) * 2] = static_cast<unsigned char>(v);  // v * 257
          row[(x * channels + c) * 2 + 1] = static_cast<unsigned char>(v);
        } else if (depth == 8) {
          row[x * channels + c] = static_cast<unsigned char>(v);
        } else {
          const unsigned most = (1u << depth) - 1;
          // Grey levels are scaled down to the sample range; a palette index goes in as it is.
          const unsigned sample = r.pngLayout == PngLayout::kGrey ? (v * most + 127) / 255 : v;
          const size_t bit = static_cast<size_t>(x) * depth;
          // The leftmost pixel takes the highest bits: at depth 2, pixel 0 is shifted by 6 and
          // pixel 3 by 0. The OR relies on the rows having started as zeros.
          row[bit / 8] |= static_cast<unsigned char>(sample << (8 - depth - bit % 8));
        }
      }
    }
  }
  // A second frame: plain blue rows, deflated.
  std::vector<unsigned char> blue;
  if (r.frames > 1) {
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; ++y) {
      // Each PNG row starts with its filter type; 0 means unfiltered.
      raw.push_back(0);
      for (int x = 0; x < w; ++x) {
        raw.insert(raw.end(), {0, 0, 255});
        if (r.alpha) raw.push_back(255);
      }
    }
    // size goes in as the room available and comes back as the length used, so the resize below
    // trims the buffer to the 4 reserved bytes plus the data.
    uLongf size = compressBound(raw.size());
    blue.assign(4 + size, 0);
    if (compress2(blue.data() + 4, &size, raw.data(), raw.size(), 9) != Z_OK)
      return Fail(error, "zlib could not deflate the second frame");
    blue.resize(4 + size);
  }
  std::vector<unsigned char> tiff = TiffWithOrientation(r.orientation);
  // Zeroed, so error stays null unless PngError ran, and the message at the end can fall back to a
  // general word.
  PngWriteJob job{};
  job.out = out;
  job.recipe = &r;
  job.width = w;
  job.height = h;
  job.rows = &rows;
  job.blue = &blue;
  job.tiff = &tiff;
  // The palette: every colour at each alpha level of the bands, or, in
  // fewer bits than 8, the flat picture's one colour.
  if (depth < 8) {
    unsigned char rgb[3];
    PaletteRgb(PaletteColour(r.flat), rgb);
    job.palette[0] = {rgb[0], rgb[1], rgb[2]};
    job.paletteEntries = 1;
  } else {
    for (int band = 0; band < 3; ++band) {
      for (int c = 0; c < kPaletteColours; ++c) {
        unsigned char rgb[3];
        PaletteRgb(c, rgb);
        job.palette[band * kPaletteColours + c] = {rgb[0], rgb[1], rgb[2]};
        job.paletteAlpha[band * kPaletteColours + c] = kAlphaLevels[band];
      }
    }
    // Without alpha every pixel is in band 0, so the first 65 entries are enough.
    job.paletteEntries = r.alpha ? 3 * kPaletteColours : kPaletteColours;
  }
  if (!WritePngRows(&job)) return Fail(error, std::string("libpng: ") + (job.error ? job.error : "failed"));
  return true;
}

// --- WebP ---------------------------------------------------------------------------

// Encodes a w x h RGBA picture as a WebP bitstream (a whole RIFF file).
bool EncodeWebp(const FormatPictureSpec& r, const unsigned char* rgba, int w, int h,
                std::vector<unsigned char>* out, std::string* error) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Fail(error, "libwebp: version mismatch");
  config.lossless = r.kind == FormatKind::kWebpLossless;
  // In lossless mode quality steers effort, not loss, so the spec's quality is left aside.
  config.quality = static_cast<float>(config.lossless ? 100 : r.quality);
  config.method = r.fastest ? 0 : config.lossless ? 6 : 4;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Fail(error, "libwebp: version mismatch");
  picture.width = w;
  picture.height = h;
  // Has to be set before the import, because it decides whether the import fills ARGB or YUV
  // planes.
  picture.use_argb = config.lossless;
  if (!WebPPictureImportRGBA(&picture, rgba, w * 4)) {
    WebPPictureFree(&picture);
    return Fail(error, "libwebp: picture import failed");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  // Copied out before WebPMemoryWriterClear frees the writer's memory.
  if (ok) out->assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) return Fail(error, "libwebp: encoding failed");
  return true;
}

bool MakeWebp(const FormatPictureSpec& r, const std::vector<unsigned char>& stored, int w, int h,
              std::vector<unsigned char>* out, std::string* error) {
  if (w > 16383 || h > 16383) return Fail(error, "WebP pictures are at most 16383 pixels a side");
  // WebP stores frame offsets halved, so odd ones cannot be expressed. With orientation 0 the
  // stored picture equals the upright one, and frameX and frameY name the same columns and rows
  // that RecipePixels makes transparent.
  if (r.frames > 1 && (r.orientation > 0 || r.frameX % 2 || r.frameY % 2 || r.frameX < 0 ||
                       r.frameY < 0 || r.frameX >= w || r.frameY >= h))
    return Fail(error, "WebP animation options do not go together");
  std::vector<unsigned char> image;
  if (r.frames <= 1) {
    if (!EncodeWebp(r, stored.data(), w, h, &image, error)) return false;
    // Without orientation or profile there is nothing to add, so the encoder's file goes out as it
    // is and no mux is needed.
    if (r.orientation == 0 && r.icc.empty()) {
      *out = std::move(image);
      return true;
    }
  }
  WebPMux* mux = nullptr;
  if (r.frames <= 1) {
    WebPData data = {image.data(), image.size()};
    mux = WebPMuxCreate(&data, 1);
  } else {
    mux = WebPMuxNew();
  }
  if (!mux) return Fail(error, "libwebpmux: no mux");
  bool ok = true;
  if (r.frames > 1) {
    ok = WebPMuxSetCanvasSize(mux, w, h) == WEBP_MUX_OK;
    WebPMuxAnimParams params = {0xFF000000u, 0};
    ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
    for (int frame = 0; ok && frame < r.frames; ++frame) {
      // The first frame: the picture from (frameX, frameY) on; later ones
      // blue over the whole canvas.
      const int fx = frame == 0 ? r.frameX : 0, fy = frame == 0 ? r.frameY : 0;
      // The first frame reaches from its offset to the bottom right corner: offset 10, 6 on a 40 x
      // 24 canvas leaves a frame of 30 x 18.
      const int fw = w - fx, fh = h - fy;
      std::vector<unsigned char> pixels(static_cast<size_t>(fw) * fh * 4);
      for (int y = 0; y < fh; ++y) {
        for (int x = 0; x < fw; ++x) {
          unsigned char* p = &pixels[(static_cast<size_t>(y) * fw + x) * 4];
          if (frame == 0) {
            std::memcpy(p, &stored[(static_cast<size_t>(y + fy) * w + x + fx) * 4], 4);
          } else {
            p[0] = p[1] = 0;
            p[2] = p[3] = 255;
          }
        }
      }
      std::vector<unsigned char> bitstream;
      ok = EncodeWebp(r, pixels.data(), fw, fh, &bitstream, error);
      if (!ok) break;
      WebPMuxFrameInfo info;
      std::memset(&info, 0, sizeof info);
      info.bitstream = {bitstream.data(), bitstream.size()};
      info.x_offset = fx;
      info.y_offset = fy;
      info.duration = 100;
      info.id = WEBP_CHUNK_ANMF;
      info.dispose_method = WEBP_MUX_DISPOSE_NONE;
      info.blend_method = WEBP_MUX_BLEND;
      // The last argument makes the mux keep its own copy, which it needs because the bitstream
      // vector ends with this pass of the loop.
      ok = WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK;
    }
  }
  std::vector<unsigned char> exif;
  if (ok && r.orientation > 0) {
    // The optional six bytes are the identifier that precedes the TIFF block in JPEG files;
    // without them the chunk starts at the TIFF header.
    if (r.exifIdentifier) exif = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<unsigned char> tiff = TiffWithOrientation(r.orientation);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    WebPData chunk = {exif.data(), exif.size()};
    ok = WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK;
  }
  if (ok && !r.icc.empty()) {
    WebPData chunk = {r.icc.data(), r.icc.size()};
    ok = WebPMuxSetChunk(mux, "ICCP", &chunk, 1) == WEBP_MUX_OK;
  }
  WebPData assembled = {nullptr, 0};
  if (ok) ok = WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  if (ok) out->assign(assembled.bytes, assembled.bytes + assembled.size);
  // Reached after failures too; assembled then still holds null and 0, which WebPDataClear
  // accepts.
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  // A text already left by EncodeWebp says more than this general one, so it is kept. This relies
  // on MakeFormatPicture clearing the error text first.
  if (!ok && (!error || error->empty())) return Fail(error, "libwebpmux: assembling failed");
  return ok;
}

// --- HEIF ---------------------------------------------------------------------------

heif_error HeifWrite(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<unsigned char>*>(userdata);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

bool MakeHeif(const FormatPictureSpec& r, const std::vector<unsigned char>& stored, int w, int h,
              std::vector<unsigned char>* out, std::string* error) {
  if (r.frames > 1) return Fail(error, "HEIF sequences are not made");
  if (r.heifBitDepth != 8 && r.heifBitDepth != 10) return Fail(error, "HEIF bit depth is 8 or 10");
  const bool deep = r.heifBitDepth == 10;
  heif_context* context = heif_context_alloc();
  // Whatever needs releasing starts as null and the function has one exit below this point, so a
  // failure at any step still frees what exists by then.
  heif_image* image = nullptr;
  heif_encoder* encoder = nullptr;
  heif_encoding_options* options = heif_encoding_options_alloc();
  heif_color_profile_nclx* nclx = nullptr;
  heif_image_handle* handle = nullptr;
  heif_error e{heif_error_Ok, heif_suberror_Unspecified, ""};
  // Later steps that can fail run only while e is Ok, so the error reported at the end is the
  // first one met.
  auto failed = [&] { return e.code != heif_error_Ok; };

  const heif_chroma chroma =
      deep ? (r.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (r.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  e = heif_image_create(w, h, heif_colorspace_RGB, chroma, &image);
  if (!failed()) e = heif_image_add_plane(image, heif_channel_interleaved, w, h, r.heifBitDepth);
  if (!failed()) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int n = r.alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = &stored[(static_cast<size_t>(y) * w + x) * 4];
        // The stride may be wider than the pixels, so rows are found through it. This inner out
        // points into the plane and hides the output vector.
        uint8_t* out = plane + static_cast<size_t>(y) * stride + x * n * (deep ? 2 : 1);
        for (int c = 0; c < n; ++c) {
          if (!deep) {
            out[c] = p[c];
          } else {
            // Repeats the top two bits at the bottom, so the full range is used: 255 becomes 1020
            // + 3 = 1023 and 128 becomes 512 + 2 = 514. The low byte is stored first, as the LE
            // chroma formats require.
            const unsigned v = p[c] * 4u + p[c] / 64u;
            out[2 * c] = static_cast<uint8_t>(v);
            out[2 * c + 1] = static_cast<uint8_t>(v >> 8);
          }
        }
      }
    }
    if (!r.icc.empty())
      e = heif_image_set_raw_color_profile(image, "prof", r.icc.data(), r.icc.size());
  }
  if (!failed())
    e = heif_context_get_encoder_for_format(
        context, r.kind == FormatKind::kHeic ? heif_compression_HEVC : heif_compression_AV1, &encoder);
  if (!failed()) {
    heif_encoder_set_logging_level(encoder, 0);
    e = heif_encoder_set_lossy_quality(encoder, r.quality);
  }
  // aom 3.6 under libheif 1.15 aborts on 10-bit 4:2:0 and 4:4:4 (an
  // assertion in its bitstream writer); 4:2:2 encodes.
  if (!failed() && deep && r.kind == FormatKind::kAvif) e = heif_encoder_set_parameter(encoder, "chroma", "422");
  // The name and values of the speed setting belong to the encoder behind each format, hence two
  // different calls.
  if (!failed() && r.fastest) {
    if (r.kind == FormatKind::kHeic)
      e = heif_encoder_set_parameter(encoder, "preset", "ultrafast");
    else
      e = heif_encoder_set_parameter(encoder, "speed", "9");
  }
  if (!failed()) {
    // heif_orientation numbers its values 1 to 8 as EXIF does, which is what makes the cast right.
    if (r.orientation > 0) options->image_orientation = static_cast<heif_orientation>(r.orientation);
    if (r.nclxPrimaries > 0) {
      // libheif leaves the nclx box out unless told otherwise (some
      // versions of macOS cannot read files with one).
      options->macOS_compatibility_workaround_no_nclx_profile = 0;
      nclx = heif_nclx_color_profile_alloc();
      heif_nclx_color_profile_set_color_primaries(nclx, static_cast<uint16_t>(r.nclxPrimaries));
      heif_nclx_color_profile_set_transfer_characteristics(nclx, 13);
      heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
      nclx->full_range_flag = 1;
      // The options hold just the pointer, so nclx must live until encoding is over and is freed
      // with the rest at the end.
      options->output_nclx_profile = nclx;
      // libheif 1.15 writes the colr box from the image's own profile.
      e = heif_image_set_nclx_color_profile(image, nclx);
    }
    if (!failed()) e = heif_context_encode_image(context, image, encoder, options, &handle);
  }
  // Exif and thumbnail attach to the encoded picture through its handle, so they come after
  // encoding and before the context is written out.
  if (!failed() && !r.heifExif.empty())
    e = heif_context_add_exif_metadata(context, handle, r.heifExif.data(), static_cast<int>(r.heifExif.size()));
  if (!failed() && r.thumbnailBox > 0)
    e = heif_context_encode_thumbnail(context, image, handle, encoder, options, r.thumbnailBox, nullptr);
  if (!failed()) {
    heif_writer writer = {1, HeifWrite};
    e = heif_context_write(context, &writer, out);
  }
  const bool ok = !failed();
  // Copies the message before the objects are released, as its text can belong to the context.
  if (!ok) Fail(error, std::string("libheif: ") + e.message);
  if (handle) heif_image_handle_release(handle);
  if (nclx) heif_nclx_color_profile_free(nclx);
  heif_encoding_options_free(options);
  if (encoder) heif_encoder_release(encoder);
  if (image) heif_image_release(image);
  heif_context_free(context);
  return ok;
}

}  // namespace

// x265 3.5, as Debian 12 ships it, leaks what FrameFilter::init allocates
// whenever an encoder is opened (some 60 bytes a row of coding units); the
// leak is the library's own, not a release missed here (libheif closes the
// encoder).  Programs built with LeakSanitizer (the sanitizer and fuzzing
// builds) that make HEIC pictures are told to pass over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

// Gives the pixels as they should look after decoding, with the losses of PNG's grey and palette
// layouts already applied; lossy encoders add their own differences. The mark is drawn before the
// grey or palette step so that it goes through the same reduction as the rest.
std::vector<unsigned char> RecipePixels(const FormatPictureSpec& r) {
  std::vector<unsigned char> pixels(static_cast<size_t>(r.width) * r.height * 4);
  // A quarter of the shorter side and never less than 1: a 40 x 24 picture gets a mark of 6 x 6.
  const int side = std::max(1, std::min(r.width, r.height) / 4);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      unsigned char* p = &pixels[(static_cast<size_t>(y) * r.width + x) * 4];
      if (r.mark && x < side && y < side) {
        p[0] = 255;
        p[1] = p[2] = 0;
      } else {
        for (int c = 0; c < 3; ++c)
          p[c] = r.content == PictureContent::kFlat ? r.flat[c] : PhotoLevel(r, c, x, y);
      }
      p[3] = kAlphaLevels[AlphaBand(r, x)];
      if (IsGreyPng(r)) {
        // The mark's 255, 0, 0 averages to 85, which comes back as 85 from 2, 4 or 8 bits but as 0
        // from 1 bit.
        const unsigned char grey = GreyBack(static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3), r.pngBitDepth);
        p[0] = p[1] = p[2] = grey;
      } else if (IsPalettePng(r)) {
        // The index is worked out before PaletteRgb starts writing, so the pixel can be both
        // source and target.
        PaletteRgb(PaletteColour(p), p);
      }
      // An animation's first frame leaves the canvas above and left of it
      // transparent.
      if (r.frames > 1 && r.kind != FormatKind::kPng && (x < r.frameX || y < r.frameY)) p[3] = 0;
    }
  }
  return pixels;
}

// Builds a black one-bit picture while holding one raw row and the compressed data, never the
// whole raw picture. An empty result means zlib could not start.
std::vector<unsigned char> BlackPng(unsigned width, unsigned height, size_t padding) {
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&png](const char* type, const std::vector<unsigned char>& data) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<unsigned char>(length >> (8 * i)));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, and the length counts the data alone.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    png.insert(png.end(), body.begin(), body.end());
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<unsigned char>(crc >> (8 * i)));
  };
  std::vector<unsigned char> ihdr;
  for (unsigned side : {width, height})
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<unsigned char>(side >> (8 * i)));
  // One bit a sample, then zeros for grey, the standard compression and filter methods and no
  // interlacing; with the two sides this makes the 13 bytes of IHDR.
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  chunk("IHDR", ihdr);
  // The lowercase first letter marks the chunk as ancillary, so a decoder that does not know it
  // may pass over it.
  if (padding > 0) chunk("prVt", std::vector<unsigned char>(padding, 0));
  z_stream z{};
  std::vector<unsigned char> data, out(1 << 16);
  if (deflateInit(&z, 9) != Z_OK) return {};
  // One row serves for all: a filter byte of 0 and zero bits, which are black in grey. Width 10
  // gives 1 + 2 = 3 bytes.
  const std::vector<unsigned char> row(1 + (static_cast<size_t>(width) + 7) / 8, 0);
  for (unsigned y = 0; y < height; ++y) {
    z.next_in = const_cast<unsigned char*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer can mean that more is waiting, so deflate is called again. Room left
    // over means the row is taken in or, with Z_FINISH on the last row, the stream is complete.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      data.insert(data.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", data);
  chunk("IEND", {});
  return png;
}

std::vector<unsigned char> MinimalIccProfile(unsigned tag, size_t size) {
  // The fixed header takes 128 bytes and the tag count 4, so a smaller size is raised to 132.
  if (size < 132) size = 132;
  std::vector<unsigned char> icc(size, 0);
  PutBigEndian32(&icc[0], static_cast<uint32_t>(size));
  std::memcpy(&icc[4], "none", 4);                // preferred CMM
  PutBigEndian32(&icc[8], 0x02100000u);           // version 2.1
  std::memcpy(&icc[12], "mntr", 4);               // display device
  std::memcpy(&icc[16], "RGB ", 4);               // colour space
  std::memcpy(&icc[20], "XYZ ", 4);               // connection space
  std::memcpy(&icc[36], "acsp", 4);               // signature
  PutBigEndian32(&icc[68], 0x0000F6D6u);          // D50 illuminant X
  PutBigEndian32(&icc[72], 0x00010000u);          //              Y
  PutBigEndian32(&icc[76], 0x0000D32Du);          //              Z
  PutBigEndian32(&icc[80], static_cast<uint32_t>(tag));  // creator
  PutBigEndian32(&icc[128], 0);                   // no tags
  // Filler that compresses badly, so a large profile stays large inside a PNG, where iCCP is
  // deflated. The same tag and size give the same bytes.
  for (size_t i = 132; i < size; ++i) icc[i] = static_cast<unsigned char>(Hash(tag, 7, static_cast<uint32_t>(i), 0));
  return icc;
}

int MakeFormatPicture(std::vector<unsigned char>* out, const FormatPictureSpec& recipe,
                      std::string* error) {
  out->clear();
  if (error) error->clear();
  // Checked before RecipePixels allocates four bytes a pixel and PhotoLevel divides by the sides.
  if (recipe.width < 1 || recipe.height < 1 || recipe.width > 65500 || recipe.height > 65500 ||
      recipe.orientation < 0 || recipe.orientation > 8 || recipe.frames < 1) {
    Fail(error, "size, orientation or frame count out of range");
    return 2;
  }
  const std::vector<unsigned char> upright = RecipePixels(recipe);
  std::vector<unsigned char> stored;
  int w = recipe.width, h = recipe.height;
  // Storing the picture turned by the inverse makes the written orientation bring it upright. For
  // orientation 6 a 40 x 24 picture is turned by 8 and stored as 24 x 40, so the encoders must use
  // w and h, not the spec's sides.
  ShowAs(upright, recipe.width, recipe.height, 4, Inverse(recipe.orientation), &stored, &w, &h);
  bool ok = false;
  switch (recipe.kind) {
    case FormatKind::kPng: ok = MakePng(recipe, stored, w, h, out, error); break;
    case FormatKind::kWebpLossy:
    case FormatKind::kWebpLossless: ok = MakeWebp(recipe, stored, w, h, out, error); break;
    case FormatKind::kHeic:
    case FormatKind::kAvif: ok = MakeHeif(recipe, stored, w, h, out, error); break;
  }
  if (!ok) {
    // An encoder may have appended part of a file before it failed; the caller gets nothing
    // instead.
    out->clear();
    return 2;
  }
  return 0;
}

int WriteFormatPicture(const std::string& path, const FormatPictureSpec& recipe, std::string* error) {
  std::vector<unsigned char> bytes;
  // Encoding comes before opening, so a refused spec leaves an existing file untouched. Its code 2
  // is passed on, while 1 stands for a file error.
  const int made = MakeFormatPicture(&bytes, recipe, error);
  if (made != 0) return made;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    Fail(error, "cannot create " + path);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that it runs even after a short write. It can fail
  // itself when buffered bytes reach the disk, and then too the incomplete file is removed.
  if (std::fclose(file) != 0 || !written) {
    std::remove(path.c_str());
    Fail(error, "cannot write " + path);
    return 1;
  }
  return 0;
}
