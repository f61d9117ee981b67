#include "catalogue/thumbnail.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "catalogue/decoder_budget.h"
#include "catalogue/exif_orientation.h"
#include "catalogue/scan_filter.h"
#include "support/format_text.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

// The decoder's working memory is capped at kDecoderMemoryLimit (see
// decoder_budget.h).  A baseline picture needs only a few rows whatever its
// height; a progressive or multi-scan picture keeps every DCT coefficient of
// the image until its last scan (two bytes per coefficient: about 480 MB for
// an 80-megapixel photo without chroma subsampling, 240 MB with 4:2:0).  A
// header that claims more than the cap is answered with the library's
// "Backing store not supported" error, like any other broken picture,
// instead of exhausting the machine.  What the decoders of the passes that
// run at once take together is scheduled by the shared decoder budget.

// The most a scaled picture that must be turned upright may take while it
// is held whole (three bytes a pixel).  The library's 65500-pixel limit
// scaled to 1/8 gives at most 8188 x 8188 pixels, 192 MiB; no photograph
// comes near the limit (an 80-megapixel one needs about 3.8 MB), so a
// picture above it, as a forged header can claim, is reported as one that
// needs too much memory.
constexpr size_t kUprightBufferLimit = 128UL * 1024 * 1024;

constexpr int kThumbnailQuality = 15;

// The most pixels a picture may claim for each byte of its file.  When the
// coded data runs out, the decoder makes up the rest of the picture, so a
// file of a few hundred bytes whose header claims 50000 x 60000 pixels would
// keep it busy as long as a real picture of that size, or longer.  Huffman
// coding needs at least a bit for every 8 x 8 block of a scan, 512 pixels a
// byte at the very most; a photograph has a few pixels a byte.  Only an
// arithmetic-coded picture of one flat colour can come near this bound.  A
// picture beyond it is refused like a broken one.
constexpr uint64_t kMostPixelsPerByte = 4096;

// The most scans a picture may have.  Every scan of a progressive picture
// goes over all the blocks of its components, even a scan that holds no
// data, so a 100 KB file of 10000 empty scans over an 8000 x 8000 picture
// takes the decoder most of a minute.  Progressive pictures as programs
// write them have about ten scans; a script giving every coefficient of
// three components a scan of its own has 192.
constexpr int kMostScans = 500;

// Our own messages, added to the library's table so that they are reported
// like its own.
enum ThumbnailMessage {
  kFirstThumbnailMessage = 1000,
  kPictureTooShort = kFirstThumbnailMessage,
  kTooManyScans,
  kLastThumbnailMessage = kTooManyScans,
};
const char* const kThumbnailMessages[] = {
    "Picture file too short for the %d x %d pixels it claims",
    "Picture has more than %d scans",
    nullptr,
};

// The largest picture file read whole for the progressive scan filter.  The
// filter serves pictures whose decoder holds every coefficient anyway, which
// takes several times the file's size; a larger file is decoded unfiltered.
constexpr int64_t kFilterFileLimit = 256LL * 1024 * 1024;

// The error manager of the library objects: the library's standard manager
// with a recovery point behind it.  A decoder's or encoder's `err` points at
// `pub` (a pass gives its decoder and its encoder the same one), so
// ThumbnailErrorExit reaches the jump buffer from the library object alone.
struct RecoveringErrorManager {
  jpeg_error_mgr pub;
  jmp_buf setjmp_buffer;
};

// What the client_data of every decoder and encoder here points at: the job
// it works for, which begins with the caller's message sink.  So the message
// routine that all of them share finds the sink from the library object
// alone, whatever kind of job it is, on whatever thread.
struct LibraryJob {
  CapturedLog* messages;  // nullptr: reported at once
};

// output_message of the decoders and encoders: the library's text, as its
// own routine words it, handed to the job's sink as a library message (or,
// without a sink, to standard error through ReportLibraryMessage).  A thumbnail
// made ahead on another thread thus keeps its messages until the walk gets
// to that picture.
void ThumbnailOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  AddLibraryMessage(static_cast<LibraryJob*>(cinfo->client_data)->messages, text);
}

