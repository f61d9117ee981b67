// What a decode at 1/2, 1/4 or 1/8 reads of a progressive picture, found by
// experiment with the library as installed (its SIMD inverse DCTs
// included).  Tables and figures, never a pass/fail test.
//   scan_reach [--maps] FILE.jpg ...
// For each file it prints, for every scan, the scans that must be left out
// with it, and whether the picture decoded without them (block smoothing
// off) has the same pixels at each scale as the whole stream decoded as
// usual.  A scan never goes alone: every scan that shares a coefficient of
// a component with a left-out scan goes too, because a refinement scan's
// data can be read only with the coefficients the earlier scans of its band
// set (a nonzero one takes a correction bit, zero ones count in the runs).
// The last line of each file sums up the scans each scale could leave out
// and their share of the entropy-coded bytes.
//
// With --maps it prints instead, for every component and scale, which
// coefficients the decode reads at all: each coefficient in turn is raised
// in every block, the picture encoded again (sequential, the other
// coefficients unchanged) and decoded at the scale in its own colour space;
// a coefficient is read ('x') when the decoded picture changes, unread
// ('.') when it does not.  Rows of the map are the vertical frequencies.
// Meant for small pictures: it encodes the picture 64 times a component.
//
// Exit status: 0, or 2 when a file cannot be read or is not a progressive
// JPEG.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "imaging/scan_filter.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kScales[] = {2, 4, 8};

// --- Reading the stream's scans ---------------------------------------------------

struct ScanSpan {
  size_t start = 0;   // offset of the SOS marker
  size_t data = 0;    // offset of the entropy-coded data
  size_t end = 0;     // offset of the marker after the data
  int count = 0;      // components in the scan, by index in the frame
  int components[4] = {0, 0, 0, 0};
  int ss = 0, se = 0, ah = 0, al = 0;
};

struct Frame {
  int width = 0, height = 0;
  int count = 0;
  int ids[4] = {0, 0, 0, 0};
  int h[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
  bool progressive = false;
  std::vector<ScanSpan> scans;
};

unsigned Read16(const Bytes& b, size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }

// Reads the markers of a whole stream.  False when it is not one this tool
// understands (the files are the benchmark's own, but nothing is read past
// the end of any of them).
bool ReadFrame(const Bytes& b, Frame* frame) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  size_t pos = 2;
  while (pos + 1 < b.size()) {
    if (b[pos] != 0xFF) return false;
    const size_t start = pos;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return false;
    const unsigned char code = b[pos++];
    if (code == 0xD9) return frame->count > 0;
    if (pos + 2 > b.size()) return false;
    const size_t length = Read16(b, pos);
    if (length < 2 || pos + length > b.size()) return false;
    if (code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC9 || code == 0xCA) {
      if (length < 8) return false;
      frame->progressive = code == 0xC2 || code == 0xCA;
      frame->height = static_cast<int>(Read16(b, pos + 3));
      frame->width = static_cast<int>(Read16(b, pos + 5));
      frame->count = b[pos + 7];
      if (frame->count < 1 || frame->count > 4 || length != 8 + 3 * static_cast<size_t>(frame->count))
        return false;
      for (int c = 0; c < frame->count; ++c) {
        frame->ids[c] = b[pos + 8 + 3 * c];
        frame->h[c] = b[pos + 9 + 3 * c] >> 4;
        frame->v[c] = b[pos + 9 + 3 * c] & 15;
      }
    } else if (code == 0xDA) {
      ScanSpan scan;
      scan.start = start;
      scan.count = b[pos + 2];
      if (frame->count == 0 || scan.count < 1 || scan.count > 4 ||
          length != 6 + 2 * static_cast<size_t>(scan.count))
        return false;
      for (int i = 0; i < scan.count; ++i) {
        int index = -1;
        for (int c = 0; c < frame->count; ++c)
          if (frame->ids[c] == b[pos + 3 + 2 * i]) index = c;
        if (index < 0) return false;
        scan.components[i] = index;
      }
      const size_t p = pos + 3 + 2 * static_cast<size_t>(scan.count);
      scan.ss = b[p];
      scan.se = b[p + 1];
      scan.ah = b[p + 2] >> 4;
      scan.al = b[p + 2] & 15;
      if (scan.se > 63 || scan.ss > scan.se) return false;
      scan.data = pos + length;
      // The data ends at the first 0xFF of a run of them followed by
      // neither a stuffed 0 nor a restart marker.
      size_t at = scan.data;
      for (;;) {
        while (at < b.size() && b[at] != 0xFF) ++at;
        size_t next = at;
        while (next < b.size() && b[next] == 0xFF) ++next;
        if (next >= b.size()) return false;
        if (b[next] != 0 && !(b[next] >= 0xD0 && b[next] <= 0xD7)) break;
        at = next + 1;
      }
      scan.end = at;
      frame->scans.push_back(scan);
      pos = at;
      continue;
    }
    pos += length;
  }
  return false;
}

