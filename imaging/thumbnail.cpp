#include "imaging/thumbnail.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "imaging/colour_profile.h"
#include "imaging/dc_image.h"
#include "imaging/decoder_budget.h"
#include "imaging/exif_orientation.h"
#include "imaging/resample.h"
#include "imaging/scan_filter.h"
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
// needs too much memory.  The sized images hold their decoded picture under
// the same limit: at the scale a box calls for, a photograph takes a few
// megabytes (a 48-megapixel one asked whole, 144 MB, is refused).
constexpr size_t kUprightBufferLimit = 128UL * 1024 * 1024;

// The longest comment a marker segment holds.
constexpr size_t kLongestMark = 65533;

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

// Sets up an error manager: the library's standard one, with the recovery
// point and our messages.
jpeg_error_mgr* PrepareRecoveringErrors(RecoveringErrorManager* manager) {
  jpeg_error_mgr* errors = jpeg_std_error(&manager->pub);
  manager->pub.error_exit = ThumbnailErrorExit;
  manager->pub.output_message = ThumbnailOutputMessage;
  manager->pub.addon_message_table = kThumbnailMessages;
  manager->pub.first_addon_message = kFirstThumbnailMessage;
  manager->pub.last_addon_message = kLastThumbnailMessage;
  return errors;
}