// error_exit of the decoder and the encoder: the library's message goes to
// the job's sink through output_message, then control returns to the
// recovery point of the call that is running.  Never returns.
void ThumbnailErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  RecoveringErrorManager* manager = reinterpret_cast<RecoveringErrorManager*>(cinfo->err);
  longjmp(manager->setjmp_buffer, 1);
}

// Raises a library error on the decoder, as the library's own ERREXIT does.
void RaiseDecoderError(j_decompress_ptr decoder, int code) {
  decoder->err->msg_code = code;
  (*decoder->err->error_exit)(reinterpret_cast<j_common_ptr>(decoder));
}

// Sets up the decoder's error manager (the library's standard one, with the
// recovery point, the job's message sink and our messages) and its
// client_data, before the decoder is created: jpeg_create_decompress keeps
// both, and may already report an error.
void UseRecoveringErrors(jpeg_decompress_struct* decoder, RecoveringErrorManager* manager,
                         LibraryJob* job) {
  decoder->client_data = job;
  decoder->err = jpeg_std_error(&manager->pub);
  manager->pub.error_exit = ThumbnailErrorExit;
  manager->pub.output_message = ThumbnailOutputMessage;
  manager->pub.addon_message_table = kThumbnailMessages;
  manager->pub.first_addon_message = kFirstThumbnailMessage;
  manager->pub.last_addon_message = kLastThumbnailMessage;
}

// progress_monitor of the decoders, called for every row of blocks it takes
// in: ends a picture with more than kMostScans scans.
void LimitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  j_decompress_ptr decoder = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decoder->input_scan_number <= kMostScans) return;
  decoder->err->msg_parm.i[0] = kMostScans;
  RaiseDecoderError(decoder, kTooManyScans);
}

// Refuses a picture whose header claims far more pixels than its `length`
// bytes can hold (see kMostPixelsPerByte).  A length that is not known (-1)
// refuses nothing.
void CheckClaimedSize(j_decompress_ptr decoder, int64_t length) {
  if (length < 0) return;
  const uint64_t pixels = uint64_t{decoder->image_width} * decoder->image_height;
  if (pixels / kMostPixelsPerByte <= static_cast<uint64_t>(length)) return;
  decoder->err->msg_parm.i[0] = static_cast<int>(decoder->image_width);
  decoder->err->msg_parm.i[1] = static_cast<int>(decoder->image_height);
  RaiseDecoderError(decoder, kPictureTooShort);
}

// Everything one thumbnail pass acquires.  It lives in the caller of the
// function that sets the recovery point, so every member keeps the value it
// had when the library jumped back (a local of the setjmp function changed
// after setjmp would not).  Plain data only: nothing here has a destructor;
// the caller frees `whole` and `output`.  The decoder's and the encoder's
// client_data point at it.
struct ThumbnailJob : LibraryJob {
  // Input: the open picture file (first pass; the pass closes it), or the
  // first thumbnail in memory (second pass).
  std::FILE* picture;
  const unsigned char* input;
  size_t inputSize;
  // The progressive scan filter (first pass only).
  bool scanFilter;           // may the pass leave out scans
  ScanFilterPlan* plan;      // the caller's
  unsigned char* whole;      // the picture file read whole for the filter
  ScanFilterSource filterSource;
  bool filtered;             // scans were left out
  // Output: the encoder's buffer (libjpeg's memory destination, see
  // GrowThumbnailOutput), from malloc: once the encoder has finished,
  // `outputSize` bytes of thumbnail.  Always the one buffer alive, or none.
  unsigned char* output;
  unsigned long outputSize;
  size_t outputCapacity;     // bytes of `output`
  bool ownsOutput;           // `output` is the first buffer, ours rather than the library's
  boolean (*libraryGrow)(j_compress_ptr);  // the memory destination's own empty_output_buffer
  // The thumbnail's size, once decoding has started.
  bool sized;
  int width, height;
  // The decoder and the encoder report their errors to the same recovery
  // point.
  RecoveringErrorManager error;
  jpeg_progress_mgr progress;
  jpeg_decompress_struct decoder;
  bool decoderCreated;
  uint64_t reserved;         // of the shared decoder budget, while the decoder lives
  jpeg_compress_struct encoder;
  bool encoderCreated;
};

