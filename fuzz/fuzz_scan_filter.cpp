// Fuzz target: the progressive scan filter (imaging/scan_filter.h).
//
// The input is a whole picture file.  PlanEighthScaleFilter reads it (from a
// buffer of exactly its size, so a read past the end is caught), and the
// plan is held to its contract: the kept spans lie inside the stream, in
// order, and a stream that is not filtered is kept whole with nothing
// counted as left out.  When the plan leaves scans out, the picture is
// decoded twice at scale 1/8 without block smoothing, once whole from memory
// and once through the filter source (after PlanMatchesHeader, as the
// thumbnail maker uses it), and both must give the same pixels, or both
// fail.  Then the picture is decoded from its DC scans alone
// (imaging/dc_image.h), which must read nothing outside the stream and,
// for a gray picture the library decoded without a warning, give its very
// pixels when it decodes.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "fuzz/fuzz_workdir.h"
#include "imaging/dc_image.h"
#include "imaging/scan_filter.h"

namespace {

// Pictures beyond this many pixels are not decoded twice: the comparison
// would take longer than the fuzzer's time limit, and their plans are
// still checked.
constexpr uint64_t kMaxComparedPixels = 4u << 20;

struct SilentErrorManager {
  jpeg_error_mgr pub;
  jmp_buf recover;
  int warnings;
};

void ErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<SilentErrorManager*>(cinfo->err)->recover, 1);
}
void NoMessage(j_common_ptr) {}
void NoWarning(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<SilentErrorManager*>(cinfo->err)->warnings;
}

// One decode.  Plain data: the decode function jumps back into itself.
struct DecodeJob {
  const unsigned char* data;
  size_t size;
  const ScanFilterPlan* plan;  // nullptr: the whole stream from memory
  std::vector<unsigned char>* pixels;
  SilentErrorManager error;
  jpeg_decompress_struct decoder;
  ScanFilterSource source;
  JDIMENSION width, height;
  int components;
  bool headerMatched;
};

// Decodes job->data at 1/8 into *job->pixels.  Returns true on success.
// Holds no object with a destructor: the library may jump back into it.
bool Decode(DecodeJob* job) {
  job->decoder.err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = ErrorExit;
  job->error.pub.output_message = NoMessage;
  job->error.pub.emit_message = NoWarning;
  if (setjmp(job->error.recover)) {
    jpeg_destroy_decompress(&job->decoder);
    return false;
  }
  jpeg_create_decompress(&job->decoder);
  job->decoder.mem->max_memory_to_use = 512L * 1024 * 1024;
  if (job->plan) {
    if (!AttachScanFilterSource(&job->decoder, &job->source, job->data, job->plan, 0)) {
      jpeg_destroy_decompress(&job->decoder);
      return false;
    }
  } else {
    jpeg_mem_src(&job->decoder, const_cast<unsigned char*>(job->data),
                 static_cast<unsigned long>(job->size));
  }
  jpeg_read_header(&job->decoder, TRUE);
  job->headerMatched = job->plan ? PlanMatchesHeader(*job->plan, job->decoder) : true;
  job->decoder.scale_num = 1;
  job->decoder.scale_denom = 8;
  job->decoder.do_block_smoothing = FALSE;
  jpeg_start_decompress(&job->decoder);
  job->width = job->decoder.output_width;
  job->height = job->decoder.output_height;
  job->components = job->decoder.output_components;
  const size_t stride = static_cast<size_t>(job->width) * static_cast<size_t>(job->components);
  job->pixels->assign(stride * job->height, 0);
  while (job->decoder.output_scanline < job->decoder.output_height) {
    JSAMPROW row = job->pixels->data() + stride * job->decoder.output_scanline;
    if (jpeg_read_scanlines(&job->decoder, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&job->decoder);
  jpeg_destroy_decompress(&job->decoder);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScanFilterPlan plan;
  PlanEighthScaleFilter(data, size, &plan);

  size_t end = 0, kept = 0;
  for (const ByteSpan& span : plan.keep) {
    FUZZ_CHECK(span.offset >= end);
    FUZZ_CHECK(span.offset <= size && span.length <= size - span.offset);
    end = span.offset + span.length;
    kept += span.length;
  }
  if (!plan.filtered) {
    FUZZ_CHECK(kept == size && plan.droppedScans == 0 && plan.droppedBytes == 0);
    return 0;
  }
  FUZZ_CHECK(plan.understood && plan.frameSeen && plan.progressive);
  FUZZ_CHECK(plan.droppedScans >= 1 && plan.droppedScans <= plan.scans);
  FUZZ_CHECK(plan.droppedBytes <= plan.entropyBytes && kept < size);

  if (static_cast<uint64_t>(plan.width) * static_cast<uint64_t>(plan.height) > kMaxComparedPixels)
    return 0;
  std::vector<unsigned char> whole, filtered;
  DecodeJob a{};
  a.data = data;
  a.size = size;
  a.pixels = &whole;
  const bool wholeOk = Decode(&a);
  DecodeJob b{};
  b.data = data;
  b.size = size;
  b.plan = &plan;
  b.pixels = &filtered;
  const bool filteredOk = Decode(&b);
  // The thumbnail maker uses a filter only for the frame the plan read.
  if (!b.headerMatched) return 0;
  FUZZ_CHECK(wholeOk == filteredOk);
  if (!wholeOk) return 0;
  FUZZ_CHECK(a.width == b.width && a.height == b.height && a.components == b.components);
  FUZZ_CHECK(whole == filtered);

  if (a.components != 1 && a.components != 3) return 0;
  std::vector<unsigned char> dc(static_cast<size_t>(a.width) * a.height * 3);
  const bool dcOk = DecodeDcImage(data, size, a.components == 1 ? DcColour::kGray : DcColour::kYCbCr,
                                  static_cast<int>(a.width), static_cast<int>(a.height), dc.data());
  if (!dcOk || a.components != 1 || a.error.warnings != 0) return 0;
  for (size_t i = 0; i < whole.size(); ++i) FUZZ_CHECK(dc[3 * i] == whole[i]);
  return 0;
}