// Sets up the decoder's error manager (PrepareRecoveringErrors) and its
// client_data (the job, with its message sink), before the decoder is
// created: jpeg_create_decompress keeps both, and may already report an
// error.
void UseRecoveringErrors(jpeg_decompress_struct* decoder, RecoveringErrorManager* manager,
                         LibraryJob* job) {
  decoder->client_data = job;
  decoder->err = PrepareRecoveringErrors(manager);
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

// The decoder's side of a pass: everything it acquires.  It lives in the
// caller of the function that sets the recovery point, so every member keeps
// the value it had when the library jumped back (a local of the setjmp
// function changed after setjmp would not).  Plain data only: nothing here
// has a destructor; the caller frees `whole`.  The decoder's client_data
// points at it.
struct DecodeState : LibraryJob {
  // Input: the open picture file (the pass closes it), or a picture in
  // memory (the first thumbnail, in the second pass).
  std::FILE* picture;
  const unsigned char* input;
  size_t inputSize;
  // The progressive scan filter (from a file only).
  bool scanFilter;           // may the pass leave out scans
  ScanFilterPlan* plan;      // the caller's
  unsigned char* whole;      // the picture file read whole for the filter
  size_t wholeSize;
  ScanFilterSource filterSource;
  bool filtered;             // scans were left out
  // The decoder, and the encoder of a pass that runs beside it, report their
  // errors to the same recovery point.
  RecoveringErrorManager error;
  jpeg_progress_mgr progress;
  jpeg_decompress_struct decoder;
  bool decoderCreated;
  uint64_t reserved;         // of the shared decoder budget, while the decoder lives
};

// The encoder's side: the encoder and its output.  Plain data, kept like
// DecodeState; the caller frees `output`.  The encoder's client_data points
// at it.
struct EncodeState : LibraryJob {
  // The encoder's buffer (libjpeg's memory destination, see
  // GrowThumbnailOutput), from malloc: once the encoder has finished,
  // `outputSize` bytes of JPEG file.  Always the one buffer alive, or none.
  unsigned char* output;
  unsigned long outputSize;
  size_t outputCapacity;     // bytes of `output`
  bool ownsOutput;           // `output` is the first buffer, ours rather than the library's
  uint64_t outputLimit;      // the most `output` may grow to, for tests; 0: none
  boolean (*libraryGrow)(j_compress_ptr);  // the memory destination's own empty_output_buffer
  jpeg_compress_struct encoder;
  bool encoderCreated;
};

// Everything one designed thumbnail pass acquires, kept as DecodeState is.
struct ThumbnailJob {
  DecodeState in;            // the picture, or the first thumbnail
  EncodeState out;           // the thumbnail
  SrgbConversion colour;     // the picture's profile, when it converts (OpenPictureColour)
  int quality;               // of the thumbnail (the options')
  const char* mark;          // its comment, markLength bytes; none when 0
  size_t markLength;
  // The thumbnail's size, once decoding has started.
  bool sized;
  int width, height;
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
// out->output follows every growth: a pass that fails frees the one buffer
// alive.  Under a test limit (out->outputLimit) a buffer that would grow
// past it fails as a failed allocation does.
boolean GrowThumbnailOutput(j_compress_ptr encoder) {
  EncodeState* out = static_cast<EncodeState*>(static_cast<LibraryJob*>(encoder->client_data));
  jpeg_destination_mgr* destination = encoder->dest;
  // Called with the whole buffer full.  The encoder may write through its
  // own copy of next_output_byte and free_in_buffer, so on the way in they
  // tell nothing; the library's routine sets them afresh: the bytes so far
  // moved to the start of the new buffer, the rest of it free.
  const size_t written = out->outputCapacity;
  const uint64_t limit = out->outputLimit;
  if (limit > 0 && 2 * static_cast<uint64_t>(written) > limit)
    ERREXIT1(encoder, JERR_OUT_OF_MEMORY, 11);
  unsigned char* const before = out->output;
  if (!(*out->libraryGrow)(encoder)) return FALSE;
  out->output = destination->next_output_byte - written;
  out->outputCapacity = written + destination->free_in_buffer;
  if (out->ownsOutput) {
    std::free(before);
    out->ownsOutput = false;
  }
  return TRUE;
}

// Makes libjpeg's memory destination the encoder's, starting from a buffer
// of kFirstOutputSize bytes (or the test limit, out->outputLimit, when that
// is smaller) and growing through GrowThumbnailOutput.  A buffer that
// cannot be had is the library's "Insufficient memory", an encoder error the
// pass recovers from like a broken picture.  Holds no object with a
// destructor: the library may jump out of it.
void UseMemoryDestination(EncodeState* out) {
  size_t size = kFirstOutputSize;
  const uint64_t limit = out->outputLimit;
  if (limit > 0 && limit < size) size = static_cast<size_t>(limit);
  out->output = static_cast<unsigned char*>(std::malloc(size));
  if (!out->output) ERREXIT1(&out->encoder, JERR_OUT_OF_MEMORY, 10);
  out->ownsOutput = true;
  out->outputCapacity = size;
  out->outputSize = size;
  jpeg_mem_dest(&out->encoder, &out->output, &out->outputSize);
  out->libraryGrow = out->encoder.dest->empty_output_buffer;
  out->encoder.dest->empty_output_buffer = GrowThumbnailOutput;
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

// Hands the decoder's share of the shared budget back.
void ReleaseDecoderBudget(DecodeState* in) {
  ReleaseDecoderMemory(SharedDecoderBudget(), in->reserved);
  in->reserved = 0;
}

void DestroyDecoder(DecodeState* in) {
  if (in->decoderCreated) {
    jpeg_destroy_decompress(&in->decoder);
    in->decoderCreated = false;
  }
}

void ClosePicture(DecodeState* in) {
  if (in->picture) {
    std::fclose(in->picture);
    in->picture = nullptr;
  }
}

void DestroyEncoder(EncodeState* out) {
  if (out->encoderCreated) {
    jpeg_destroy_compress(&out->encoder);
    out->encoderCreated = false;
  }
}

// Releases what the pass holds, in the fixed order: decoder (and its share
// of the budget), picture, encoder.  Used by the recovery point.
void ReleaseJob(ThumbnailJob* job) {
  DestroyDecoder(&job->in);
  ReleaseDecoderBudget(&job->in);
  ClosePicture(&job->in);
  DestroyEncoder(&job->out);
  CloseSrgbConversion(&job->colour);
}

// The progressive scan filter for a pass that decodes a progressive picture
// file at 1/8: reads the picture file whole, plans the filter and, when
// scans can be left out, makes the filter the decoder's source from the byte
// libjpeg's stdio source would read next, with block smoothing off.
// Otherwise the stdio source reads on as if nothing happened.  Raises no
// library error; holds no object with a destructor.
void UseScanFilter(DecodeState* in) {
  std::FILE* file = in->picture;
  const long position = std::ftell(file);
  const int64_t length = FileLength(file);
  const size_t buffered = in->decoder.src->bytes_in_buffer;
  if (position < 0 || length <= 0 || length > kFilterFileLimit ||
      static_cast<size_t>(position) < buffered)
    return;
  const size_t size = static_cast<size_t>(length);
  in->whole = static_cast<unsigned char*>(std::malloc(size));
  if (!in->whole) return;
  in->wholeSize = size;
  const size_t next = static_cast<size_t>(position) - buffered;
  if (std::fseek(file, 0, SEEK_SET) == 0 && std::fread(in->whole, 1, size, file) == size) {
    PlanEighthScaleFilter(in->whole, size, in->plan);
    if (in->plan->filtered && PlanMatchesHeader(*in->plan, in->decoder) && next <= size &&
        AttachScanFilterSource(&in->decoder, &in->filterSource, in->whole, in->plan, next)) {
      in->decoder.do_block_smoothing = FALSE;
      in->filtered = true;
      return;
    }
  }
  std::free(in->whole);
  in->whole = nullptr;
  std::fseek(file, position, SEEK_SET);
}

// The working memory the pass's decoder will take, as its share of the
// shared decoder budget.  Taken after jpeg_read_header, with the scale
// chosen (1/scale_denom).  An estimate from the header (the budget only
// schedules; the library's cap alone refuses pictures), the sum of:
//   - a progressive or multi-scan picture keeps every DCT coefficient until
//     its last scan, whatever the scale: for each component its blocks,
//     rounded up to whole MCUs, at 64 coefficients of two bytes;
//     a single-scan picture keeps a few rows of samples: for each component
//     kSampleRowGroups of its MCU rows at full size;
//   - two output rows (CMYK and RGB);
//   - `heldBytes`, what the pass holds beside the decoder: the scaled
//     picture held whole to be turned, or to be resampled, and the images
//     made from it;
//   - `filterBytes`, the picture file read whole for the scan filter.
// Holds no object with a destructor and raises no library error.
uint64_t DecoderNeed(j_decompress_ptr decoder, uint64_t heldBytes, int64_t filterBytes) {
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
  need += width * 7;
  need += heldBytes;
  if (filterBytes > 0) need += static_cast<uint64_t>(filterBytes);
  return need;
}

// The first steps of every decoder: created with the memory cap and the
// scan limit, its source (the picture file, or the picture in memory), the
// markers it keeps, and the header read.  APP1 blocks are kept (whole: a
// marker holds at most 65533 bytes) for the EXIF orientation, and with
// `profiles` APP2 blocks too, for the ICC profile.  A picture claiming more
// pixels than its length can hold is refused (CheckClaimedSize).  Returns
// the length of the picture (-1 when not known).  Raises the library's
// errors; holds no object with a destructor.
int64_t OpenDecoder(DecodeState* in, bool profiles) {
  jpeg_create_decompress(&in->decoder);
  in->decoderCreated = true;
  in->decoder.mem->max_memory_to_use = kDecoderMemoryLimit;
  in->progress.progress_monitor = LimitScans;
  in->decoder.progress = &in->progress;
  if (in->picture)
    jpeg_stdio_src(&in->decoder, in->picture);
  else
    jpeg_mem_src(&in->decoder, in->input, static_cast<unsigned long>(in->inputSize));
  jpeg_save_markers(&in->decoder, JPEG_APP0 + 1, 0xFFFF);
  if (profiles) jpeg_save_markers(&in->decoder, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&in->decoder, TRUE);
  const int64_t length =
      in->picture ? FileLength(in->picture) : static_cast<int64_t>(in->inputSize);
  CheckClaimedSize(&in->decoder, length);
  return length;
}

// With the scale chosen: takes the decoder's share of the shared budget,
// held until the decoder's pass hands it back (here the pass waits while
// other passes hold too much), and puts a progressive picture file decoded
// at 1/8 through the scan filter.  `length` is OpenDecoder's; `heldBytes` as
// for DecoderNeed.
void ReserveDecoder(DecodeState* in, int64_t length, uint64_t heldBytes) {
  const bool mayFilter = in->picture && in->scanFilter && in->decoder.scale_num == 1 &&
                         in->decoder.scale_denom == 8 && in->decoder.progressive_mode;
  in->reserved = ReserveDecoderMemory(
      SharedDecoderBudget(),
      DecoderNeed(&in->decoder, heldBytes, mayFilter && length <= kFilterFileLimit ? length : 0));
  if (mayFilter) UseScanFilter(in);
}

// The conversion to sRGB of the decoded rows through the picture's embedded
// ICC profile (its APP2 chunks, saved by OpenDecoder), into *colour: for
// gray, YCbCr and RGB pictures an RGB or gray profile of another space than
// sRGB, for CMYK and YCCK ones a CMYK profile (the rows as the library
// delivers them, inverted when the picture has the Adobe marker, as
// CmykRowToRgb takes them).  No profile, an sRGB one, or one that cannot be
// used: colour->outcome is not kConverted, and the rows are used as
// decoded.  Call after jpeg_read_header; raises no library error.
void OpenPictureColour(j_decompress_ptr decoder, SrgbConversion* colour) {
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (!jpeg_read_icc_profile(decoder, &profile, &length) || !profile) return;
  SourcePixels source = SourcePixels::kRgb;
  if (decoder->jpeg_color_space == JCS_CMYK || decoder->jpeg_color_space == JCS_YCCK)
    source = decoder->saw_Adobe_marker ? SourcePixels::kCmykInverted : SourcePixels::kCmyk;
  OpenSrgbConversion(profile, length, source, colour);
  std::free(profile);
}

// Starts decoding into rows the encoder can take: RGB, which the library
// makes of gray and YCbCr (and RGB), or CMYK (YCCK included), which
// ReadRgbRow turns into RGB.  A colour space the library cannot turn into
// RGB makes jpeg_start_decompress report an error.  Returns true for CMYK.
bool StartRgbDecoding(DecodeState* in) {
  const bool cmyk =
      in->decoder.jpeg_color_space == JCS_CMYK || in->decoder.jpeg_color_space == JCS_YCCK;
  in->decoder.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&in->decoder);
  if (in->decoder.output_components != (cmyk ? 4 : 3))
    RaiseDecoderError(&in->decoder, JERR_CONVERSION_NOTIMPL);
  return cmyk;
}

// Reads the decoder's next row into `rgb` (output_width RGB pixels); a CMYK
// row goes through `cmykRow` (output_width CMYK pixels) and is turned into
// RGB.  When `colour` converts (OpenPictureColour), the row goes through it:
// the CMYK row instead of the plain conversion, an RGB row in place.
void ReadRgbRow(j_decompress_ptr decoder, bool cmyk, JSAMPARRAY cmykRow, JSAMPROW rgb,
                const SrgbConversion* colour) {
  JSAMPROW target = cmyk ? cmykRow[0] : rgb;
  // No source here suspends, so every call yields its row.
  if (jpeg_read_scanlines(decoder, &target, 1) != 1) RaiseDecoderError(decoder, JERR_INPUT_EOF);
  const bool convert = colour && colour->outcome == ProfileOutcome::kConverted;
  if (convert)
    ConvertPixels(*colour, target, rgb, decoder->output_width);
  else if (cmyk)
    CmykRowToRgb(cmykRow[0], rgb, decoder->output_width, decoder->saw_Adobe_marker);
}

// Creates an encoder that reports its errors to `error` (and its messages to
// its state's sink) and writes into memory (UseMemoryDestination).
void CreateEncoder(EncodeState* out, RecoveringErrorManager* error) {
  out->encoder.client_data = static_cast<LibraryJob*>(out);
  out->encoder.err = &error->pub;
  jpeg_create_compress(&out->encoder);
  out->encoderCreated = true;
  UseMemoryDestination(out);
}

// Starts the encoder on a baseline 3-component JFIF of width x height RGB
// rows at `quality`: the library's defaults, with the quality's tables
// limited to baseline values.
void StartEncoder(EncodeState* out, JDIMENSION width, JDIMENSION height, int quality) {
  out->encoder.image_width = width;
  out->encoder.image_height = height;
  out->encoder.input_components = 3;
  out->encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&out->encoder);
  jpeg_set_quality(&out->encoder, quality, TRUE);
  jpeg_start_compress(&out->encoder, TRUE);
}

void FinishEncoder(EncodeState* out) {
  jpeg_finish_compress(&out->encoder);
  jpeg_destroy_compress(&out->encoder);
  out->encoderCreated = false;
}

// One decode-and-encode pass from the picture file (or the first thumbnail
// in memory) into the output buffer.  Holds no object with a destructor: the
// library may jump back into it.  On return every library object is
// released, the picture file is closed and the decoder's share of the shared
// budget is handed back.  May wait for that share while other passes hold
// the budget.
PassOutcome RunThumbnailPass(ThumbnailJob* job) {
  DecodeState* in = &job->in;
  EncodeState* out = &job->out;
  // The decoder, and later the encoder, report their errors to the recovery
  // point below and their messages to the job's sink.
  UseRecoveringErrors(&in->decoder, &in->error, in);
  if (setjmp(in->error.setjmp_buffer)) {
    ReleaseJob(job);
    return PassOutcome::kLibraryError;
  }

  // Decoder: read the header, ask for the DCT scale and an output the
  // encoder can take (RGB, or CMYK that is turned into RGB row by row).  A
  // picture's profile of another space than sRGB converts its rows; the
  // first thumbnail, in the second pass, is sRGB already and has none.
  const int64_t length = OpenDecoder(in, in->picture != nullptr);
  // 1 (or none, or damaged): the rows go to the encoder as they are decoded.
  // 2..8: the scaled picture is held whole and turned upright.
  const int orientation = SavedOrientation(&in->decoder);
  const bool turn = orientation >= 2;
  in->decoder.scale_num = 1;
  in->decoder.scale_denom = static_cast<unsigned>(ChooseScale(
      static_cast<int>(in->decoder.image_width), static_cast<int>(in->decoder.image_height)));
  // The scaled picture held whole to be turned counts up to the most it may
  // take (a larger one is refused below).
  uint64_t held = 0;
  if (turn) {
    const uint64_t denom = in->decoder.scale_denom;
    const uint64_t width = (in->decoder.image_width + denom - 1) / denom;
    held = width * ((in->decoder.image_height + denom - 1) / denom) * 3;
    if (held > kUprightBufferLimit) held = kUprightBufferLimit;
  }
  ReserveDecoder(in, length, held);
  if (in->picture) OpenPictureColour(&in->decoder, &job->colour);
  const bool cmyk = StartRgbDecoding(in);

  // The row buffer (and, for CMYK, the RGB row handed to the encoder) from
  // the decoder's image pool, released with the decoder.
  const JDIMENSION width = in->decoder.output_width;
  JSAMPARRAY row = (*in->decoder.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&in->decoder), JPOOL_IMAGE,
      width * static_cast<JDIMENSION>(in->decoder.output_components), 1);
  JSAMPARRAY rgbRow = row;
  if (cmyk)
    rgbRow = (*in->decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&in->decoder),
                                              JPOOL_IMAGE, width * 3, 1);

  // The whole scaled picture in RGB when it must be turned, and one row of
  // the upright picture for the encoder.
  const JDIMENSION height = in->decoder.output_height;
  const JDIMENSION uprightWidth = OrientationSwapsSides(orientation) ? height : width;
  const JDIMENSION uprightHeight = OrientationSwapsSides(orientation) ? width : height;
  JSAMPARRAY stored = nullptr;
  JSAMPARRAY uprightRow = nullptr;
  if (turn) {
    if (static_cast<size_t>(width) * height > kUprightBufferLimit / 3) {
      in->decoder.err->msg_parm.i[0] = 0;
      RaiseDecoderError(&in->decoder, JERR_OUT_OF_MEMORY);
    }
    stored = (*in->decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&in->decoder),
                                              JPOOL_IMAGE, width * 3, height);
    uprightRow = (*in->decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&in->decoder),
                                                  JPOOL_IMAGE, uprightWidth * 3, 1);
  }

  // Encoder, with the decoder's error manager: an error inside it (no memory
  // left for the thumbnail) is reported and recovered from like the
  // decoder's.
  CreateEncoder(out, &in->error);
  job->sized = true;
  job->width = static_cast<int>(uprightWidth);
  job->height = static_cast<int>(uprightHeight);
  StartEncoder(out, uprightWidth, uprightHeight, job->quality);
  if (job->markLength > 0)
    jpeg_write_marker(&out->encoder, JPEG_COM, reinterpret_cast<const JOCTET*>(job->mark),
                      static_cast<unsigned int>(job->markLength));

  // One row at a time from the decoder to the encoder, or into the held
  // picture when it must be turned.
  while (in->decoder.output_scanline < height) {
    const JDIMENSION y = in->decoder.output_scanline;
    ReadRgbRow(&in->decoder, cmyk, row, turn ? stored[y] : rgbRow[0], &job->colour);
    if (!turn) jpeg_write_scanlines(&out->encoder, rgbRow, 1);
  }
  // The held picture is in the decoder's image pool, which
  // jpeg_finish_decompress releases: it is encoded first.
  if (turn) {
    for (JDIMENSION y = 0; y < uprightHeight; ++y) {
      UprightRow(stored, static_cast<int>(width), static_cast<int>(height), orientation,
                 static_cast<int>(y), uprightRow[0]);
      jpeg_write_scanlines(&out->encoder, uprightRow, 1);
    }
  }

  // Finish: the decoder first (it may still report an error), then the
  // encoder.
  jpeg_finish_decompress(&in->decoder);
  DestroyDecoder(in);
  ReleaseDecoderBudget(in);
  ClosePicture(in);
  CloseSrgbConversion(&job->colour);
  FinishEncoder(out);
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
  if (done) image->jpeg.assign(job->out.output, job->out.output + job->out.outputSize);
  std::free(job->out.output);
  job->out.output = nullptr;
  return done;
}