enum class PassOutcome {
  kDone,           // the output buffer holds the complete thumbnail
  kLibraryError,   // the decoder or the encoder reported an error (to the job's sink)
};

// The encoder's first output buffer: most thumbnails fit in it whole.
constexpr size_t kFirstOutputSize = 64 * 1024;

// empty_output_buffer of the encoder: jpeg_mem_dest's own, which moves the
// bytes into a buffer twice the size, with our bookkeeping around it.
// jpeg_mem_dest never frees the buffer it was given (the first, ours), and
// tells the address of the one it grew into only when the encoder finishes;
// so the first buffer is freed here once its bytes have moved, and
// job->output follows every growth: a pass that fails frees the one buffer
// alive.  Under a test limit (ThumbnailOutputLimit) a buffer that would grow
// past it fails as a failed allocation does.
boolean GrowThumbnailOutput(j_compress_ptr encoder) {
  ThumbnailJob* job = static_cast<ThumbnailJob*>(static_cast<LibraryJob*>(encoder->client_data));
  jpeg_destination_mgr* destination = encoder->dest;
  // Called with the whole buffer full.  The encoder may write through its
  // own copy of next_output_byte and free_in_buffer, so on the way in they
  // tell nothing; the library's routine sets them afresh: the bytes so far
  // moved to the start of the new buffer, the rest of it free.
  const size_t written = job->outputCapacity;
  const uint64_t limit = ThumbnailOutputLimit();
  if (limit > 0 && 2 * static_cast<uint64_t>(written) > limit)
    ERREXIT1(encoder, JERR_OUT_OF_MEMORY, 11);
  unsigned char* const before = job->output;
  if (!(*job->libraryGrow)(encoder)) return FALSE;
  job->output = destination->next_output_byte - written;
  job->outputCapacity = written + destination->free_in_buffer;
  if (job->ownsOutput) {
    std::free(before);
    job->ownsOutput = false;
  }
  return TRUE;
}

// Makes libjpeg's memory destination the encoder's, starting from a buffer
// of kFirstOutputSize bytes (or the test limit, ThumbnailOutputLimit, when
// that is smaller) and growing through GrowThumbnailOutput.  A buffer that
// cannot be had is the library's "Insufficient memory", an encoder error the
// pass recovers from like a broken picture.  Holds no object with a
// destructor: the library may jump out of it.
void UseMemoryDestination(ThumbnailJob* job) {
  size_t size = kFirstOutputSize;
  const uint64_t limit = ThumbnailOutputLimit();
  if (limit > 0 && limit < size) size = static_cast<size_t>(limit);
  job->output = static_cast<unsigned char*>(std::malloc(size));
  if (!job->output) ERREXIT1(&job->encoder, JERR_OUT_OF_MEMORY, 10);
  job->ownsOutput = true;
  job->outputCapacity = size;
  job->outputSize = size;
  jpeg_mem_dest(&job->encoder, &job->output, &job->outputSize);
  job->libraryGrow = job->encoder.dest->empty_output_buffer;
  job->encoder.dest->empty_output_buffer = GrowThumbnailOutput;
}

// Turns one row of decoded CMYK samples into RGB.  Adobe's programs (and any
// file with the Adobe marker) store CMYK inverted, 0 meaning full ink; with
// the stored values C', M', Y', K':
//     R = C' * K' / 255,  G = M' * K' / 255,  B = Y' * K' / 255.
// Without the marker the values are plain ink amounts C, M, Y, K:
//     R = (255 - C) * (255 - K) / 255,  and so on.
// The library has already turned YCCK into the same CMYK form.
void CmykRowToRgb(const JSAMPLE* cmyk, JSAMPLE* rgb, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x) {
    unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[3 * x] = static_cast<JSAMPLE>((c * k + 127) / 255);
    rgb[3 * x + 1] = static_cast<JSAMPLE>((m * k + 127) / 255);
    rgb[3 * x + 2] = static_cast<JSAMPLE>((y * k + 127) / 255);
  }
}

