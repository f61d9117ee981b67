// The PNG reader of picture_formats.h, through libpng 1.6.
//
// libpng reports errors by calling the error routine, which must not
// return: PngError hands the message to the sink and jumps back to the
// recovery point of the call that is running, as thumbnail.cpp does for
// libjpeg.  So the functions that call setjmp hold no object with a
// destructor; the buffers live in their callers.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

#include <png.h>

#include "imaging/decoder_budget.h"
#include "imaging/exif_orientation.h"
#include "imaging/picture_readers.h"
#include "imaging/reader_support.h"
#include "support/format_text.h"
#include "support/run_log.h"

namespace {

// The largest ancillary chunk libpng may hold, decompressed (an ICC
// profile, say): libpng's own default, set here so it does not depend on
// how the library was built.
constexpr png_alloc_size_t kMostChunkBytes = 8000000;
// The most ancillary chunks of the kinds libpng keeps (sPLT, unknown ones).
constexpr png_uint_32 kMostKeptChunks = 128;

// The largest reduction: the sums of a block of kMostReduction x
// kMostReduction samples of 255 stay within 32 bits.
constexpr png_uint_32 kMostReduction = 4096;

// Chunks never needed here, passed over unread: texts (whose compressed
// forms would be inflated) and suggested palettes.
const png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT";
// And, for a size alone, the colour profile too.
const png_byte kSkippedForSize[] = "tEXt\0zTXt\0iTXt\0sPLT\0iCCP";

// One read of a PNG file: the library objects and what the header said.
// Plain data: it outlives every longjmp back into the functions below.
struct PngJob {
  const PictureFile* file;
  png_structp png;
  png_infop info;
  bool warned;                  // the first warning has been reported
  // From the header.
  png_uint_32 width, height;    // as stored
  int orientation;              // 1..8, or 0 for none
  bool alpha;                   // an alpha channel or a tRNS chunk
  bool interlaced;
  // The pixel buffer (the caller's), and a row of RGBA for pictures with
  // alpha read row by row.
  std::vector<unsigned char>* pixels;
  std::vector<unsigned char>* row;
  // Reduced by `reduce` (1: not at all): each block of reduce x reduce
  // pixels (fewer at the right and bottom edges) is averaged into one
  // pixel of *pixels, (width + reduce - 1) / reduce pixels a row, the
  // rows streamed through *rgbRow (one row as RGB) and *sums (the sums of
  // one reduced row).
  png_uint_32 reduce;
  std::vector<unsigned char>* rgbRow;
  std::vector<uint32_t>* sums;
  jmp_buf jump;
};

// libpng's error routine: the message to the sink, then back to the
// recovery point.  Never returns.
void PngError(png_structp png, png_const_charp message) {
  PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
  ReportPictureProblem(*job->file, FormatText("libpng error: %s", message ? message : ""));
  longjmp(job->jump, 1);
}

// libpng's warning routine: the first warning of a picture to the sink, as
// libjpeg's first warning is reported; a forged file can hold thousands.
void PngWarning(png_structp png, png_const_charp message) {
  PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
  if (job->warned) return;
  job->warned = true;
  ReportPictureProblem(*job->file, FormatText("libpng warning: %s", message ? message : ""));
}

void DestroyPng(PngJob* job) {
  if (job->png) png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
  job->png = nullptr;
  job->info = nullptr;
}

// Reads the signature and every chunk up to the image data.  `forSize`:
// the colour profile is passed over too.  Returns false on an error
// (reported; the library objects are destroyed).
bool ReadPngHeader(PngJob* job, bool forSize) {
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngError, PngWarning);
  if (!job->png) {
    ReportPictureProblem(*job->file, "libpng error: Insufficient memory");
    return false;
  }
  if (setjmp(job->jump)) {
    DestroyPng(job);
    return false;
  }
  job->info = png_create_info_struct(job->png);
  if (!job->info) png_error(job->png, "Insufficient memory");
  png_init_io(job->png, job->file->file);
  png_set_user_limits(job->png, kMostPictureSide, kMostPictureSide);
  png_set_chunk_malloc_max(job->png, kMostChunkBytes);
  png_set_chunk_cache_max(job->png, kMostKeptChunks);
  if (forSize)
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, kSkippedForSize, 5);
  else
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, 4);
  png_read_info(job->png, job->info);

  job->width = png_get_image_width(job->png, job->info);
  job->height = png_get_image_height(job->png, job->info);
  const png_byte colourType = png_get_color_type(job->png, job->info);
  job->alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(job->png, job->info, PNG_INFO_tRNS) != 0;
  job->interlaced = png_get_interlace_type(job->png, job->info) != PNG_INTERLACE_NONE;
  png_bytep exif = nullptr;
  png_uint_32 exifLength = 0;
  job->orientation = 0;
  if (png_get_eXIf_1(job->png, job->info, &exifLength, &exif) != 0 && exif)
    job->orientation = OrientationOfExif(exif, exifLength);
  return true;
}