// --- Sized images ----------------------------------------------------------------

// The decoding of MakeSizedImages: the picture decoded once, at the scale
// its largest image needs, and held whole in RGB as stored.  Plain data, as
// DecodeState; the caller frees `pixels` and `profile` and, once the images
// are made from the picture, hands the decoder's share of the budget back.
struct SizedDecodeJob {
  DecodeState in;
  int box;                           // the largest image's box
  // Once the header is read:
  int orientation;                   // 1..8
  int uprightWidth, uprightHeight;   // of the whole picture, as shown
  // Once decoding has started:
  bool sized;
  int width, height;                 // of the decoded picture, as stored
  double extentWidth, extentHeight;  // the picture's size at the scale (see ResampleLanczos3)
  unsigned char* pixels;             // width x height RGB pixels, packed, from malloc
  // An ICC profile (from malloc), when the picture has one and its RGB
  // rows are in the colour space it describes: a gray, YCbCr or RGB
  // picture, converted whole once decoded (ConvertToSrgb).
  JOCTET* profile;
  unsigned int profileLength;
  // A CMYK or YCCK picture's profile, which converts its rows as they are
  // decoded (OpenPictureColour); the caller closes it.
  SrgbConversion cmykColour;
};

// The largest reduction (1/8, 1/4, 1/2 or none) that leaves a picture of
// width x height pixels at least kDetailMargin times needWidth x needHeight
// (or the picture whole).  A reduced DCT decode loses detail near its own
// resolution that the Lanczos-3 step would have kept: measured on the
// benchmark's sweep (bench/preview_sharpness.cpp), an image resampled from a
// decode only 1.03 to 1.25 times its size misses the full decode's by about
// 45-49 dB PSNR, below a 2-times shrink-on-load peer's 49-50 dB; from 1.5
// times on it is above 50 dB at every scale, and each step above costs time
// for little (2 times would decode a 6000-pixel picture whole for a
// 1600-pixel preview: 4 times as long).  The library's other scales (3/8,
// 5/8, ...) use inverse DCTs without SIMD, which decode a 12-megapixel
// picture more slowly than 1/2 or 1/1 does: they are not used.
constexpr int64_t kDetailMarginTwice = 3;  // 1.5, as a fraction of 2
unsigned DecodingScale(int width, int height, int needWidth, int needHeight) {
  unsigned denom = 8;
  while (denom > 1 &&
         (2 * static_cast<int64_t>(width) < kDetailMarginTwice * needWidth * denom ||
          2 * static_cast<int64_t>(height) < kDetailMarginTwice * needHeight * denom))
    denom /= 2;
  return denom;
}