// The EXIF orientation of the first "Exif" APP1 block the decoder saved:
// 1..8, or 0 when there is none or it is damaged.
int SavedOrientation(j_decompress_ptr decoder) {
  for (jpeg_saved_marker_ptr marker = decoder->marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && IsExifBlock(marker->data, marker->data_length))
      return ExifOrientation(marker->data, marker->data_length);
  }
  return 0;
}

// True when the orientation exchanges width and height.
bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Writes row `y` of the upright picture into `out` (RGB, three samples a
// pixel), taken from the stored picture `stored` of `width` x `height`.
// The EXIF orientation tells how the stored picture must be transformed to
// stand as a viewer shows it:
//   2 mirror left to right        3 rotate 180 degrees
//   4 mirror top to bottom        5 transpose (mirror about the main diagonal)
//   6 rotate 90 degrees clockwise 7 transverse (mirror about the other diagonal)
//   8 rotate 90 degrees counter-clockwise
// So the stored top-left pixel shows at the top left for 1 and 5, top right
// for 2 and 6, bottom right for 3 and 7, bottom left for 4 and 8.  For 5 to
// 8 the upright picture is `height` wide and `width` high.
void UprightRow(JSAMPARRAY stored, JDIMENSION width, JDIMENSION height, int orientation,
                JDIMENSION y, JSAMPROW out) {
  if (!SwapsSides(orientation)) {
    const JSAMPROW source = stored[orientation == 2 ? y : height - 1 - y];
    if (orientation == 4) {
      std::memcpy(out, source, static_cast<size_t>(width) * 3);
      return;
    }
    for (JDIMENSION x = 0; x < width; ++x)  // 2 and 3: mirrored rows
      std::memcpy(out + 3 * x, source + 3 * (width - 1 - x), 3);
    return;
  }
  // Row y of the upright picture is column sx of the stored one, read from
  // top to bottom (5, 8) or from bottom to top (6, 7).
  const JDIMENSION sx = orientation == 5 || orientation == 6 ? y : width - 1 - y;
  const bool downwards = orientation == 5 || orientation == 8;
  for (JDIMENSION x = 0; x < height; ++x) {
    const JDIMENSION sy = downwards ? x : height - 1 - x;
    std::memcpy(out + 3 * x, stored[sy] + 3 * sx, 3);
  }
}

// Hands the decoder's share of the shared budget back.
void ReleaseDecoderBudget(ThumbnailJob* job) {
  ReleaseDecoderMemory(SharedDecoderBudget(), job->reserved);
  job->reserved = 0;
}

// Releases what the pass holds, in the fixed order: decoder (and its share
// of the budget), picture, encoder.  Used by the recovery point.
void ReleaseJob(ThumbnailJob* job) {
  if (job->decoderCreated) {
    jpeg_destroy_decompress(&job->decoder);
    job->decoderCreated = false;
  }
  ReleaseDecoderBudget(job);
  if (job->picture) {
    std::fclose(job->picture);
    job->picture = nullptr;
  }
  if (job->encoderCreated) {
    jpeg_destroy_compress(&job->encoder);
    job->encoderCreated = false;
  }
}

// The progressive scan filter for a first pass that decodes a progressive
// picture at 1/8: reads the picture file whole, plans the filter and, when
// scans can be left out, makes the filter the decoder's source from the byte
// libjpeg's stdio source would read next, with block smoothing off.
// Otherwise the stdio source reads on as if nothing happened.  Raises no
// library error; holds no object with a destructor.
void UseScanFilter(ThumbnailJob* job) {
  std::FILE* file = job->picture;
  const long position = std::ftell(file);
  const int64_t length = FileLength(file);
  const size_t buffered = job->decoder.src->bytes_in_buffer;
  if (position < 0 || length <= 0 || length > kFilterFileLimit ||
      static_cast<size_t>(position) < buffered)
    return;
  const size_t size = static_cast<size_t>(length);
  job->whole = static_cast<unsigned char*>(std::malloc(size));
  if (!job->whole) return;
  const size_t next = static_cast<size_t>(position) - buffered;
  if (std::fseek(file, 0, SEEK_SET) == 0 && std::fread(job->whole, 1, size, file) == size) {
    PlanEighthScaleFilter(job->whole, size, job->plan);
    if (job->plan->filtered && PlanMatchesHeader(*job->plan, job->decoder) && next <= size &&
        AttachScanFilterSource(&job->decoder, &job->filterSource, job->whole, job->plan, next)) {
      job->decoder.do_block_smoothing = FALSE;
      job->filtered = true;
      return;
    }
  }
  std::free(job->whole);
  job->whole = nullptr;
  std::fseek(file, position, SEEK_SET);
}

// The working memory the pass's decoder will take, as its share of the
// shared decoder budget.  Taken after jpeg_read_header, with the scale
// chosen.  An estimate from the header (the budget only schedules; the
// library's cap alone refuses pictures), the sum of:
//   - a progressive or multi-scan picture keeps every DCT coefficient until
//     its last scan, whatever the scale: for each component its blocks,
//     rounded up to whole MCUs, at 64 coefficients of two bytes;
//     a single-scan picture keeps a few rows of samples: for each component
//     kSampleRowGroups of its MCU rows at full size;
//   - two output rows (CMYK and RGB);
//   - when it must be turned, the scaled picture held whole, three bytes a
//     pixel (no more than kUprightBufferLimit: a larger one is refused);
//   - `filterBytes`, the picture file read whole for the scan filter.
// Holds no object with a destructor and raises no library error.
uint64_t DecoderNeed(j_decompress_ptr decoder, bool turn, int64_t filterBytes) {
  constexpr uint64_t kSampleRowGroups = 4;
  const bool allCoefficients = jpeg_has_multiple_scans(decoder);
  uint64_t need = 0;
  for (int c = 0; c < decoder->num_components; ++c) {
    const jpeg_component_info& component = decoder->comp_info[c];
    const uint64_t h = static_cast<uint64_t>(component.h_samp_factor);
    const uint64_t v = static_cast<uint64_t>(component.v_samp_factor);
    const uint64_t wide = (component.width_in_blocks + h - 1) / h * h;
    const uint64_t high = (component.height_in_blocks + v - 1) / v * v;
    if (allCoefficients)
      need += wide * high * sizeof(JBLOCK);
    else
      need += wide * DCTSIZE * v * DCTSIZE * kSampleRowGroups;
  }
  const uint64_t denom = decoder->scale_denom > 0 ? decoder->scale_denom : 1;
  const uint64_t width = (decoder->image_width + denom - 1) / denom;
  const uint64_t height = (decoder->image_height + denom - 1) / denom;
  need += width * 7;
  if (turn) {
    const uint64_t held = width * height * 3;
    need += held < kUprightBufferLimit ? held : kUprightBufferLimit;
  }
  if (filterBytes > 0) need += static_cast<uint64_t>(filterBytes);
  return need;
}

// One decode-and-encode pass from the picture file (or the first thumbnail
// in memory) into the output buffer.  Holds no object with a destructor: the
// library may jump back into it.  On return every library object is
// released, the picture file is closed and the decoder's share of the shared
// budget is handed back.  May wait for that share while other passes hold
// the budget.
PassOutcome RunThumbnailPass(ThumbnailJob* job) {
  // The decoder, and later the encoder, report their errors to the recovery
  // point below and their messages to the job's sink.
  UseRecoveringErrors(&job->decoder, &job->error, job);
  if (setjmp(job->error.setjmp_buffer)) {
    ReleaseJob(job);
    return PassOutcome::kLibraryError;
  }

  // Decoder: read the header, ask for the DCT scale and an output the
  // encoder can take (RGB, or CMYK that is turned into RGB row by row).
  jpeg_create_decompress(&job->decoder);
  job->decoderCreated = true;
  job->decoder.mem->max_memory_to_use = kDecoderMemoryLimit;
  job->progress.progress_monitor = LimitScans;
  job->decoder.progress = &job->progress;
  if (job->picture)
    jpeg_stdio_src(&job->decoder, job->picture);
  else
    jpeg_mem_src(&job->decoder, job->input, static_cast<unsigned long>(job->inputSize));
  // APP1 blocks are kept (whole: a marker holds at most 65533 bytes) for
  // the EXIF orientation.
  jpeg_save_markers(&job->decoder, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&job->decoder, TRUE);
  const int64_t length =
      job->picture ? FileLength(job->picture) : static_cast<int64_t>(job->inputSize);
  CheckClaimedSize(&job->decoder, length);
  // 1 (or none, or damaged): the rows go to the encoder as they are decoded.
  // 2..8: the scaled picture is held whole and turned upright.
  const int orientation = SavedOrientation(&job->decoder);
  const bool turn = orientation >= 2;
  job->decoder.scale_num = 1;
  job->decoder.scale_denom = static_cast<unsigned>(
      ChooseScale(static_cast<int>(job->decoder.image_width), static_cast<int>(job->decoder.image_height)));
  // At 1/8 a progressive picture need not be read whole.
  const bool mayFilter = job->picture && job->scanFilter && job->decoder.scale_denom == 8 &&
                         job->decoder.progressive_mode;
  // The decoder's share of the shared budget, held until the decoder is
  // destroyed: here the pass waits while other passes hold too much.
  job->reserved = ReserveDecoderMemory(
      SharedDecoderBudget(),
      DecoderNeed(&job->decoder, turn, mayFilter && length <= kFilterFileLimit ? length : 0));
  if (mayFilter) UseScanFilter(job);
  const bool cmyk =
      job->decoder.jpeg_color_space == JCS_CMYK || job->decoder.jpeg_color_space == JCS_YCCK;
  // Gray and YCbCr (and RGB) are converted by the library; a colour space it
  // cannot turn into RGB makes jpeg_start_decompress report an error.
  job->decoder.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&job->decoder);
  if (job->decoder.output_components != (cmyk ? 4 : 3))
    RaiseDecoderError(&job->decoder, JERR_CONVERSION_NOTIMPL);

  // The row buffer (and, for CMYK, the RGB row handed to the encoder) from
  // the decoder's image pool, released with the decoder.
  const JDIMENSION width = job->decoder.output_width;
  JSAMPARRAY row = (*job->decoder.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&job->decoder), JPOOL_IMAGE,
      width * static_cast<JDIMENSION>(job->decoder.output_components), 1);
  JSAMPARRAY rgbRow = row;
  if (cmyk)
    rgbRow = (*job->decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->decoder),
                                               JPOOL_IMAGE, width * 3, 1);
  const bool inverted = job->decoder.saw_Adobe_marker;

  // The whole scaled picture in RGB when it must be turned, and one row of
  // the upright picture for the encoder.
  const JDIMENSION height = job->decoder.output_height;
  const JDIMENSION uprightWidth = SwapsSides(orientation) ? height : width;
  const JDIMENSION uprightHeight = SwapsSides(orientation) ? width : height;
  JSAMPARRAY stored = nullptr;
  JSAMPARRAY uprightRow = nullptr;
  if (turn) {
    if (static_cast<size_t>(width) * height > kUprightBufferLimit / 3) {
      job->decoder.err->msg_parm.i[0] = 0;
      RaiseDecoderError(&job->decoder, JERR_OUT_OF_MEMORY);
    }
    stored = (*job->decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->decoder),
                                               JPOOL_IMAGE, width * 3, height);
    uprightRow = (*job->decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&job->decoder),
                                                   JPOOL_IMAGE, uprightWidth * 3, 1);
  }

  // Encoder, with the decoder's error manager: an error inside it (no memory
  // left for the thumbnail) is reported and recovered from like the
  // decoder's.
  job->encoder.client_data = static_cast<LibraryJob*>(job);
  job->encoder.err = &job->error.pub;
  jpeg_create_compress(&job->encoder);
  job->encoderCreated = true;
  UseMemoryDestination(job);

  job->sized = true;
  job->width = static_cast<int>(uprightWidth);
  job->height = static_cast<int>(uprightHeight);

  job->encoder.image_width = uprightWidth;
  job->encoder.image_height = uprightHeight;
  job->encoder.input_components = 3;
  job->encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job->encoder);
  jpeg_set_quality(&job->encoder, kThumbnailQuality, TRUE);
  jpeg_start_compress(&job->encoder, TRUE);

  // One row at a time from the decoder to the encoder, or into the held
  // picture when it must be turned.
  while (job->decoder.output_scanline < height) {
    const JDIMENSION y = job->decoder.output_scanline;
    JSAMPARRAY target = turn && !cmyk ? &stored[y] : row;
    // No source here suspends, so every call yields its row.
    if (jpeg_read_scanlines(&job->decoder, target, 1) != 1)
      RaiseDecoderError(&job->decoder, JERR_INPUT_EOF);
    if (cmyk) CmykRowToRgb(row[0], turn ? stored[y] : rgbRow[0], width, inverted);
    if (!turn) jpeg_write_scanlines(&job->encoder, rgbRow, 1);
  }
  // The held picture is in the decoder's image pool, which
  // jpeg_finish_decompress releases: it is encoded first.
  if (turn) {
    for (JDIMENSION y = 0; y < uprightHeight; ++y) {
      UprightRow(stored, width, height, orientation, y, uprightRow[0]);
      jpeg_write_scanlines(&job->encoder, uprightRow, 1);
    }
  }

  // Finish: the decoder first (it may still report an error), then the
  // encoder.
  jpeg_finish_decompress(&job->decoder);
  jpeg_destroy_decompress(&job->decoder);
  job->decoderCreated = false;
  ReleaseDecoderBudget(job);
  if (job->picture) std::fclose(job->picture);
  job->picture = nullptr;
  jpeg_finish_compress(&job->encoder);
  jpeg_destroy_compress(&job->encoder);
  job->encoderCreated = false;
  return PassOutcome::kDone;
}