// --- Decoding --------------------------------------------------------------------

// An error manager that prints nothing and jumps to a recovery point, which
// several library objects may share.
struct QuietErrors {
  jpeg_error_mgr pub;
  jmp_buf* jump;
};

void QuietExit(j_common_ptr cinfo) { longjmp(*reinterpret_cast<QuietErrors*>(cinfo->err)->jump, 1); }
void QuietOutput(j_common_ptr) {}

// One decode.  Plain data: the decode function jumps back into itself.
struct DecodeJob {
  const unsigned char* data;
  size_t size;
  const ScanFilterPlan* plan;  // null: the whole stream, libjpeg's memory source
  int scaleDenom;
  bool ownColourSpace;         // decode to the stream's colour space, not RGB
  Bytes* pixels;
  int idctSizes[4];            // each component's inverse DCT size, as chosen
  long warnings;
  QuietErrors errors;
  jmp_buf jump;
  jpeg_decompress_struct decoder;
  ScanFilterSource source;
};

// Decodes job->data at 1/job->scaleDenom.  Block smoothing stays on unless
// scans are left out.  Returns true on success.
bool Decode(DecodeJob* job) {
  job->decoder.err = jpeg_std_error(&job->errors.pub);
  job->errors.pub.error_exit = QuietExit;
  job->errors.pub.output_message = QuietOutput;
  job->errors.jump = &job->jump;
  if (setjmp(job->jump)) {
    jpeg_destroy_decompress(&job->decoder);
    return false;
  }
  jpeg_create_decompress(&job->decoder);
  if (job->plan)
    AttachScanFilterSource(&job->decoder, &job->source, job->data, job->plan, 0);
  else
    jpeg_mem_src(&job->decoder, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&job->decoder, TRUE);
  job->decoder.scale_num = 1;
  job->decoder.scale_denom = static_cast<unsigned>(job->scaleDenom);
  job->decoder.out_color_space = job->ownColourSpace ? job->decoder.jpeg_color_space : JCS_RGB;
  if (job->plan) job->decoder.do_block_smoothing = FALSE;
  jpeg_start_decompress(&job->decoder);
  for (int c = 0; c < job->decoder.num_components && c < 4; ++c)
    job->idctSizes[c] = job->decoder.comp_info[c].DCT_scaled_size;
  const size_t stride = static_cast<size_t>(job->decoder.output_width) * job->decoder.output_components;
  job->pixels->assign(stride * job->decoder.output_height, 0);
  while (job->decoder.output_scanline < job->decoder.output_height) {
    JSAMPROW row = job->pixels->data() + stride * job->decoder.output_scanline;
    jpeg_read_scanlines(&job->decoder, &row, 1);
  }
  jpeg_finish_decompress(&job->decoder);
  job->warnings = job->errors.pub.num_warnings;
  jpeg_destroy_decompress(&job->decoder);
  return true;
}