// The colour of a picture that DecodeDcImage can decode, as the library's
// header names it: gray, YCbCr or RGB, in as many components.
bool DcColourOf(const jpeg_decompress_struct& decoder, DcColour* colour) {
  if (decoder.jpeg_color_space == JCS_GRAYSCALE && decoder.num_components == 1) {
    *colour = DcColour::kGray;
  } else if (decoder.jpeg_color_space == JCS_YCbCr && decoder.num_components == 3) {
    *colour = DcColour::kYCbCr;
  } else if (decoder.jpeg_color_space == JCS_RGB && decoder.num_components == 3) {
    *colour = DcColour::kRgb;
  } else {
    return false;
  }
  return true;
}

// Decodes the picture file of job->in for MakeSizedImages.  Holds no object
// with a destructor: the library may jump back into it.  On return the
// decoder is released and the picture file closed; the decoder's share of
// the budget stays taken when the decode is done (the picture is still held)
// and is handed back when it fails.  May wait for that share.
PassOutcome RunSizedDecode(SizedDecodeJob* job) {
  DecodeState* in = &job->in;
  UseRecoveringErrors(&in->decoder, &in->error, in);
  if (setjmp(in->error.setjmp_buffer)) {
    DestroyDecoder(in);
    ReleaseDecoderBudget(in);
    ClosePicture(in);
    return PassOutcome::kLibraryError;
  }

  const int64_t length = OpenDecoder(in, true);
  const int orientation = SavedOrientation(&in->decoder);
  job->orientation = orientation >= 2 ? orientation : 1;
  const bool swaps = OrientationSwapsSides(job->orientation);
  const int storedWidth = static_cast<int>(in->decoder.image_width);
  const int storedHeight = static_cast<int>(in->decoder.image_height);
  job->uprightWidth = swaps ? storedHeight : storedWidth;
  job->uprightHeight = swaps ? storedWidth : storedHeight;

  // The scale that keeps the picture at least 1.5 times as large as the
  // largest image (as stored: its sides exchanged when the picture is
  // turned), as SizedDecodingScale tells.
  int fitWidth = 0, fitHeight = 0;
  FitInBox(job->uprightWidth, job->uprightHeight, job->box, &fitWidth, &fitHeight);
  const unsigned denom = DecodingScale(storedWidth, storedHeight, swaps ? fitHeight : fitWidth,
                                       swaps ? fitWidth : fitHeight);
  in->decoder.scale_num = 1;
  in->decoder.scale_denom = denom;
  jpeg_calc_output_dimensions(&in->decoder);
  const JDIMENSION width = in->decoder.output_width;
  const JDIMENSION height = in->decoder.output_height;
  // The scaled picture is held whole (the same limit as for a turned
  // designed thumbnail), beside the largest image made from it.
  const uint64_t held = static_cast<uint64_t>(width) * height * 3;
  if (held > kUprightBufferLimit) {
    in->decoder.err->msg_parm.i[0] = 0;
    RaiseDecoderError(&in->decoder, JERR_OUT_OF_MEMORY);
  }
  ReserveDecoder(in, length, held + static_cast<uint64_t>(fitWidth) * fitHeight * 3);
  if (in->decoder.jpeg_color_space == JCS_YCbCr || in->decoder.jpeg_color_space == JCS_RGB ||
      in->decoder.jpeg_color_space == JCS_GRAYSCALE)
    jpeg_read_icc_profile(&in->decoder, &job->profile, &job->profileLength);
  else if (in->decoder.jpeg_color_space == JCS_CMYK || in->decoder.jpeg_color_space == JCS_YCCK)
    OpenPictureColour(&in->decoder, &job->cmykColour);
  job->pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(held)));
  if (!job->pixels) {
    in->decoder.err->msg_parm.i[0] = 12;
    RaiseDecoderError(&in->decoder, JERR_OUT_OF_MEMORY);
  }
  job->extentWidth = static_cast<double>(storedWidth) / denom;
  job->extentHeight = static_cast<double>(storedHeight) / denom;
  // A progressive picture the scan filter understood, at 1/8: from its DC
  // scans alone (dc_image.h), when they decode cleanly; otherwise, and for
  // every other picture, through the library.
  DcColour dcColour = DcColour::kYCbCr;
  if (in->filtered && denom == 8 && DcColourOf(in->decoder, &dcColour) &&
      DecodeDcImage(in->whole, in->wholeSize, dcColour, static_cast<int>(width),
                    static_cast<int>(height), job->pixels)) {
    job->sized = true;
    job->width = static_cast<int>(width);
    job->height = static_cast<int>(height);
    DestroyDecoder(in);
    ClosePicture(in);
    return PassOutcome::kDone;
  }
  const bool cmyk = StartRgbDecoding(in);
  JSAMPARRAY cmykRow = nullptr;
  if (cmyk)
    cmykRow = (*in->decoder.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&in->decoder),
                                               JPOOL_IMAGE, width * 4, 1);

  job->sized = true;
  job->width = static_cast<int>(width);
  job->height = static_cast<int>(height);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  while (in->decoder.output_scanline < height) {
    const JDIMENSION y = in->decoder.output_scanline;
    ReadRgbRow(&in->decoder, cmyk, cmykRow, job->pixels + y * rowBytes, &job->cmykColour);
  }
  jpeg_finish_decompress(&in->decoder);
  DestroyDecoder(in);
  ClosePicture(in);
  return PassOutcome::kDone;
}