// Sets the transformations that give 8-bit RGB, or RGBA when the picture
// has alpha, and reads every row into *job->pixels (RGB, width * 3 bytes a
// row), composing alpha over white row by row.  An interlaced picture with
// alpha is read whole as RGBA first (each pass adds to the rows of the
// ones before), then composed.  Returns false on an error (reported); the
// library objects are destroyed either way.
bool ReadPngPixels(PngJob* job) {
  if (setjmp(job->jump)) {
    DestroyPng(job);
    return false;
  }
  png_set_expand(job->png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(job->png);
  png_set_gray_to_rgb(job->png);
  const int passes = png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);
  const png_byte channels = png_get_channels(job->png, job->info);
  if (png_get_bit_depth(job->png, job->info) != 8 || channels != (job->alpha ? 4 : 3) ||
      png_get_rowbytes(job->png, job->info) != static_cast<size_t>(job->width) * channels)
    png_error(job->png, "Unexpected layout after the transformations");

  unsigned char* const pixels = job->pixels->data();
  const size_t rgbRow = static_cast<size_t>(job->width) * 3;
  if (job->reduce > 1) {
    // Non-interlaced (passes == 1): each row read, composed when it has
    // alpha, and added to the sums of its reduced row.
    const png_uint_32 k = job->reduce;
    const png_uint_32 reducedWidth = (job->width + k - 1) / k;
    uint32_t* const sums = job->sums->data();
    unsigned char* const rgb = job->rgbRow->data();
    unsigned char* const rgba = job->alpha ? job->row->data() : nullptr;
    for (png_uint_32 y = 0; y < job->height; ++y) {
      if (rgba) {
        png_read_row(job->png, rgba, nullptr);
        for (png_uint_32 x = 0; x < job->width; ++x) ComposePixel(rgba + 4 * x, rgb + 3 * x);
      } else {
        png_read_row(job->png, rgb, nullptr);
      }
      if (y % k == 0) std::memset(sums, 0, static_cast<size_t>(reducedWidth) * 3 * sizeof(uint32_t));
      for (png_uint_32 rx = 0, x = 0; rx < reducedWidth; ++rx) {
        const png_uint_32 end = job->width - x < k ? job->width : x + k;
        uint32_t r = 0, g = 0, b = 0;
        for (; x < end; ++x) {
          r += rgb[3 * x];
          g += rgb[3 * x + 1];
          b += rgb[3 * x + 2];
        }
        sums[3 * rx] += r;
        sums[3 * rx + 1] += g;
        sums[3 * rx + 2] += b;
      }
      const png_uint_32 rowsIn = y % k + 1;
      if (rowsIn == k || y + 1 == job->height) {
        unsigned char* out = pixels + static_cast<size_t>(y / k) * reducedWidth * 3;
        for (png_uint_32 rx = 0; rx < reducedWidth; ++rx) {
          const png_uint_32 columns = rx + 1 < reducedWidth ? k : job->width - rx * k;
          const uint32_t count = columns * rowsIn;
          for (int c = 0; c < 3; ++c)
            out[3 * rx + c] = static_cast<unsigned char>((sums[3 * rx + c] + count / 2) / count);
        }
      }
    }
  } else if (job->alpha && job->interlaced) {
    const size_t rgbaRow = static_cast<size_t>(job->width) * 4;
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < job->height; ++y) png_read_row(job->png, pixels + y * rgbaRow, nullptr);
  } else if (job->alpha) {
    unsigned char* const row = job->row->data();
    for (png_uint_32 y = 0; y < job->height; ++y) {
      png_read_row(job->png, row, nullptr);
      unsigned char* out = pixels + y * rgbRow;
      for (png_uint_32 x = 0; x < job->width; ++x) ComposePixel(row + 4 * x, out + 3 * x);
    }
  } else {
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < job->height; ++y) png_read_row(job->png, pixels + y * rgbRow, nullptr);
  }
  // What follows the image data (texts, a late eXIf) is not read: the
  // orientation is taken from before it, as the size read takes it.
  DestroyPng(job);
  return true;
}

}  // namespace

