// The progressive scan filter: a data source for libjpeg that leaves out the
// scans a decode at scale 1/8 never reads.
//
// At 1/8 the library gives every component whose sampling factors are the
// largest ones (a full-resolution component) a 1x1 inverse DCT, which reads
// its DC coefficient alone; components sampled lower (the chroma of 4:2:0)
// get a larger one that reads AC coefficients too.  So the scans of a
// progressive picture that carry only AC coefficients (spectral start above
// 0) of full-resolution components can be left out: every marker segment and
// every other scan reaches the decoder as it stands.  The decoder must then
// run with do_block_smoothing off, because the library smooths DC when no AC
// has arrived for a component.
//
// The stream is untrusted.  PlanEighthScaleFilter reads it whole before
// decoding starts, checks every length, never reads past the end, and leaves
// out nothing unless it understands the stream completely and the decode
// without the left-out scans is bound to give the same pixels:
//   - the markers are the usual ones (SOI first, one frame, DHT, DAC, DQT,
//     DRI, APPn, COM, SOS, EOI reached), every length fits;
//   - the frame is progressive (SOF2 or SOF10), 8-bit, 1 to 4 components
//     with distinct identifiers and sampling factors 1 to 4;
//   - every scan header names components of the frame, each once, with scan
//     parameters the library accepts without error or warning (spectral
//     range, successive approximation in order, the DC of a component before
//     its AC), and a left-out Huffman scan uses an AC table that was defined
//     and that the library accepts;
//   - at the end every coefficient of every component is complete, so the
//     library, given the whole stream, would not smooth either.
// A stream that fails any of this gets a plan that feeds it unfiltered.
//
// Why only 1/8.  At 1/4 and 1/2 (box thumbnails, --hidpi, previews) the
// decode reads nearly every coefficient, and no scan of a usual progression
// can be left out without changing the pixels:
//   - At 1/2 a full-resolution component gets the 4x4 inverse DCT
//     (jpeg_idct_4x4 in jidctred.c, and the SIMD one that stands in for
//     it), which reads every coefficient but those of row 4 and column 4 of
//     the block (it skips 15 of 64); the chroma of 4:2:0 gets the full 8x8
//     inverse DCT, which reads all 64.
//   - At 1/4 a full-resolution component gets the 2x2 inverse DCT
//     (jpeg_idct_2x2), which reads the coefficients whose row and column
//     are both 0, 1, 3, 5 or 7 (25 of 64, the last one, row 7 column 7,
//     among them); the chroma of 4:2:0 gets the 4x4 one.
//   - A scan cannot go alone.  An AC refinement scan (Ah above 0) is decoded
//     against the coefficients that the earlier scans of its band set (a
//     nonzero one takes a correction bit, zero ones count in its zero runs),
//     so a scan goes only together with every scan that shares a
//     coefficient of a component with it; and leaving out only the last
//     refinements changes the lowest bit of coefficients the decode reads.
//     In libjpeg's default script (jpeg_simple_progression: cjpeg
//     -progressive, and the project's generator) these groups are the DC
//     scans, and per component all its AC scans (luma 1-5 and 6-63 at
//     Al 2, refined by 1-63 twice; chroma 1-63 at Al 1, refined once).
//     Every AC group carries coefficient 1 (row 0, column 1) and
//     coefficient 63 (row 7, column 7), which every inverse DCT larger than
//     1x1 reads.
//   - In any script a component's AC bands cover zigzag positions 1 to 63;
//     the longest runs of positions the decode never reads are 31-32 at 1/2
//     and 29-34 at 1/4, so only a script with scans of such a band alone
//     (and refinements of nothing else) would have a scan to leave out.
//   - Block smoothing changes none of this: a complete stream leaves no
//     coefficient inexact, so the library does not smooth it, and a
//     filtered decode runs without smoothing.
// bench/scan_reach measures it with the library as installed: with --maps it
// shows which coefficients each scale reads, and without, for each scan of
// a picture, whether the decode without it (and the scans that go with it)
// gives the same pixels at 1/2, 1/4 and 1/8.  For the generator's and
// cjpeg's progressive pictures (4:2:0, 4:4:4, gray) no scan can go at 1/2 or
// 1/4; at 1/8 exactly the scans this filter leaves out can.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

// A run of bytes of the stream, by offset.
struct ByteSpan {
  size_t offset = 0;
  size_t length = 0;
};

// One component of the frame as the pre-scan read it.
struct PlannedComponent {
  int id = 0;
  int h = 0, v = 0;  // sampling factors
};

// The outcome of PlanEighthScaleFilter.
struct ScanFilterPlan {
  // The parts of the stream fed to the decoder, in order.  Unfiltered: one
  // span over the whole stream.
  std::vector<ByteSpan> keep;
  bool filtered = false;      // at least one scan is left out
  bool understood = false;    // the stream passed every check above

  // The frame, when one was read (understood or not).
  bool frameSeen = false;
  bool progressive = false;
  bool arithmetic = false;
  int width = 0, height = 0;
  int componentCount = 0;
  PlannedComponent components[4];

  // Figures for measurement.  Of a stream that is not understood, the scans
  // read before the pre-scan gave up; nothing is left out of a plan that is
  // not filtered (droppedScans and droppedBytes 0).
  int scans = 0;               // scans in the stream
  int droppedScans = 0;        // of which left out
  size_t entropyBytes = 0;     // entropy-coded bytes of all scans
  size_t droppedBytes = 0;     // entropy-coded bytes of the left-out scans
};

// Plans the filter for a decode at scale 1/8 of the complete stream
// data[0..size).  Always fills plan->keep: with the spans to feed when the
// stream is understood and a scan can be left out, otherwise with the whole
// stream (plan->filtered false).  Never reads outside data[0..size).
void PlanEighthScaleFilter(const unsigned char* data, size_t size, ScanFilterPlan* plan);

// True when the decoder's header (after jpeg_read_header) describes the same
// frame as the plan: size, progressive mode, coding, components with their
// identifiers and sampling factors.  A filter is used only then.
bool PlanMatchesHeader(const ScanFilterPlan& plan, const jpeg_decompress_struct& decoder);

// A libjpeg data source over the spans of a plan.  Plain data: it lives
// wherever the decoder's other state lives, and is not released.
struct ScanFilterSource {
  jpeg_source_mgr pub;   // first, so the decoder's src points at it
  const unsigned char* data;
  const ByteSpan* spans;
  size_t spanCount;
  size_t nextSpan;       // the span fill_input_buffer gives next
  bool gaveData;         // some byte was given (an empty stream is an error)
};

// Makes `source` the decoder's data source, reading data through the spans of
// `plan` from the stream offset `offset` on.  The decoder behaves as with
// libjpeg's stdio source over the same bytes: an empty stream is the error
// "Empty input file", and a stream that ends early gets the warning
// "Premature end of JPEG file" and a fake EOI.  Returns false (and changes
// nothing) when `offset` lies inside a left-out part.
// REQUIRES: data, plan and source outlive the decoder's use of them; `plan`
// was made from data[0..size) and is not changed meanwhile.
bool AttachScanFilterSource(j_decompress_ptr decoder, ScanFilterSource* source,
                            const unsigned char* data, const ScanFilterPlan* plan, size_t offset);