// A picture held in memory for its sized images: packed RGB rows as stored,
// and how to show it.
struct StoredPicture {
  const unsigned char* pixels;       // width x height RGB pixels, packed
  int width, height;
  double extentWidth, extentHeight;  // what of it the picture covers (ResampleLanczos3)
  int orientation;                   // 1..8, as for UprightRow (exif_orientation.h)
  int uprightWidth, uprightHeight;   // the whole picture as shown, which the images fit
};

// One sized image: resampled from a StoredPicture, turned upright and
// encoded.  Plain data, as DecodeState; the caller frees `resampled` and
// out.output.
struct SizedEncodeJob {
  const StoredPicture* picture;
  int width, height;                 // the image, upright
  int quality;
  const char* mark;                  // the comment, markLength bytes
  size_t markLength;
  unsigned char* resampled;          // the image as stored, from malloc
  RecoveringErrorManager error;
  EncodeState out;
};

// Makes one sized image into job->out.  Holds no object with a destructor:
// the library may jump back into it.  On return the encoder is released.
PassOutcome RunSizedEncode(SizedEncodeJob* job) {
  EncodeState* out = &job->out;
  PrepareRecoveringErrors(&job->error);
  if (setjmp(job->error.setjmp_buffer)) {
    DestroyEncoder(out);
    return PassOutcome::kLibraryError;
  }
  CreateEncoder(out, &job->error);

  // Resampled as stored, then turned row by row as it is encoded: the
  // picture's sides exchanged when it is turned.
  const StoredPicture& picture = *job->picture;
  const bool swaps = OrientationSwapsSides(picture.orientation);
  const int width = swaps ? job->height : job->width;
  const int height = swaps ? job->width : job->height;
  const unsigned char* pixels = picture.pixels;
  size_t rowBytes = static_cast<size_t>(picture.width) * 3;
  if (width != picture.width || height != picture.height || picture.extentWidth != picture.width ||
      picture.extentHeight != picture.height) {
    rowBytes = static_cast<size_t>(width) * 3;
    job->resampled =
        static_cast<unsigned char*>(std::malloc(rowBytes * static_cast<size_t>(height)));
    if (!job->resampled) ERREXIT1(&out->encoder, JERR_OUT_OF_MEMORY, 13);
    RgbView view;
    view.pixels = picture.pixels;
    view.width = picture.width;
    view.height = picture.height;
    view.stride = static_cast<size_t>(picture.width) * 3;
    if (!ResampleLanczos3(view, picture.extentWidth, picture.extentHeight, job->resampled, width,
                          height))
      ERREXIT1(&out->encoder, JERR_OUT_OF_MEMORY, 14);
    pixels = job->resampled;
  }

  StartEncoder(out, static_cast<JDIMENSION>(job->width), static_cast<JDIMENSION>(job->height),
               job->quality);
  if (job->markLength > 0)
    jpeg_write_marker(&out->encoder, JPEG_COM, reinterpret_cast<const JOCTET*>(job->mark),
                      static_cast<unsigned int>(job->markLength));
  // The rows as the encoder's pool holds their addresses (the encoder never
  // writes to them).
  JSAMPARRAY rows = static_cast<JSAMPARRAY>((*out->encoder.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&out->encoder), JPOOL_IMAGE,
      static_cast<size_t>(height) * sizeof(JSAMPROW)));
  for (int y = 0; y < height; ++y) rows[y] = const_cast<JSAMPROW>(pixels + y * rowBytes);
  if (picture.orientation == 1) {
    while (out->encoder.next_scanline < out->encoder.image_height)
      jpeg_write_scanlines(&out->encoder, rows + out->encoder.next_scanline,
                           out->encoder.image_height - out->encoder.next_scanline);
  } else {
    JSAMPARRAY upright = (*out->encoder.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&out->encoder), JPOOL_IMAGE,
        static_cast<JDIMENSION>(job->width) * 3, 1);
    for (int y = 0; y < job->height; ++y) {
      UprightRow(rows, width, height, picture.orientation, y, upright[0]);
      jpeg_write_scanlines(&out->encoder, upright, 1);
    }
  }
  FinishEncoder(out);
  return PassOutcome::kDone;
}

