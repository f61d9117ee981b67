#include "imaging/scan_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/dc_image.h"
#include "imaging/thumbnail.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

using Bytes = std::vector<unsigned char>;

// --- Decoding at 1/8, with and without the filter --------------------------------

// An error manager that prints nothing and jumps to a recovery point, which
// several library objects may share.
struct QuietErrors {
  jpeg_error_mgr pub;
  jmp_buf* jump;
};

void QuietExit(j_common_ptr cinfo) { longjmp(*reinterpret_cast<QuietErrors*>(cinfo->err)->jump, 1); }
void QuietOutput(j_common_ptr) {}

struct Decoded {
  int result = -1;  // 0 decoded, 1 the library reported an error
  int width = 0, height = 0, components = 0;
  long warnings = 0;
  Bytes pixels;
};

// Plain data for the setjmp function below.
struct DecodeJob {
  const unsigned char* data;
  size_t size;
  const ScanFilterPlan* plan;  // null: libjpeg's own memory source, defaults kept
  bool ownColours;             // the components as stored, block smoothing off
  bool headerMatched;
  ScanFilterSource source;
  QuietErrors error;
  jmp_buf jump;
  jpeg_decompress_struct decoder;
  Decoded* out;
};

// Decodes at scale 1/8 as the thumbnail maker does (RGB, or CMYK for CMYK
// and YCCK pictures).  Through the filter when job->plan is set.
int RunDecode(DecodeJob* job) {
  job->decoder.err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = QuietExit;
  job->error.pub.output_message = QuietOutput;
  job->error.jump = &job->jump;
  if (setjmp(job->jump)) {
    job->out->warnings = job->error.pub.num_warnings;
    jpeg_destroy_decompress(&job->decoder);
    return 1;
  }
  jpeg_create_decompress(&job->decoder);
  if (job->plan) {
    AttachScanFilterSource(&job->decoder, &job->source, job->data, job->plan, 0);
  } else {
    jpeg_mem_src(&job->decoder, job->data, static_cast<unsigned long>(job->size));
  }
  jpeg_read_header(&job->decoder, TRUE);
  job->decoder.scale_num = 1;
  job->decoder.scale_denom = 8;
  bool cmyk = job->decoder.jpeg_color_space == JCS_CMYK || job->decoder.jpeg_color_space == JCS_YCCK;
  job->decoder.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (job->ownColours) {
    job->decoder.out_color_space = job->decoder.jpeg_color_space;
    job->decoder.do_block_smoothing = FALSE;
  }
  if (job->plan && job->plan->filtered) {
    job->headerMatched = PlanMatchesHeader(*job->plan, job->decoder);
    job->decoder.do_block_smoothing = FALSE;
  }
  jpeg_start_decompress(&job->decoder);
  Decoded* out = job->out;
  out->width = static_cast<int>(job->decoder.output_width);
  out->height = static_cast<int>(job->decoder.output_height);
  out->components = job->decoder.output_components;
  size_t stride = static_cast<size_t>(out->width) * out->components;
  out->pixels.resize(stride * out->height);
  while (job->decoder.output_scanline < job->decoder.output_height) {
    JSAMPROW row = out->pixels.data() + stride * job->decoder.output_scanline;
    if (jpeg_read_scanlines(&job->decoder, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&job->decoder);
  out->warnings = job->error.pub.num_warnings;
  jpeg_destroy_decompress(&job->decoder);
  return 0;
}

Decoded Decode(const Bytes& bytes, const ScanFilterPlan* plan, bool* headerMatched = nullptr,
               bool ownColours = false) {
  Decoded out;
  DecodeJob job{};
  job.data = bytes.data();
  job.size = bytes.size();
  job.plan = plan;
  job.ownColours = ownColours;
  job.out = &out;
  out.result = RunDecode(&job);
  if (headerMatched) *headerMatched = job.headerMatched;
  return out;
}

// Decodes the stream unfiltered and filtered and expects the same result:
// the same return code and, where decodable, the same size and pixels.
void ExpectSameDecode(const Bytes& bytes, ScanFilterPlan* plan) {
  PlanEighthScaleFilter(bytes.data(), bytes.size(), plan);
  Decoded plain = Decode(bytes, nullptr);
  bool matched = false;
  Decoded filtered = Decode(bytes, plan, &matched);
  ASSERT_EQ(filtered.result, plain.result);
  if (plan->filtered && plain.result == 0) {
    EXPECT_TRUE(matched);
  }
  if (plain.result != 0) return;
  EXPECT_EQ(filtered.width, plain.width);
  EXPECT_EQ(filtered.height, plain.height);
  EXPECT_EQ(filtered.components, plain.components);
  EXPECT_TRUE(filtered.pixels == plain.pixels) << "decoded pixels differ";
}

// --- Making test streams -----------------------------------------------------------

Bytes Generate(const PictureSpec& recipe) {
  Bytes bytes;
  EXPECT_EQ(WritePictureToMemory(&bytes, recipe), 0);
  return bytes;
}

// A scan of a custom progression script: components by index, then the
// spectral range and the successive-approximation bits.
struct Scan {
  int components[4];
  int count;
  int ss, se, ah, al;
};

struct TranscodeJob {
  const Bytes* in;
  const Scan* script;
  int scanCount;
  bool arithmetic;
  int restartInterval;
  jpeg_scan_info scans[1024];
  QuietErrors inError, outError;
  jmp_buf jump;
  jpeg_decompress_struct decoder;
  jpeg_compress_struct encoder;
  bool encoderCreated;
  unsigned char* buffer;
  unsigned long bufferSize;
};

// Re-encodes a JPEG stream losslessly (its DCT coefficients) with a script
// of scans of its own, arithmetic coding and restart markers as asked.
bool RunTranscode(TranscodeJob* job) {
  job->decoder.err = jpeg_std_error(&job->inError.pub);
  job->inError.pub.error_exit = QuietExit;
  job->inError.jump = &job->jump;
  job->encoder.err = jpeg_std_error(&job->outError.pub);
  job->outError.pub.error_exit = QuietExit;
  job->outError.jump = &job->jump;
  if (setjmp(job->jump)) {
    if (job->encoderCreated) jpeg_destroy_compress(&job->encoder);
    jpeg_destroy_decompress(&job->decoder);
    return false;
  }
  jpeg_create_decompress(&job->decoder);
  jpeg_mem_src(&job->decoder, job->in->data(), static_cast<unsigned long>(job->in->size()));
  jpeg_read_header(&job->decoder, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&job->decoder);
  jpeg_create_compress(&job->encoder);
  job->encoderCreated = true;
  jpeg_copy_critical_parameters(&job->decoder, &job->encoder);
  for (int i = 0; i < job->scanCount; ++i) {
    const Scan& scan = job->script[i];
    jpeg_scan_info& info = job->scans[i];
    info.comps_in_scan = scan.count;
    for (int c = 0; c < scan.count; ++c) info.component_index[c] = scan.components[c];
    info.Ss = scan.ss;
    info.Se = scan.se;
    info.Ah = scan.ah;
    info.Al = scan.al;
  }
  if (job->scanCount > 0) {
    job->encoder.scan_info = job->scans;
    job->encoder.num_scans = job->scanCount;
  }
  job->encoder.arith_code = job->arithmetic ? TRUE : FALSE;
  job->encoder.restart_interval = static_cast<unsigned>(job->restartInterval);
  jpeg_mem_dest(&job->encoder, &job->buffer, &job->bufferSize);
  jpeg_write_coefficients(&job->encoder, coefficients);
  jpeg_finish_compress(&job->encoder);
  jpeg_destroy_compress(&job->encoder);
  job->encoderCreated = false;
  jpeg_finish_decompress(&job->decoder);
  jpeg_destroy_decompress(&job->decoder);
  return true;
}

Bytes Transcode(const Bytes& in, const std::vector<Scan>& script, bool arithmetic, int restart) {
  TranscodeJob job{};
  job.in = &in;
  job.script = script.data();
  job.scanCount = static_cast<int>(script.size());
  job.arithmetic = arithmetic;
  job.restartInterval = restart;
  bool ok = RunTranscode(&job);
  Bytes out;
  if (ok) out.assign(job.buffer, job.buffer + job.bufferSize);
  std::free(job.buffer);
  EXPECT_TRUE(ok);
  return out;
}

// The scripts: the library's default one comes from the generator.
std::vector<Scan> SpectralOnly(int components) {
  std::vector<Scan> script;
  Scan dc{{0, 1, 2, 3}, components, 0, 0, 0, 0};
  script.push_back(dc);
  for (int c = 0; c < components; ++c) {
    script.push_back(Scan{{c}, 1, 1, 5, 0, 0});
    script.push_back(Scan{{c}, 1, 6, 63, 0, 0});
  }
  return script;
}

std::vector<Scan> Approximations(int components) {
  std::vector<Scan> script;
  // DC of each component on its own, with one bit held back.
  for (int c = 0; c < components; ++c) script.push_back(Scan{{c}, 1, 0, 0, 0, 1});
  for (int c = 0; c < components; ++c) script.push_back(Scan{{c}, 1, 1, 63, 0, 2});
  for (int c = components - 1; c >= 0; --c) script.push_back(Scan{{c}, 1, 1, 63, 2, 1});
  script.push_back(Scan{{0, 1, 2, 3}, components, 0, 0, 1, 0});
  for (int c = 0; c < components; ++c) {
    script.push_back(Scan{{c}, 1, 1, 9, 1, 0});
    script.push_back(Scan{{c}, 1, 10, 63, 1, 0});
  }
  return script;
}

PictureSpec ProgressiveSpec(int lumaH, int lumaV, PictureColour colour = PictureColour::Rgb) {
  PictureSpec recipe;
  recipe.width = 517;  // not a multiple of any MCU size: partial blocks at both edges
  recipe.height = 389;
  recipe.progressive = true;
  recipe.lumaH = lumaH;
  recipe.lumaV = lumaV;
  recipe.colour = colour;
  recipe.seed = 7;
  return recipe;
}

int ComponentsOf(PictureColour colour) {
  return colour == PictureColour::Gray ? 1 : (colour == PictureColour::Rgb ? 3 : 4);
}

// The scan script of a progressive picture: the library's default, or one of
// the two above.
enum class Script { kLibraryDefault, kSpectralOnly, kApproximations };

// A progressive picture made from `recipe` with the library's default
// script, or made baseline and transcoded to one of the others.
Bytes ProgressivePicture(PictureSpec recipe, Script script, bool arithmetic, int restart) {
  if (script == Script::kLibraryDefault) {
    recipe.arithmetic = arithmetic;
    recipe.restartInterval = restart;
    return Generate(recipe);
  }
  recipe.progressive = false;
  const int components = ComponentsOf(recipe.colour);
  return Transcode(Generate(recipe),
                   script == Script::kSpectralOnly ? SpectralOnly(components)
                                                   : Approximations(components),
                   arithmetic, restart);
}

// --- The table of well-formed progressive pictures ---------------------------------

TEST(ScanFilterTest, SameDecodeForEverySamplingScriptAndCoding) {
  struct {
    const char* name;
    int lumaH, lumaV;
    PictureColour colour;
    Script script;
    bool arithmetic;
    int restart;
    int quality;
  } cases[] = {
      {"4:4:4", 1, 1, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 85},
      {"4:2:2", 2, 1, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 85},
      {"4:2:0", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 85},
      {"4:4:0", 1, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 85},
      {"4:1:1", 4, 1, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 85},
      {"grayscale", 1, 1, PictureColour::Gray, Script::kLibraryDefault, false, 0, 85},
      {"grayscale 2x2", 2, 2, PictureColour::Gray, Script::kLibraryDefault, false, 0, 85},
      {"CMYK 4:4:4", 1, 1, PictureColour::Cmyk, Script::kLibraryDefault, false, 0, 85},
      {"CMYK 2x2 first", 2, 2, PictureColour::Cmyk, Script::kLibraryDefault, false, 0, 85},
      {"YCCK 4:2:0", 2, 2, PictureColour::Ycck, Script::kLibraryDefault, false, 0, 85},
      {"4:2:0 quality 100", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 100},
      {"4:2:0 quality 10", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 10},
      {"4:2:0 spectral selection", 2, 2, PictureColour::Rgb, Script::kSpectralOnly, false, 0, 85},
      {"4:4:4 spectral selection", 1, 1, PictureColour::Rgb, Script::kSpectralOnly, false, 0, 85},
      {"4:2:0 approximation", 2, 2, PictureColour::Rgb, Script::kApproximations, false, 0, 85},
      {"4:2:2 approximation", 2, 1, PictureColour::Rgb, Script::kApproximations, false, 0, 85},
      {"gray approximation", 1, 1, PictureColour::Gray, Script::kApproximations, false, 0, 85},
      {"CMYK approximation", 2, 2, PictureColour::Cmyk, Script::kApproximations, false, 0, 85},
      {"4:2:0 arithmetic", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, true, 0, 85},
      {"4:4:4 arithmetic", 1, 1, PictureColour::Rgb, Script::kLibraryDefault, true, 0, 85},
      {"4:2:0 arithmetic approximation", 2, 2, PictureColour::Rgb, Script::kApproximations, true, 0, 85},
      {"4:2:0 restart 1", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 1, 85},
      {"4:4:0 restart 7", 1, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 7, 85},
      {"4:2:0 arithmetic restart 3", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, true, 3, 85},
      {"gray spectral restart 2", 1, 1, PictureColour::Gray, Script::kSpectralOnly, false, 2, 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureSpec recipe = ProgressiveSpec(c.lumaH, c.lumaV, c.colour);
    recipe.quality = c.quality;
    Bytes bytes = ProgressivePicture(recipe, c.script, c.arithmetic, c.restart);
    ASSERT_FALSE(bytes.empty());
    ScanFilterPlan plan;
    ExpectSameDecode(bytes, &plan);
    // Every one of these has AC scans of a full-resolution component.
    EXPECT_TRUE(plan.understood);
    EXPECT_TRUE(plan.filtered);
    EXPECT_GT(plan.droppedScans, 0);
    EXPECT_GT(plan.droppedBytes, 0u);
    EXPECT_LT(plan.droppedBytes, plan.entropyBytes);
    EXPECT_EQ(plan.arithmetic, c.arithmetic);
    // The spans are in order, inside the stream, and end with it.
    size_t end = 0, kept = 0;
    for (const ByteSpan& span : plan.keep) {
      EXPECT_GE(span.offset, end);
      end = span.offset + span.length;
      kept += span.length;
    }
    EXPECT_EQ(end, bytes.size());
    EXPECT_LE(kept + plan.droppedBytes, bytes.size());
  }
}

// A scan of the chroma of 4:2:0 is kept; a scan of the luma is left out; in
// a gray picture every AC scan goes.
TEST(ScanFilterTest, WhichScansAreLeftOut) {
  struct {
    const char* name;
    int lumaH, lumaV;
    PictureColour colour;
    int droppedScans;  // of the script below
  } cases[] = {
      {"4:2:0", 2, 2, PictureColour::Rgb, 2},   // the two luma AC scans
      {"4:4:4", 1, 1, PictureColour::Rgb, 6},   // every AC scan
      {"4:2:2", 2, 1, PictureColour::Rgb, 2},
      {"gray", 1, 1, PictureColour::Gray, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = ProgressivePicture(ProgressiveSpec(c.lumaH, c.lumaV, c.colour),
                                     Script::kSpectralOnly, false, 0);
    const int components = ComponentsOf(c.colour);
    ScanFilterPlan plan;
    PlanEighthScaleFilter(bytes.data(), bytes.size(), &plan);
    EXPECT_EQ(plan.scans, 1 + 2 * components);
    EXPECT_EQ(plan.droppedScans, c.droppedScans);
  }
}

// Streams with nothing to leave out are fed whole.
TEST(ScanFilterTest, NothingToLeaveOut) {
  PictureSpec baseline = ProgressiveSpec(2, 2);
  baseline.progressive = false;
  struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"baseline", Generate(baseline)},
      {"baseline arithmetic", Transcode(Generate(baseline), {}, true, 0)},
      {"progressive, DC scans only",
       Transcode(Generate(baseline), {Scan{{0, 1, 2}, 3, 0, 0, 0, 0}}, false, 0)},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFilterPlan plan;
    ExpectSameDecode(c.bytes, &plan);
    EXPECT_FALSE(plan.filtered);
    ASSERT_EQ(plan.keep.size(), 1u);
    EXPECT_EQ(plan.keep[0].offset, 0u);
    EXPECT_EQ(plan.keep[0].length, c.bytes.size());
  }
}

// --- Malformed streams ------------------------------------------------------------

// A marker segment of a well-formed stream, found independently of the code
// under test.
struct Segment {
  size_t offset;      // of the 0xFF
  unsigned char code;
  size_t length;      // the length field (0 for SOI/EOI)
  size_t dataEnd;     // for SOS: the end of its entropy-coded data
};

std::vector<Segment> Segments(const Bytes& b) {
  std::vector<Segment> list;
  size_t pos = 0;
  while (pos + 1 < b.size()) {
    if (b[pos] != 0xFF) break;
    unsigned char code = b[pos + 1];
    Segment s{pos, code, 0, 0};
    if (code == 0xD8 || code == 0xD9) {
      list.push_back(s);
      if (code == 0xD9) break;
      pos += 2;
      continue;
    }
    s.length = (static_cast<size_t>(b[pos + 2]) << 8) | b[pos + 3];
    size_t next = pos + 2 + s.length;
    if (code == 0xDA) {
      while (next + 1 < b.size() &&
             !(b[next] == 0xFF && b[next + 1] != 0 && !(b[next + 1] >= 0xD0 && b[next + 1] <= 0xD7)))
        ++next;
      s.dataEnd = next;
    }
    list.push_back(s);
    pos = next;
  }
  return list;
}

// The first AC scan (spectral start above 0) of component index `component`
// (in frame order), or null.
const Segment* FirstAcScan(const Bytes& b, const std::vector<Segment>& list, int componentId) {
  for (const Segment& s : list) {
    if (s.code != 0xDA) continue;
    const unsigned char* p = &b[s.offset + 4];
    int count = p[0];
    if (count == 1 && p[1] == componentId && p[1 + 2 * count] > 0) return &s;
  }
  return nullptr;
}

const Segment* First(const std::vector<Segment>& list, unsigned char code) {
  for (const Segment& s : list)
    if (s.code == code) return &s;
  return nullptr;
}

TEST(ScanFilterTest, MalformedStreamsDecodeAsUnfiltered) {
  Bytes good = Generate(ProgressiveSpec(2, 2));
  std::vector<Segment> list = Segments(good);
  const Segment* luma = FirstAcScan(good, list, 1);
  const Segment* app0 = First(list, 0xE0);
  const Segment* dht = First(list, 0xC4);
  const Segment* sof = First(list, 0xC2);
  const Segment* eoi = First(list, 0xD9);
  ASSERT_TRUE(luma && app0 && dht && sof && eoi);
  auto put16 = [](Bytes* b, size_t at, unsigned value) {
    (*b)[at] = static_cast<unsigned char>(value >> 8);
    (*b)[at + 1] = static_cast<unsigned char>(value & 0xFF);
  };

  struct {
    const char* name;
    Bytes bytes;
    bool filtered;  // whether the filter still leaves a scan out
  } cases[] = {
      {"well formed", good, true},
      // a luma AC scan naming component 9, which the frame lacks
      {"scan component not in frame", good, false},
      // the same component twice in a DC scan
      {"scan component twice", good, false},
      {"APP0 length past the end", good, false},
      {"SOS length past the end", good, false},
      {"DHT length past the end", good, false},
      {"SOF length too short", good, false},
      {"APP0 length 0", good, false},
      {"scan spectral end 64", good, false},
      {"scan refines a bit never sent", good, false},
      {"scan uses Huffman table 3, never defined", good, false},
      {"AC table with too many short codes", good, false},
      {"reserved marker between scans", good, false},
      {"garbage between segments", good, false},
      {"no EOI", Bytes(good.begin(), good.begin() + eoi->offset), false},
      {"data after EOI", good, true},
      {"cut inside the first length", Bytes(good.begin(), good.begin() + 5), false},
      {"cut inside a scan header", Bytes(good.begin(), good.begin() + luma->offset + 6), false},
      {"cut inside the data of a scan",
       Bytes(good.begin(), good.begin() + (luma->offset + luma->dataEnd) / 2), false},
      {"only SOI", Bytes{0xFF, 0xD8}, false},
      {"garbage", Bytes{0x12, 0x34, 0xFF, 0xDA, 0x00, 0x02}, false},
  };
  // Apply the edits named in the table.
  cases[1].bytes[luma->offset + 5] = 9;
  {
    // The first scan is the interleaved DC scan: make its second component
    // the first one again.
    const Segment* dc = First(list, 0xDA);
    cases[2].bytes[dc->offset + 7] = cases[2].bytes[dc->offset + 5];
  }
  put16(&cases[3].bytes, app0->offset + 2, 0xFFF0);
  put16(&cases[4].bytes, luma->offset + 2, 0xFFF0);
  put16(&cases[5].bytes, dht->offset + 2, 0xFFF0);
  put16(&cases[6].bytes, sof->offset + 2, 7);
  put16(&cases[7].bytes, app0->offset + 2, 0);
  cases[8].bytes[luma->offset + 4 + 1 + 2 + 1] = 64;  // Se
  cases[9].bytes[luma->offset + 4 + 1 + 2 + 2] = 0x32;  // Ah 3, Al 2
  cases[10].bytes[luma->offset + 6] = 0x03;             // Td 0, Ta 3
  {
    // The AC table the luma scan uses, redefined just before it with two
    // codes of length 1 and one more: no room for them in one bit.
    int table = good[luma->offset + 6] & 15;
    Bytes extra = {0xFF, 0xC4, 0x00, 0x16, static_cast<unsigned char>(0x10 | table), 3};
    for (int l = 2; l <= 16; ++l) extra.push_back(0);
    extra.insert(extra.end(), {1, 2, 3});
    Bytes& b = cases[11].bytes;
    b.insert(b.begin() + static_cast<long>(luma->offset), extra.begin(), extra.end());
  }
  {
    Bytes& b = cases[12].bytes;
    b.insert(b.begin() + static_cast<long>(luma->offset), {0xFF, 0x02});
  }
  {
    Bytes& b = cases[13].bytes;
    b.insert(b.begin() + static_cast<long>(luma->offset), {0x00, 0x11, 0x22});
  }
  cases[15].bytes.insert(cases[15].bytes.end(), {0xFF, 0xD9, 0x00, 0xFF});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFilterPlan plan;
    ExpectSameDecode(c.bytes, &plan);
    EXPECT_EQ(plan.filtered, c.filtered);
    if (!plan.filtered) {
      // Nothing left out, though the pre-scan may have counted scans it
      // would have left out before it gave up.
      EXPECT_EQ(plan.droppedScans, 0);
      EXPECT_EQ(plan.droppedBytes, 0u);
    }
  }
}

// Every prefix of a small progressive picture, Huffman and arithmetic: no
// read outside the stream, and the result of the unfiltered decode.
TEST(ScanFilterTest, EveryCutOfAStream) {
  for (bool arithmetic : {false, true}) {
    SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
    PictureSpec recipe = ProgressiveSpec(2, 2);
    recipe.width = 80;
    recipe.height = 56;
    recipe.quality = 60;
    recipe.arithmetic = arithmetic;
    Bytes whole = Generate(recipe);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      // Copied to a buffer of its own size, so a read past the end is seen
      // by the address sanitizer.
      Bytes prefix(whole.begin(), whole.begin() + static_cast<long>(cut));
      ScanFilterPlan plan;
      ExpectSameDecode(prefix, &plan);
      EXPECT_FALSE(plan.filtered);  // no EOI: never understood
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Random damage: single bytes changed, runs overwritten, pieces cut out.
TEST(ScanFilterTest, RandomDamage) {
  PictureSpec recipe = ProgressiveSpec(1, 1);
  recipe.width = 120;
  recipe.height = 90;
  Bytes good = Generate(recipe);
  std::mt19937 random(12345);
  int filtered = 0;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    Bytes b = good;
    std::uniform_int_distribution<size_t> at(0, b.size() - 1);
    switch (round % 3) {
      case 0:
        b[at(random)] = static_cast<unsigned char>(random());
        break;
      case 1: {
        size_t start = at(random);
        for (size_t i = start; i < b.size() && i < start + 8; ++i)
          b[i] = static_cast<unsigned char>(random() % 2 ? 0xFF : random());
        break;
      }
      default: {
        size_t start = at(random);
        size_t count = std::min<size_t>(b.size() - start, 1 + random() % 40);
        b.erase(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(start + count));
        break;
      }
    }
    ScanFilterPlan plan;
    ExpectSameDecode(b, &plan);
    if (plan.filtered) ++filtered;
    if (testing::Test::HasFailure()) return;
  }
  // Damage inside the entropy-coded data leaves the structure whole, so
  // many damaged streams are still filtered.
  EXPECT_GT(filtered, 0);
}

// The source may start at any offset of a kept part (the thumbnail maker
// attaches it after libjpeg's own source has read the header), never inside
// a left-out one.
TEST(ScanFilterTest, AttachAtAnOffset) {
  Bytes bytes = Generate(ProgressiveSpec(2, 2));
  ScanFilterPlan plan;
  PlanEighthScaleFilter(bytes.data(), bytes.size(), &plan);
  ASSERT_TRUE(plan.filtered);
  ASSERT_GE(plan.keep.size(), 2u);
  jpeg_decompress_struct decoder{};
  ScanFilterSource source;
  size_t gapStart = plan.keep[0].offset + plan.keep[0].length;
  EXPECT_TRUE(AttachScanFilterSource(&decoder, &source, bytes.data(), &plan, gapStart - 1));
  EXPECT_EQ(source.pub.bytes_in_buffer, 1u);
  EXPECT_FALSE(AttachScanFilterSource(&decoder, &source, bytes.data(), &plan, gapStart));
  EXPECT_TRUE(AttachScanFilterSource(&decoder, &source, bytes.data(), &plan, plan.keep[1].offset));
  EXPECT_EQ(source.pub.next_input_byte, bytes.data() + plan.keep[1].offset);
  EXPECT_TRUE(AttachScanFilterSource(&decoder, &source, bytes.data(), &plan, bytes.size()));
  EXPECT_EQ(source.pub.bytes_in_buffer, 0u);
}

// --- The picture at 1/8 from its DC scans ------------------------------------------

// DecodeDcImage over a whole stream, into a buffer of the size libjpeg gives
// at 1/8; empty when it declines.
Bytes DcImage(const Bytes& bytes, DcColour colour, int width, int height) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  if (!DecodeDcImage(bytes.data(), bytes.size(), colour, width, height, rgb.data())) return Bytes();
  return rgb;
}

// Every full-resolution component comes out exactly as libjpeg decodes it
// at 1/8; a lower-sampled one as the mean of what libjpeg makes of each of
// its blocks; YCbCr becomes the very RGB that libjpeg gives.
TEST(DcImageTest, SameSamplesAsTheLibraryForEverySamplingAndScript) {
  struct {
    const char* name;
    int lumaH, lumaV;
    PictureColour colour;
    Script script;
    int restart;
    int quality;
  } cases[] = {
      {"4:4:4", 1, 1, PictureColour::Rgb, Script::kLibraryDefault, 0, 85},
      {"4:2:2", 2, 1, PictureColour::Rgb, Script::kLibraryDefault, 0, 85},
      {"4:2:0", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, 0, 85},
      {"4:4:0", 1, 2, PictureColour::Rgb, Script::kLibraryDefault, 0, 85},
      {"4:1:1", 4, 1, PictureColour::Rgb, Script::kLibraryDefault, 0, 85},
      {"grayscale", 1, 1, PictureColour::Gray, Script::kLibraryDefault, 0, 85},
      {"grayscale 2x2", 2, 2, PictureColour::Gray, Script::kLibraryDefault, 0, 85},
      {"4:2:0 quality 100", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, 0, 100},
      {"4:2:0 quality 10", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, 0, 10},
      {"4:4:4 quality 1", 1, 1, PictureColour::Rgb, Script::kLibraryDefault, 0, 1},
      {"4:2:0 spectral selection", 2, 2, PictureColour::Rgb, Script::kSpectralOnly, 0, 85},
      {"4:4:4 spectral selection", 1, 1, PictureColour::Rgb, Script::kSpectralOnly, 0, 85},
      {"4:2:0 approximation", 2, 2, PictureColour::Rgb, Script::kApproximations, 0, 85},
      {"4:4:4 approximation", 1, 1, PictureColour::Rgb, Script::kApproximations, 0, 85},
      {"gray approximation", 1, 1, PictureColour::Gray, Script::kApproximations, 0, 85},
      {"4:2:0 restart 1", 2, 2, PictureColour::Rgb, Script::kLibraryDefault, 1, 85},
      {"4:4:0 restart 7", 1, 2, PictureColour::Rgb, Script::kLibraryDefault, 7, 85},
      {"4:4:4 approximation restart 5", 1, 1, PictureColour::Rgb, Script::kApproximations, 5, 85},
      {"gray spectral restart 2", 1, 1, PictureColour::Gray, Script::kSpectralOnly, 2, 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureSpec recipe = ProgressiveSpec(c.lumaH, c.lumaV, c.colour);
    recipe.quality = c.quality;
    const Bytes bytes = ProgressivePicture(recipe, c.script, false, c.restart);
    ASSERT_FALSE(bytes.empty());
    const bool gray = c.colour == PictureColour::Gray;
    const Decoded stored = Decode(bytes, nullptr, nullptr, true);
    ASSERT_EQ(stored.result, 0);
    ASSERT_EQ(stored.warnings, 0);
    const int w = stored.width, h = stored.height;
    ASSERT_EQ(w, (recipe.width + 7) / 8);
    ASSERT_EQ(h, (recipe.height + 7) / 8);
    // As stored: the components, without conversion.
    const Bytes raw = DcImage(bytes, gray ? DcColour::kGray : DcColour::kRgb, w, h);
    ASSERT_FALSE(raw.empty());
    const int components = gray ? 1 : 3;
    for (int component = 0; component < components; ++component) {
      SCOPED_TRACE(component);
      // The luma is sampled at the full resolution; the chroma at lumaH x lumaV less.
      const int blockW = component == 0 ? 1 : c.lumaH;
      const int blockH = component == 0 ? 1 : c.lumaV;
      int worst = 0;
      for (int by = 0; (by + 1) * blockH <= h; ++by) {
        for (int bx = 0; (bx + 1) * blockW <= w; ++bx) {
          int sum = 0;
          for (int y = by * blockH; y < (by + 1) * blockH; ++y)
            for (int x = bx * blockW; x < (bx + 1) * blockW; ++x)
              sum += stored.pixels[(static_cast<size_t>(y) * w + x) * components + component];
          const int count = blockW * blockH;
          const int mean = (sum + count / 2) / count;
          const int ours = raw[(static_cast<size_t>(by * blockH) * w + bx * blockW) * 3 + component];
          worst = std::max(worst, std::abs(ours - mean));
        }
      }
      // A full-resolution component is exact; the rest differ by rounding.
      if (blockW * blockH == 1) {
        EXPECT_EQ(worst, 0);
      } else {
        EXPECT_LE(worst, 2);
      }
    }
    // As shown: exactly libjpeg's RGB when no component is sampled lower.
    if (gray || (c.lumaH == 1 && c.lumaV == 1)) {
      const Decoded shown = Decode(bytes, nullptr);
      ASSERT_EQ(shown.result, 0);
      const Bytes rgb = DcImage(bytes, gray ? DcColour::kGray : DcColour::kYCbCr, w, h);
      ASSERT_FALSE(rgb.empty());
      EXPECT_TRUE(rgb == shown.pixels) << "RGB differs from the library's";
    }
  }
}

// Streams it must decline, each for a reason libjpeg would raise an error
// or a warning for, or that is no picture of this kind.
TEST(DcImageTest, DeclinesWhatItDoesNotUnderstand) {
  PictureSpec recipe = ProgressiveSpec(2, 2);
  const Bytes good = Generate(recipe);
  const int w = (recipe.width + 7) / 8, h = (recipe.height + 7) / 8;
  ASSERT_FALSE(DcImage(good, DcColour::kYCbCr, w, h).empty());
  const std::vector<Segment> segments = Segments(good);
  const Segment* firstScan = First(segments, 0xDA);
  ASSERT_NE(firstScan, nullptr);

  PictureSpec baseline = recipe;
  baseline.progressive = false;
  PictureSpec arithmetic = recipe;
  arithmetic.arithmetic = true;
  PictureSpec cmyk = ProgressiveSpec(1, 1, PictureColour::Cmyk);
  PictureSpec restarts = recipe;
  restarts.restartInterval = 2;
  Bytes badRestart = Generate(restarts);
  // The second restart marker of the first scan numbered as the first.
  {
    int seen = 0;
    for (size_t i = 0; i + 1 < badRestart.size(); ++i) {
      if (badRestart[i] == 0xFF && badRestart[i + 1] == 0xD1 && ++seen == 1) {
        badRestart[i + 1] = 0xD0;
        break;
      }
    }
    ASSERT_EQ(seen, 1);
  }
  // Stray bytes between the first scan's data and the marker after it.
  Bytes stray = good;
  {
    const Segment* next = nullptr;
    for (const Segment& s : segments)
      if (s.offset > firstScan->offset) {
        next = &s;
        break;
      }
    ASSERT_NE(next, nullptr);
    stray.insert(stray.begin() + static_cast<long>(next->offset), {0x12, 0x34});
  }
  Bytes noEoi(good.begin(), good.end() - 2);
  Bytes cutInFirstScan(good.begin(), good.begin() + static_cast<long>(firstScan->offset + 40));

  struct {
    const char* name;
    Bytes bytes;
    DcColour colour;
    int width, height;
  } cases[] = {
      {"baseline", Generate(baseline), DcColour::kYCbCr, w, h},
      {"arithmetic coding", Generate(arithmetic), DcColour::kYCbCr, w, h},
      {"four components", Generate(cmyk), DcColour::kYCbCr, w, h},
      {"three components taken for gray", good, DcColour::kGray, w, h},
      {"another size than the frame's", good, DcColour::kYCbCr, w + 1, h},
      {"restart marker out of order", badRestart, DcColour::kYCbCr, w, h},
      {"stray bytes after a scan", stray, DcColour::kYCbCr, w, h},
      {"no EOI", noEoi, DcColour::kYCbCr, w, h},
      {"cut in the first scan", cutInFirstScan, DcColour::kYCbCr, w, h},
      {"empty", Bytes(), DcColour::kYCbCr, w, h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty() && std::string(c.name) != "empty");
    EXPECT_TRUE(DcImage(c.bytes, c.colour, c.width, c.height).empty());
  }
}

// Every cut of a stream and random damage: no read outside the stream (the
// address sanitizer sees one), and a stream that decodes has libjpeg's size
// and, undamaged in its DC scans, libjpeg's luma.
TEST(DcImageTest, CutAndDamagedStreams) {
  PictureSpec recipe = ProgressiveSpec(2, 2);
  recipe.width = 80;
  recipe.height = 56;
  recipe.quality = 60;
  const Bytes whole = Generate(recipe);
  const int w = 10, h = 7;
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Bytes prefix(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_TRUE(DcImage(prefix, DcColour::kYCbCr, w, h).empty()) << "cut at " << cut;
  }
  std::mt19937 random(54321);
  int decoded = 0;
  for (int round = 0; round < 600; ++round) {
    Bytes b = whole;
    std::uniform_int_distribution<size_t> at(0, b.size() - 1);
    if (round % 2 == 0) {
      b[at(random)] = static_cast<unsigned char>(random());
    } else {
      const size_t start = at(random);
      const size_t count = std::min<size_t>(b.size() - start, 1 + random() % 40);
      b.erase(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(start + count));
    }
    if (!DcImage(b, DcColour::kYCbCr, w, h).empty()) ++decoded;
  }
  // Damage in the AC scans, which are passed over unread, leaves the
  // picture decodable.
  EXPECT_GT(decoded, 0);
}

// --- The thumbnail maker with and without the filter -------------------------

class ScanFilterThumbnailTest : public TempDirTest {};

// Thumbnails are byte for byte the same with and without the filter, for
// every sampling, script and coding; the filter is used exactly for the
// progressive pictures decoded at 1/8.
TEST_F(ScanFilterThumbnailTest, SameThumbnailsWithAndWithoutTheFilter) {
  struct {
    const char* name;
    int width, height;
    int lumaH, lumaV;
    PictureColour colour;
    Script script;
    bool arithmetic;
    int restart;
    int orientation;
    bool filtered;  // expected use of the filter
  } cases[] = {
      {"4:4:4", 1100, 700, 1, 1, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 0, true},
      {"4:2:2", 1100, 700, 2, 1, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 0, true},
      {"4:2:0", 1100, 700, 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 0, true},
      {"4:4:0", 1100, 700, 1, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 0, true},
      {"grayscale", 700, 1100, 1, 1, PictureColour::Gray, Script::kLibraryDefault, false, 0, 0, true},
      {"CMYK", 1100, 700, 2, 2, PictureColour::Cmyk, Script::kLibraryDefault, false, 0, 0, true},
      {"YCCK", 1100, 700, 1, 1, PictureColour::Ycck, Script::kLibraryDefault, false, 0, 0, true},
      {"4:2:0 spectral selection", 1100, 700, 2, 2, PictureColour::Rgb, Script::kSpectralOnly, false, 0, 0, true},
      {"4:4:4 approximation", 1100, 700, 1, 1, PictureColour::Rgb, Script::kApproximations, false, 0, 0, true},
      {"4:2:0 arithmetic", 1100, 700, 2, 2, PictureColour::Rgb, Script::kLibraryDefault, true, 0, 0, true},
      {"4:2:0 restart 5", 1100, 700, 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 5, 0, true},
      {"4:4:4 arithmetic restart 2", 1100, 700, 1, 1, PictureColour::Rgb, Script::kLibraryDefault, true, 2, 0, true},
      {"turned sideways", 1100, 700, 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 6, true},
      {"decoded at 1/4: not filtered", 500, 300, 2, 2, PictureColour::Rgb, Script::kLibraryDefault, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureSpec recipe = ProgressiveSpec(c.lumaH, c.lumaV, c.colour);
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.exifOrientation = c.orientation;
    Bytes bytes = ProgressivePicture(recipe, c.script, c.arithmetic, c.restart);
    WriteFile("pic.jpg", std::string(bytes.begin(), bytes.end()));
    ThumbnailImage with, without;
    ThumbnailOptions off;
    off.scanFilter = false;
    ASSERT_EQ(MakeThumbnailImage("pic.jpg", &with), 0);
    ASSERT_EQ(MakeThumbnailImage("pic.jpg", &without, off), 0);
    EXPECT_EQ(with.scanFilter, c.filtered);
    EXPECT_FALSE(without.scanFilter);
    EXPECT_EQ(with.width, without.width);
    EXPECT_EQ(with.height, without.height);
    EXPECT_FALSE(with.jpeg.empty());
    EXPECT_TRUE(with.jpeg == without.jpeg) << "thumbnails differ";
  }
  // A baseline picture is never filtered.
  PictureSpec baseline = ProgressiveSpec(2, 2);
  baseline.progressive = false;
  baseline.width = 1100;
  baseline.height = 700;
  Bytes bytes = Generate(baseline);
  WriteFile("pic.jpg", std::string(bytes.begin(), bytes.end()));
  ThumbnailImage image;
  ASSERT_EQ(MakeThumbnailImage("pic.jpg", &image), 0);
  EXPECT_FALSE(image.scanFilter);
}

// A damaged progressive picture gives the same thumbnail, or the same
// failure, with and without the filter.
// Box thumbnails of progressive pictures at 1/8 come from their DC scans
// when the filter understood the stream: with every component at full
// resolution the same bytes as through the library without the filter.
// The library's limit of 500 scans counts the scans it reads: a valid
// progression of 694 scans is refused without the filter, and made through
// it, which leaves every AC scan out.
TEST_F(ScanFilterThumbnailTest, BoxThumbnailsOfProgressivePictures) {
  std::vector<Scan> many;
  many.push_back(Scan{{0}, 1, 0, 0, 0, 0});
  for (int band = 1; band <= 63; ++band) {
    many.push_back(Scan{{0}, 1, band, band, 0, 10});
    for (int ah = 10; ah >= 1; --ah) many.push_back(Scan{{0}, 1, band, band, ah, ah - 1});
  }
  ASSERT_GT(many.size(), 500u);
  PictureSpec gray = ProgressiveSpec(1, 1, PictureColour::Gray);
  gray.progressive = false;
  struct {
    const char* name;
    Bytes bytes;
    int withoutFilter;  // MakeSizedImages's result without the filter (0 with it)
  } cases[] = {
      {"4:4:4", Generate(ProgressiveSpec(1, 1)), 0},
      {"gray approximation",
       ProgressivePicture(ProgressiveSpec(1, 1, PictureColour::Gray), Script::kApproximations, false, 0), 0},
      {"694 scans", Transcode(Generate(gray), many, false, 0), 1},
  };
  // 40 x 30 from 517 x 389: 1/8 keeps 1.5 times that (SizedDecodingScale).
  std::vector<SizedTarget> targets(1);
  targets[0].box = 40;
  targets[0].quality = 82;
  ASSERT_EQ(SizedDecodingScale(517, 389, targets[0].box), 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    ScanFilterPlan plan;
    PlanEighthScaleFilter(c.bytes.data(), c.bytes.size(), &plan);
    EXPECT_TRUE(plan.filtered);
    WriteFile("pic.jpg", std::string(c.bytes.begin(), c.bytes.end()));
    std::vector<SizedImage> with, without;
    CapturedLog withLog, withoutLog;
    EXPECT_EQ(MakeSizedImages(BaseFolder(), "pic.jpg", targets, &with, true, &withLog), 0);
    EXPECT_TRUE(withLog.entries.empty());
    ASSERT_EQ(with.size(), 1u);
    EXPECT_FALSE(with[0].jpeg.empty());
    EXPECT_EQ(MakeSizedImages(BaseFolder(), "pic.jpg", targets, &without, false, &withoutLog),
              c.withoutFilter);
    ASSERT_EQ(without.size(), 1u);
    if (c.withoutFilter == 0) {
      EXPECT_TRUE(with[0].jpeg == without[0].jpeg);
    } else {
      std::string text;
      for (const CapturedLog::Entry& entry : withoutLog.entries) text += entry.text;
      EXPECT_NE(text.find("more than 500 scans"), std::string::npos) << text;
    }
  }
}

TEST_F(ScanFilterThumbnailTest, DamagedPicturesFailAlike) {
  PictureSpec recipe = ProgressiveSpec(2, 2);
  recipe.width = 1100;
  recipe.height = 700;
  Bytes good = Generate(recipe);
  std::mt19937 random(99);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Bytes b = good;
    if (round < 10) {
      b.resize(b.size() * (round + 1) / 11);  // cut short
    } else {
      std::uniform_int_distribution<size_t> at(0, b.size() - 1);
      for (int i = 0; i < 3; ++i) b[at(random)] = static_cast<unsigned char>(random());
    }
    WriteFile("pic.jpg", std::string(b.begin(), b.end()));
    ThumbnailImage with, without;
    ThumbnailOptions off;
    off.scanFilter = false;
    testing::internal::CaptureStderr();
    int withResult = MakeThumbnailImage("pic.jpg", &with);
    int withoutResult = MakeThumbnailImage("pic.jpg", &without, off);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(withResult, withoutResult);
    EXPECT_TRUE(with.jpeg == without.jpeg);
    if (round < 10) {
      EXPECT_FALSE(with.scanFilter);  // no EOI: never filtered
    }
  }
}

}  // namespace