// Takes what a pass made into *image: the thumbnail's size once decoding got
// that far, and the thumbnail itself when the pass is done.  Frees the
// pass's output buffer, whatever became of the pass.  True when the pass is
// done.
bool TakePass(ThumbnailJob* job, PassOutcome outcome, ThumbnailImage* image) {
  if (job->sized) {
    image->sized = true;
    image->width = job->width;
    image->height = job->height;
  }
  const bool done = outcome == PassOutcome::kDone;
  if (done) image->jpeg.assign(job->output, job->output + job->outputSize);
  std::free(job->output);
  job->output = nullptr;
  return done;
}

// The decoder's part of ReadJpegSize, with its recovery point.  The
// decoder's client_data points at it.
struct HeaderJob : LibraryJob {
  std::FILE* file;
  int* width;
  int* height;
  int* orientation;  // nullptr when not asked for
  RecoveringErrorManager error;
  jpeg_decompress_struct decoder;
};

int ReadHeaderSize(HeaderJob* job) {
  UseRecoveringErrors(&job->decoder, &job->error, job);
  if (setjmp(job->error.setjmp_buffer)) {
    jpeg_destroy_decompress(&job->decoder);
    std::fclose(job->file);
    return 3;
  }
  jpeg_create_decompress(&job->decoder);
  jpeg_stdio_src(&job->decoder, job->file);
  if (job->orientation) jpeg_save_markers(&job->decoder, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&job->decoder, TRUE);
  *job->width = static_cast<int>(job->decoder.image_width);
  *job->height = static_cast<int>(job->decoder.image_height);
  if (job->orientation) {
    const int orientation = SavedOrientation(&job->decoder);
    *job->orientation = orientation == 0 ? 1 : orientation;
  }
  jpeg_destroy_decompress(&job->decoder);
  std::fclose(job->file);
  return 0;
}

}  // namespace