int ReadPngSize(const PictureFile& file, int* width, int* height) {
  PngJob job{};
  job.file = &file;
  if (!ReadPngHeader(&job, true)) return 3;
  DestroyPng(&job);
  const int w = static_cast<int>(job.width), h = static_cast<int>(job.height);
  if (!ClaimFitsFile(file, w, h)) return 3;
  const bool swap = OrientationSwapsSides(job.orientation);
  *width = swap ? h : w;
  *height = swap ? w : h;
  return 0;
}

int DecodePng(const PictureFile& file, int box, DecodedPicture* picture) {
  PngJob job{};
  job.file = &file;
  if (!ReadPngHeader(&job, false)) return 3;
  const int w = static_cast<int>(job.width), h = static_cast<int>(job.height);
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const bool turned = job.orientation >= 2;
  // The reduction: a picture not interlaced at least four times the box on
  // its longer side is read row by row into blocks of `reduce` pixels a
  // side, leaving it at least twice the box; the full picture is never
  // held.  An interlaced picture is held whole (its passes add to every
  // row).
  const png_uint_32 longer = job.width > job.height ? job.width : job.height;
  png_uint_32 reduce = box > 0 && !job.interlaced ? longer / (2 * static_cast<png_uint_32>(box)) : 1;
  if (reduce < 2) reduce = 1;
  if (reduce > kMostReduction) reduce = kMostReduction;
  const uint64_t reducedWidth = (job.width + reduce - 1) / reduce;
  const uint64_t reducedHeight = (job.height + reduce - 1) / reduce;
  // What the decode holds: the picture (reduced) as PictureMemoryNeed
  // counts it, and when reduced the rows it streams through (an RGBA row,
  // an RGB row, the sums, and libpng's own two rows of up to 8 bytes a
  // pixel).
  uint64_t need = PictureMemoryNeed(file.format, reducedWidth * reducedHeight, 0, turned);
  if (reduce > 1) need += static_cast<uint64_t>(job.width) * (4 + 3 + 16) + reducedWidth * 3 * sizeof(uint32_t);
  if (!ClaimFitsFile(file, w, h) || !NeedFitsLimit(file, w, h, need)) {
    DestroyPng(&job);
    return 3;
  }

  // The colour profile, as stored.  An sRGB chunk without one means sRGB,
  // the empty profile; gAMA and cHRM alone are not turned into one.
  png_charp profileName = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(job.png, job.info, &profileName, &compression, &profile, &profileLength) != 0 && profile)
    picture->icc.assign(profile, profile + profileLength);

  // The decode's share of the shared budget, held until the picture is
  // upright.
  DecoderBudget* budget = SharedDecoderBudget();
  const uint64_t reserved = ReserveDecoderMemory(budget, need);
  std::vector<unsigned char> row, rgbRow;
  std::vector<uint32_t> sums;
  const size_t bytesPerPixel = job.alpha && job.interlaced ? 4 : 3;
  bool ok = ResizeBuffer(file, &picture->rgb, static_cast<size_t>(reducedWidth * reducedHeight) * bytesPerPixel,
                         w, h) &&
            (!job.alpha || ResizeBuffer(file, &row, static_cast<size_t>(w) * 4, w, h)) &&
            (reduce == 1 || ResizeBuffer(file, &rgbRow, static_cast<size_t>(w) * 3, w, h));
  if (ok && reduce > 1) {
    try {
      sums.resize(static_cast<size_t>(reducedWidth) * 3);
    } catch (const std::bad_alloc&) {
      ReportPictureProblem(file, FormatText("Insufficient memory for a picture of %d x %d pixels", w, h));
      ok = false;
    }
  }
  if (ok) {
    job.pixels = &picture->rgb;
    job.row = &row;
    job.reduce = reduce;
    job.rgbRow = &rgbRow;
    job.sums = &sums;
    ok = ReadPngPixels(&job);
  } else {
    DestroyPng(&job);
  }
  if (ok) {
    if (bytesPerPixel == 4) ComposeOverWhite(&picture->rgb, static_cast<size_t>(pixels));
    picture->width = static_cast<int>(reducedWidth);
    picture->height = static_cast<int>(reducedHeight);
    picture->extentWidth = static_cast<double>(w) / reduce;
    picture->extentHeight = static_cast<double>(h) / reduce;
    ok = TurnUpright(file, picture, job.orientation);
  }
  ReleaseDecoderMemory(budget, reserved);
  if (!ok) return 3;
  const bool swap = OrientationSwapsSides(job.orientation);
  picture->fullWidth = swap ? h : w;
  picture->fullHeight = swap ? w : h;
  return 0;
}