struct Decoded {
  bool ok = false;
  long warnings = 0;
  int idctSizes[4] = {0, 0, 0, 0};
  Bytes pixels;
};

Decoded DecodeAt(const Bytes& bytes, const ScanFilterPlan* plan, int scaleDenom, bool ownColourSpace) {
  Decoded out;
  DecodeJob* job = static_cast<DecodeJob*>(std::calloc(1, sizeof(DecodeJob)));
  if (!job) return out;
  job->data = bytes.data();
  job->size = bytes.size();
  job->plan = plan;
  job->scaleDenom = scaleDenom;
  job->ownColourSpace = ownColourSpace;
  job->pixels = &out.pixels;
  out.ok = Decode(job);
  out.warnings = job->warnings;
  std::memcpy(out.idctSizes, job->idctSizes, sizeof out.idctSizes);
  std::free(job);
  return out;
}

// --- Encoding again with one coefficient raised ------------------------------------

struct RecodeJob {
  const Bytes* in;
  int component;   // -1: nothing changed
  int natural;     // the coefficient, in natural order
  QuietErrors inErrors, outErrors;
  jmp_buf jump;
  jpeg_decompress_struct decoder;
  jpeg_compress_struct encoder;
  bool encoderCreated;
  unsigned char* buffer;
  unsigned long bufferSize;
};

// Encodes the picture's coefficients again as a sequential stream with
// optimized Huffman tables, with coefficient `natural` of `component`
// raised by 40 (lowered where that would leave the coding range) in every
// block.
bool Recode(RecodeJob* job) {
  job->decoder.err = jpeg_std_error(&job->inErrors.pub);
  job->inErrors.pub.error_exit = QuietExit;
  job->inErrors.pub.output_message = QuietOutput;
  job->encoder.err = jpeg_std_error(&job->outErrors.pub);
  job->outErrors.pub.error_exit = QuietExit;
  job->outErrors.pub.output_message = QuietOutput;
  job->inErrors.jump = &job->jump;
  job->outErrors.jump = &job->jump;
  if (setjmp(job->jump)) {
    if (job->encoderCreated) jpeg_destroy_compress(&job->encoder);
    jpeg_destroy_decompress(&job->decoder);
    return false;
  }
  jpeg_create_decompress(&job->decoder);
  jpeg_mem_src(&job->decoder, job->in->data(), static_cast<unsigned long>(job->in->size()));
  jpeg_read_header(&job->decoder, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&job->decoder);
  if (job->component >= 0) {
    jpeg_component_info* info = &job->decoder.comp_info[job->component];
    for (JDIMENSION row = 0; row < info->height_in_blocks; ++row) {
      JBLOCKARRAY blocks = (*job->decoder.mem->access_virt_barray)(
          reinterpret_cast<j_common_ptr>(&job->decoder), coefficients[job->component], row, 1, TRUE);
      for (JDIMENSION column = 0; column < info->width_in_blocks; ++column) {
        JCOEF& value = blocks[0][column][job->natural];
        value = static_cast<JCOEF>(value <= 900 ? value + 40 : value - 40);
      }
    }
  }
  jpeg_create_compress(&job->encoder);
  job->encoderCreated = true;
  jpeg_copy_critical_parameters(&job->decoder, &job->encoder);
  job->encoder.optimize_coding = TRUE;
  jpeg_mem_dest(&job->encoder, &job->buffer, &job->bufferSize);
  jpeg_write_coefficients(&job->encoder, coefficients);
  jpeg_finish_compress(&job->encoder);
  jpeg_destroy_compress(&job->encoder);
  job->encoderCreated = false;
  jpeg_finish_decompress(&job->decoder);
  jpeg_destroy_decompress(&job->decoder);
  return true;
}