// Makes every target from `picture` into (*images)[i], which holds an entry
// per target: its size (FitInBox of the picture as shown), and its bytes.
// Returns 0 when every image was made; 1 when one failed (the library's
// message), with every jpeg emptied.
int EncodeTargets(const StoredPicture& picture, const std::vector<SizedTarget>& targets,
                  std::vector<SizedImage>* images, CapturedLog* messages) {
  for (size_t i = 0; i < targets.size(); ++i)
    FitInBox(picture.uprightWidth, picture.uprightHeight, targets[i].box, &(*images)[i].width,
             &(*images)[i].height);
  for (size_t i = 0; i < targets.size(); ++i) {
    SizedImage& image = (*images)[i];
    SizedEncodeJob job{};
    job.out.messages = messages;
    job.out.outputLimit = targets[i].outputLimit;
    job.picture = &picture;
    job.width = image.width;
    job.height = image.height;
    job.quality = targets[i].quality;
    job.mark = targets[i].mark.data();
    job.markLength = targets[i].mark.size();
    const PassOutcome outcome = RunSizedEncode(&job);
    std::free(job.resampled);
    if (outcome == PassOutcome::kDone)
      image.jpeg.assign(job.out.output, job.out.output + job.out.outputSize);
    std::free(job.out.output);
    if (outcome != PassOutcome::kDone) {
      for (SizedImage& made : *images) made.jpeg.clear();
      return 1;
    }
  }
  return 0;
}