int ChooseScale(int width, int height) {
  int larger = width > height ? width : height;
  if (larger <= 128) return 1;
  if (larger <= 256) return 2;
  if (larger <= 512) return 4;
  return 8;
}

int MakeThumbnailImage(std::string_view picture, ThumbnailImage* image,
                       const ThumbnailOptions& options, CapturedLog* messages) {
  return MakeThumbnailImage(BaseFolder(), picture, image, options, messages);
}

int MakeThumbnailImage(const BaseFolder& base, std::string_view picture, ThumbnailImage* image,
                       const ThumbnailOptions& options, CapturedLog* messages) {
  if (picture.empty() || !image) return 1;
  std::FILE* in = OpenForReading(base, picture, NameLookup::kExactLast);
  if (!in) {
    AddMessage(messages, FormatText("can't open %s for reading\n", picture));
    return 1;
  }

  ScanFilterPlan plan;
  ThumbnailJob first{};
  first.messages = messages;
  first.picture = in;
  first.scanFilter = options.scanFilter;
  first.plan = &plan;
  const PassOutcome outcome = RunThumbnailPass(&first);
  std::free(first.whole);
  image->scanFilter = first.filtered;
  if (!TakePass(&first, outcome, image)) return 1;
  if (!options.secondPass || ChooseScale(image->width, image->height) == 1) return 0;

  // The second pass, from the first thumbnail as it would lie in its file.
  // When it fails, the first thumbnail stays, as it stayed in its file.
  ThumbnailJob second{};
  second.messages = messages;
  second.input = image->jpeg.data();
  second.inputSize = image->jpeg.size();
  image->secondPass = true;
  return TakePass(&second, RunThumbnailPass(&second), image) ? 0 : 1;
}