Bytes RecodeRaised(const Bytes& in, int component, int natural) {
  RecodeJob* job = static_cast<RecodeJob*>(std::calloc(1, sizeof(RecodeJob)));
  Bytes out;
  if (!job) return out;
  job->in = &in;
  job->component = component;
  job->natural = natural;
  if (Recode(job)) out.assign(job->buffer, job->buffer + job->bufferSize);
  std::free(job->buffer);
  std::free(job);
  return out;
}

// --- The two experiments -------------------------------------------------------------

int PrintMaps(const std::string& name, const Bytes& bytes, const Frame& frame) {
  std::printf("%s: %d x %d, coefficients each component's decode reads ('x'), by scale\n",
              name.c_str(), frame.width, frame.height);
  const Bytes plain = RecodeRaised(bytes, -1, 0);
  if (plain.empty()) return 2;
  for (int c = 0; c < frame.count; ++c) {
    bool read[3][64] = {};
    int sizes[3] = {0, 0, 0};
    for (int s = 0; s < 3; ++s) {
      Decoded reference = DecodeAt(plain, nullptr, kScales[s], true);
      if (!reference.ok) return 2;
      sizes[s] = reference.idctSizes[c];
      for (int k = 0; k < 64; ++k) {
        const Bytes raised = RecodeRaised(bytes, c, k);
        Decoded changed = DecodeAt(raised, nullptr, kScales[s], true);
        read[s][k] = !changed.ok || changed.pixels != reference.pixels;
      }
    }
    std::printf("component %d (%dx%d):", c, frame.h[c], frame.v[c]);
    for (int s = 0; s < 3; ++s) std::printf("   1/%d: %dx%d inverse DCT", kScales[s], sizes[s], sizes[s]);
    std::printf("\n");
    for (int row = 0; row < 8; ++row) {
      for (int s = 0; s < 3; ++s) {
        std::printf("%s", s ? "         " : "  ");
        for (int column = 0; column < 8; ++column)
          std::printf("%c", read[s][row * 8 + column] ? 'x' : '.');
      }
      std::printf("\n");
    }
  }
  return 0;
}