// True when every target can be made: there is one, and every box is above 0.
bool UsableTargets(const std::vector<SizedTarget>& targets) {
  if (targets.empty()) return false;
  for (const SizedTarget& target : targets)
    if (target.box < 1) return false;
  return true;
}

// The decoder's part of ReadJpegSize and ReadJpegMark, with its recovery
// point.  The decoder's client_data points at it.
struct HeaderJob : LibraryJob {
  std::FILE* file;
  int* width;
  int* height;
  int* orientation;  // nullptr when not asked for
  std::string* mark; // nullptr when not asked for; the caller's, already empty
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
  if (job->mark) jpeg_save_markers(&job->decoder, JPEG_COM, 0xFFFF);
  jpeg_read_header(&job->decoder, TRUE);
  *job->width = static_cast<int>(job->decoder.image_width);
  *job->height = static_cast<int>(job->decoder.image_height);
  if (job->orientation) {
    const int orientation = SavedOrientation(&job->decoder);
    *job->orientation = orientation == 0 ? 1 : orientation;
  }
  if (job->mark) {
    for (jpeg_saved_marker_ptr marker = job->decoder.marker_list; marker; marker = marker->next) {
      if (marker->marker != JPEG_COM) continue;
      job->mark->assign(reinterpret_cast<const char*>(marker->data), marker->data_length);
      break;
    }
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
  first.in.messages = messages;
  first.out.messages = messages;
  first.out.outputLimit = options.outputLimit;
  first.in.picture = in;
  first.in.scanFilter = options.scanFilter;
  first.in.plan = &plan;
  first.quality = options.quality;
  first.mark = options.mark.data();
  first.markLength = options.mark.size() > kLongestMark ? 0 : options.mark.size();
  const PassOutcome outcome = RunThumbnailPass(&first);
  std::free(first.in.whole);
  image->scanFilter = first.in.filtered;
  if (!TakePass(&first, outcome, image)) return 1;
  if (!options.secondPass || ChooseScale(image->width, image->height) == 1) return 0;

  // The second pass, from the first thumbnail as it would lie in its file.
  // When it fails, the first thumbnail stays, as it stayed in its file.
  ThumbnailJob second{};
  second.in.messages = messages;
  second.out.messages = messages;
  second.out.outputLimit = options.outputLimit;
  second.in.input = image->jpeg.data();
  second.in.inputSize = image->jpeg.size();
  second.quality = first.quality;
  second.mark = first.mark;
  second.markLength = first.markLength;
  image->secondPass = true;
  return TakePass(&second, RunThumbnailPass(&second), image) ? 0 : 1;
}

int WriteThumbnailImage(std::string_view thumbnail, const ThumbnailImage& image,
                        const FileIdentity* picture, std::string* reason, CapturedLog* messages) {
  return WriteThumbnailImage(BaseFolder(), thumbnail, image, picture, reason, messages);
}

namespace {

// The encoded image written whole under `thumbnail` through a temporary
// file, or nothing changed: 0 written, 1 not (*reason the system's).  Not
// synced: a thumbnail lost to a power failure is made again.
int WriteImageFile(const BaseFolder& base, std::string_view thumbnail, const ThumbnailImage& image,
                   const FileIdentity* picture, LinkedTarget links, std::string* reason,
                   CapturedLog* messages) {
  PendingFile pending;
  if (BeginPendingFile(base, thumbnail, NameLookup::kExactLast, false, links, &pending) == 0) {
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

}  // namespace

int WriteThumbnailImage(const BaseFolder& base, std::string_view thumbnail,
                        const ThumbnailImage& image, const FileIdentity* picture,
                        std::string* reason, CapturedLog* messages) {
  if (reason) reason->clear();
  if (thumbnail.empty() || image.jpeg.empty()) return 1;
  return WriteImageFile(base, thumbnail, image, picture, LinkedTarget::kWriteWhereItLeads, reason,
                        messages);
}

namespace {

// Whether the file at `thumbnail` (not a link, checked before) is one a
// thumbnail or preview may take the place of: missing, empty, the picture
// itself (refused by the write with its own reason), not a plain file (the
// write fails on it), or an image of ours by OwnPlace.
bool IsOwnPlace(const BaseFolder& base, std::string_view thumbnail, const FileIdentity* picture,
                const OwnPlace& own) {
  const FileStamp stamp = GetFileStamp(base, thumbnail, NameLookup::kExactLast);
  if (!stamp.exists || stamp.size == 0) return true;
  if (picture && stamp.device == picture->device && stamp.inode == picture->inode) return true;
  if (GetFileKind(base, thumbnail, NameLookup::kExactLast) != FileKind::kRegular) return true;
  CapturedLog dropped;
  int width = 0, height = 0;
  std::string mark;
  if (ReadJpegMark(base, thumbnail, &width, &height, &mark, &dropped) != 0) return false;
  if (IsOurMark(mark)) return true;
  if (!own.designedToo || !own.pictureKnown || !mark.empty()) return false;
  int designedWidth = 0, designedHeight = 0;
  DesignedThumbnailSize(own.pictureWidth, own.pictureHeight, &designedWidth, &designedHeight);
  return designedWidth > 0 && ((width == designedWidth && height == designedHeight) ||
                               (width == designedHeight && height == designedWidth));
}

}  // namespace

int WriteOwnThumbnailImage(const BaseFolder& base, std::string_view thumbnail,
                           const ThumbnailImage& image, const FileIdentity* picture,
                           const OwnPlace& own, std::string* reason, CapturedLog* messages) {
  if (reason) reason->clear();
  if (thumbnail.empty() || image.jpeg.empty()) return 1;
  if (IsSymbolicLink(base, thumbnail, NameLookup::kExactLast)) {
    if (reason) *reason = "a symbolic link is in its place";
    return 2;
  }
  if (!IsOwnPlace(base, thumbnail, picture, own)) {
    if (reason) *reason = "the file there is not a thumbnail of ours";
    return 2;
  }
  return WriteImageFile(base, thumbnail, image, picture, LinkedTarget::kRefuse, reason, messages);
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

void FitInBox(int width, int height, int box, int* fitWidth, int* fitHeight) {
  if (!fitWidth || !fitHeight) return;
  if (width < 1 || height < 1 || box < 1) {
    *fitWidth = *fitHeight = 0;
    return;
  }
  if (width <= box && height <= box) {
    *fitWidth = width;
    *fitHeight = height;
    return;
  }
  // The shorter side in proportion, rounded to the nearest pixel (a half
  // up), in 64 bits: 65500 x 65500 x 2 overflows 32.
  const int64_t longer = width >= height ? width : height;
  const int64_t shorter = width >= height ? height : width;
  int other = static_cast<int>((2 * shorter * box + longer) / (2 * longer));
  if (other < 1) other = 1;
  *fitWidth = width >= height ? box : other;
  *fitHeight = width >= height ? other : box;
}

int SizedDecodingScale(int width, int height, int box) {
  int fitWidth = 0, fitHeight = 0;
  FitInBox(width, height, box, &fitWidth, &fitHeight);
  if (fitWidth < 1) return 1;
  return static_cast<int>(DecodingScale(width, height, fitWidth, fitHeight));
}

void DesignedThumbnailSize(int width, int height, int* thumbWidth, int* thumbHeight) {
  if (!thumbWidth || !thumbHeight) return;
  if (width < 1 || height < 1) {
    *thumbWidth = *thumbHeight = 0;
    return;
  }
  // Each pass decodes at 1/ChooseScale, and the library's DCT scaling
  // rounds up (jdiv_round_up in jpeg_calc_output_dimensions).
  int scale = ChooseScale(width, height);
  width = (width + scale - 1) / scale;
  height = (height + scale - 1) / scale;
  scale = ChooseScale(width, height);
  if (scale != 1) {
    width = (width + scale - 1) / scale;
    height = (height + scale - 1) / scale;
  }
  *thumbWidth = width;
  *thumbHeight = height;
}

int MakeSizedImages(const BaseFolder& base, std::string_view picture,
                    const std::vector<SizedTarget>& targets, std::vector<SizedImage>* images,
                    bool scanFilter, CapturedLog* messages) {
  if (picture.empty() || !images || !UsableTargets(targets)) return 1;
  images->assign(targets.size(), SizedImage());
  std::FILE* in = OpenForReading(base, picture, NameLookup::kExactLast);
  if (!in) {
    AddMessage(messages, FormatText("can't open %s for reading\n", picture));
    return 1;
  }

  ScanFilterPlan plan;
  SizedDecodeJob job{};
  job.in.messages = messages;
  job.in.picture = in;
  job.in.scanFilter = scanFilter;
  job.in.plan = &plan;
  for (const SizedTarget& target : targets)
    if (target.box > job.box) job.box = target.box;
  const PassOutcome outcome = RunSizedDecode(&job);
  std::free(job.in.whole);
  int result = 1;
  if (outcome == PassOutcome::kDone) {
    const size_t pixelCount = static_cast<size_t>(job.width) * static_cast<size_t>(job.height);
    if (job.profile) ConvertToSrgb(job.profile, job.profileLength, job.pixels, pixelCount);
    StoredPicture stored;
    stored.pixels = job.pixels;
    stored.width = job.width;
    stored.height = job.height;
    stored.extentWidth = job.extentWidth;
    stored.extentHeight = job.extentHeight;
    stored.orientation = job.orientation;
    stored.uprightWidth = job.uprightWidth;
    stored.uprightHeight = job.uprightHeight;
    result = EncodeTargets(stored, targets, images, messages);
  } else if (job.sized) {
    for (size_t i = 0; i < targets.size(); ++i)
      FitInBox(job.uprightWidth, job.uprightHeight, targets[i].box, &(*images)[i].width,
               &(*images)[i].height);
  }
  std::free(job.pixels);
  std::free(job.profile);
  CloseSrgbConversion(&job.cmykColour);
  ReleaseDecoderBudget(&job.in);
  return result;
}

int EncodeSizedImages(const unsigned char* pixels, int width, int height,
                      const std::vector<SizedTarget>& targets, std::vector<SizedImage>* images,
                      CapturedLog* messages) {
  return EncodeReducedImages(pixels, width, height, width, height, width, height, targets, images, messages);
}

int EncodeReducedImages(const unsigned char* pixels, int width, int height, double extentWidth,
                        double extentHeight, int fullWidth, int fullHeight,
                        const std::vector<SizedTarget>& targets, std::vector<SizedImage>* images,
                        CapturedLog* messages) {
  if (!pixels || width < 1 || height < 1 || fullWidth < 1 || fullHeight < 1 || !images ||
      !UsableTargets(targets))
    return 1;
  if (!(extentWidth > width - 1 && extentWidth <= width) || !(extentHeight > height - 1 && extentHeight <= height))
    return 1;
  images->assign(targets.size(), SizedImage());
  StoredPicture stored;
  stored.pixels = pixels;
  stored.width = width;
  stored.height = height;
  stored.extentWidth = extentWidth;
  stored.extentHeight = extentHeight;
  stored.orientation = 1;
  stored.uprightWidth = fullWidth;
  stored.uprightHeight = fullHeight;
  return EncodeTargets(stored, targets, images, messages);
}

int ReadJpegMark(const BaseFolder& base, std::string_view path, int* width, int* height,
                 std::string* mark, CapturedLog* messages) {
  if (mark) mark->clear();
  if (path.empty() || !width || !height || !mark) return 1;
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
  job.mark = mark;
  const int result = ReadHeaderSize(&job);
  if (result != 0) mark->clear();
  return result;
}

bool IsOurMark(const std::string& comment) { return comment.rfind(kMarkPrefix, 0) == 0; }