int WriteThumbnailImage(std::string_view thumbnail, const ThumbnailImage& image,
                        const FileIdentity* picture, std::string* reason, CapturedLog* messages) {
  return WriteThumbnailImage(BaseFolder(), thumbnail, image, picture, reason, messages);
}

int WriteThumbnailImage(const BaseFolder& base, std::string_view thumbnail,
                        const ThumbnailImage& image, const FileIdentity* picture,
                        std::string* reason, CapturedLog* messages) {
  if (reason) reason->clear();
  if (thumbnail.empty() || image.jpeg.empty()) return 1;
  // Not synced: a thumbnail lost to a power failure is made again.
  PendingFile pending;
  if (BeginPendingFile(base, thumbnail, NameLookup::kExactLast, false, &pending) == 0) {
    if (std::fwrite(image.jpeg.data(), 1, image.jpeg.size(), pending.file) != image.jpeg.size()) {
      DiscardPendingFile(&pending);
    } else if (CommitPendingFile(&pending, picture) == 0) {
      return 0;
    }
  }
  if (reason) *reason = LastErrorText();
  AddMessage(messages, FormatText("can't open %s for write \n", thumbnail));
  return 1;
}

int ReadJpegSize(std::string_view path, int* width, int* height, int* orientation,
                 CapturedLog* messages) {
  return ReadJpegSize(BaseFolder(), path, width, height, orientation, messages);
}

int ReadJpegSize(const BaseFolder& base, std::string_view path, int* width, int* height,
                 int* orientation, CapturedLog* messages) {
  if (path.empty() || !width || !height) return 1;
  std::FILE* file = OpenForReading(base, path, NameLookup::kExactLast);
  if (!file) {
    AddMessage(messages, FormatText("can't open %s for reading\n", path));
    return 2;
  }
  HeaderJob job{};
  job.messages = messages;
  job.file = file;
  job.width = width;
  job.height = height;
  job.orientation = orientation;
  return ReadHeaderSize(&job);
}