int PrintScans(const std::string& name, const Bytes& bytes, const Frame& frame) {
  const size_t scanCount = frame.scans.size();
  // The coefficients each scan carries: per component, one bit per zigzag index.
  std::vector<std::vector<uint64_t>> touches(scanCount, std::vector<uint64_t>(4, 0));
  size_t entropy = 0;
  for (size_t i = 0; i < scanCount; ++i) {
    const ScanSpan& scan = frame.scans[i];
    entropy += scan.end - scan.data;
    for (int m = 0; m < scan.count; ++m)
      for (int k = scan.ss; k <= scan.se; ++k) touches[i][scan.components[m]] |= uint64_t{1} << k;
  }

  Decoded reference[3];
  for (int s = 0; s < 3; ++s) {
    reference[s] = DecodeAt(bytes, nullptr, kScales[s], false);
    if (!reference[s].ok) return 2;
  }
  std::printf("%s: %d x %d, %d components (", name.c_str(), frame.width, frame.height, frame.count);
  for (int c = 0; c < frame.count; ++c) std::printf("%s%dx%d", c ? " " : "", frame.h[c], frame.v[c]);
  std::printf("), %zu scans; inverse DCT sizes at 1/2, 1/4, 1/8:", scanCount);
  for (int s = 0; s < 3; ++s) {
    std::printf(" ");
    for (int c = 0; c < frame.count; ++c) std::printf("%s%d", c ? "/" : "", reference[s].idctSizes[c]);
  }
  std::printf("\n%-5s %-10s %-6s %-5s %9s  %-16s %-8s %-8s %-8s\n", "scan", "components", "Ss-Se",
              "Ah/Al", "bytes", "left out with", "1/2", "1/4", "1/8");

  // Results by the set of scans left out: many scans share one.
  std::map<std::vector<bool>, std::vector<bool>> same;
  int droppable[3] = {0, 0, 0};
  size_t droppableBytes[3] = {0, 0, 0};
  for (size_t i = 0; i < scanCount; ++i) {
    // The scans that go with scan i: every scan sharing a coefficient of a
    // component with one that goes, until no more join.
    std::vector<bool> out(scanCount, false);
    out[i] = true;
    for (bool grew = true; grew;) {
      grew = false;
      std::vector<uint64_t> carried(4, 0);
      for (size_t j = 0; j < scanCount; ++j)
        if (out[j])
          for (int c = 0; c < 4; ++c) carried[c] |= touches[j][c];
      for (size_t j = 0; j < scanCount; ++j) {
        if (out[j]) continue;
        for (int c = 0; c < 4; ++c)
          if (touches[j][c] & carried[c]) {
            out[j] = true;
            grew = true;
            break;
          }
      }
    }
    auto found = same.find(out);
    if (found == same.end()) {
      ScanFilterPlan plan;
      size_t kept = 0;
      for (size_t j = 0; j < scanCount; ++j) {
        if (!out[j]) continue;
        plan.keep.push_back(ByteSpan{kept, frame.scans[j].start - kept});
        kept = frame.scans[j].end;
      }
      plan.keep.push_back(ByteSpan{kept, bytes.size() - kept});
      plan.filtered = true;
      std::vector<bool> result(3, false);
      for (int s = 0; s < 3; ++s) {
        Decoded filtered = DecodeAt(bytes, &plan, kScales[s], false);
        result[s] = filtered.ok && filtered.warnings == reference[s].warnings &&
                    filtered.pixels == reference[s].pixels;
      }
      found = same.emplace(out, result).first;
    }
    const ScanSpan& scan = frame.scans[i];
    std::string components, with;
    for (int m = 0; m < scan.count; ++m) components += (m ? " " : "") + std::to_string(scan.components[m]);
    for (size_t j = 0; j < scanCount; ++j)
      if (out[j]) with += (with.empty() ? "" : ",") + std::to_string(j + 1);
    char band[16];
    std::snprintf(band, sizeof band, "%d-%d", scan.ss, scan.se);
    char bits[16];
    std::snprintf(bits, sizeof bits, "%d/%d", scan.ah, scan.al);
    std::printf("%-5zu %-10s %-6s %-5s %9zu  %-16s", i + 1, components.c_str(), band, bits,
                scan.end - scan.data, with.c_str());
    for (int s = 0; s < 3; ++s) {
      std::printf(" %-8s", found->second[s] ? "same" : "differs");
      if (found->second[s]) {
        ++droppable[s];
        droppableBytes[s] += scan.end - scan.data;
      }
    }
    std::printf("\n");
  }
  std::printf("%s: scans that could be left out, same pixels:", name.c_str());
  for (int s = 0; s < 3; ++s)
    std::printf("%s 1/%d: %d of %zu (%.1f%% of the entropy-coded bytes)", s ? ";" : "", kScales[s],
                droppable[s], scanCount, entropy ? 100.0 * droppableBytes[s] / entropy : 0.0);
  std::printf("\n");
  return 0;
}

bool ReadWhole(const char* path, Bytes* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool maps = false;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--maps")) {
      maps = true;
      continue;
    }
    Bytes bytes;
    Frame frame;
    if (!ReadWhole(argv[i], &bytes) || !ReadFrame(bytes, &frame) || (!maps && !frame.progressive)) {
      std::fprintf(stderr, "scan_reach: %s: not a progressive JPEG this tool reads\n", argv[i]);
      status = 2;
      continue;
    }
    const int result = maps ? PrintMaps(argv[i], bytes, frame) : PrintScans(argv[i], bytes, frame);
    if (result != 0) {
      std::fprintf(stderr, "scan_reach: %s: cannot be decoded\n", argv[i]);
      status = 2;
    }
  }
  return status;
}
