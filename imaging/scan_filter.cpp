#include "imaging/scan_filter.h"

#include <cstring>

#include <jerror.h>

namespace {

// Marker codes (the byte after 0xFF).
constexpr unsigned char kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDht = 0xC4, kDac = 0xCC,
                        kDqt = 0xDB, kDri = 0xDD, kCom = 0xFE;

bool IsFrameMarker(unsigned char code) {
  return code >= 0xC0 && code <= 0xCF && code != kDht && code != 0xC8 && code != kDac;
}
bool IsAppMarker(unsigned char code) { return code >= 0xE0 && code <= 0xEF; }

unsigned Read16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

// The end of the entropy-coded data that starts at `pos`: the offset of the
// first 0xFF of the marker that ends it, as the library finds it (a 0xFF run
// followed by a byte that is neither a stuffed 0 nor a restart marker), or
// `size` when the data runs to the end of the stream.
size_t EntropyEnd(const unsigned char* data, size_t size, size_t pos) {
  while (pos < size) {
    const void* found = std::memchr(data + pos, 0xFF, size - pos);
    if (!found) return size;
    size_t at = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
    size_t next = at + 1;
    while (next < size && data[next] == 0xFF) ++next;
    if (next >= size) return size;
    unsigned char code = data[next];
    if (code != 0x00 && !(code >= 0xD0 && code <= 0xD7)) return at;
    pos = next + 1;
  }
  return size;
}

// Whether the library would build its decoding table from these code counts
// without error (its "Bogus Huffman table definition" check): the codes of
// each length, given in order, must fit in that many bits.
bool HuffmanCountsUsable(const unsigned char counts[17]) {
  unsigned char lengths[257];
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < counts[l]; ++i) {
      if (p >= 256) return false;
      lengths[p++] = static_cast<unsigned char>(l);
    }
  }
  lengths[p] = 0;
  long code = 0;
  int si = lengths[0];
  p = 0;
  while (lengths[p]) {
    while (lengths[p] == si) {
      ++code;
      ++p;
    }
    if (code >= (1L << si)) return false;
    code <<= 1;
    ++si;
  }
  return true;
}

// The pre-scan's state while it reads the stream.
struct PreScan {
  const unsigned char* data;
  size_t size;
  ScanFilterPlan* plan;
  int maxH = 0, maxV = 0;
  bool acTableUsable[4] = {false, false, false, false};
  // The library's progression bookkeeping: per component and coefficient,
  // -1 before any scan, else the successive-approximation bit last reached.
  int coefBits[4][64];
  size_t keepStart = 0;  // start of the span being kept
};

// Reads a marker segment's length at `pos` (just after the marker code).
// False when the length field or the segment does not fit in the stream.
bool SegmentLength(const PreScan& s, size_t pos, size_t* length) {
  if (pos > s.size || s.size - pos < 2) return false;
  *length = Read16(s.data + pos);
  return *length >= 2 && *length <= s.size - pos;
}

bool ReadFrame(PreScan* s, unsigned char code, size_t pos, size_t length) {
  ScanFilterPlan* plan = s->plan;
  if (plan->frameSeen || length < 8) return false;
  const unsigned char* p = s->data + pos + 2;
  plan->frameSeen = true;
  plan->progressive = code == 0xC2 || code == 0xCA;
  plan->arithmetic = code >= 0xC9;
  plan->height = static_cast<int>(Read16(p + 1));
  plan->width = static_cast<int>(Read16(p + 3));
  int count = p[5];
  if (p[0] != 8 || plan->width == 0 || plan->height == 0 || count < 1 || count > 4 ||
      length != 8 + 3 * static_cast<size_t>(count))
    return false;
  plan->componentCount = count;
  for (int c = 0; c < count; ++c) {
    PlannedComponent& component = plan->components[c];
    component.id = p[6 + 3 * c];
    component.h = p[7 + 3 * c] >> 4;
    component.v = p[7 + 3 * c] & 15;
    if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) return false;
    for (int other = 0; other < c; ++other)
      if (plan->components[other].id == component.id) return false;
    if (component.h > s->maxH) s->maxH = component.h;
    if (component.v > s->maxV) s->maxV = component.v;
  }
  return true;
}

// A DHT segment, read as the library reads it; records which AC tables a
// left-out scan could use.
bool ReadHuffmanTables(PreScan* s, size_t pos, size_t length) {
  const unsigned char* p = s->data + pos + 2;
  size_t left = length - 2;
  while (left > 16) {
    unsigned index = p[0];
    unsigned char counts[17] = {0};
    size_t count = 0;
    for (int l = 1; l <= 16; ++l) {
      counts[l] = p[l];
      count += p[l];
    }
    left -= 17;
    if (count > 256 || count > left) return false;
    left -= count;
    p += 17 + count;
    bool ac = (index & 0x10) != 0;
    if (ac) index -= 0x10;
    if (index >= 4) return false;
    if (ac) s->acTableUsable[index] = HuffmanCountsUsable(counts);
  }
  return left == 0;
}

// An SOS segment and the entropy-coded data after it.  Leaves *next at the
// marker that ends the data.  False when the stream is not understood.
bool ReadScan(PreScan* s, size_t markerStart, size_t pos, size_t length, size_t* next) {
  ScanFilterPlan* plan = s->plan;
  if (!plan->frameSeen || length < 3) return false;
  const unsigned char* p = s->data + pos + 2;
  int count = p[0];
  if (count < 1 || count > 4 || length != 6 + 2 * static_cast<size_t>(count)) return false;
  int members[4];
  bool allFullResolution = true;
  for (int i = 0; i < count; ++i) {
    int id = p[1 + 2 * i];
    int index = -1;
    for (int c = 0; c < plan->componentCount; ++c)
      if (plan->components[c].id == id) index = c;
    if (index < 0) return false;
    for (int j = 0; j < i; ++j)
      if (members[j] == index) return false;
    members[i] = index;
    const PlannedComponent& component = plan->components[index];
    if (component.h != s->maxH || component.v != s->maxV) allFullResolution = false;
  }
  const unsigned char* parameters = p + 1 + 2 * count;
  int ss = parameters[0], se = parameters[1];
  int ah = parameters[2] >> 4, al = parameters[2] & 15;

  // The library's checks of a progressive scan: anything it would reject or
  // warn about is not understood.
  bool dc = ss == 0;
  if (dc ? se != 0 : (ss > se || se > 63 || count != 1)) return false;
  if (ah != 0 && al != ah - 1) return false;
  if (al > 13) return false;
  for (int i = 0; i < count; ++i) {
    int* bits = s->coefBits[members[i]];
    if (!dc && bits[0] < 0) return false;
    for (int k = ss; k <= se; ++k) {
      int expected = bits[k] < 0 ? 0 : bits[k];
      if (ah != expected) return false;
      bits[k] = al;
    }
  }

  bool drop = !dc && allFullResolution;
  if (drop && !plan->arithmetic) {
    int table = p[2] & 15;
    if (table >= 4 || !s->acTableUsable[table]) return false;
  }

  size_t dataStart = pos + length;
  size_t end = EntropyEnd(s->data, s->size, dataStart);
  if (end >= s->size) return false;  // cut short: no marker after the data
  plan->scans++;
  plan->entropyBytes += end - dataStart;
  if (drop) {
    plan->droppedScans++;
    plan->droppedBytes += end - dataStart;
    if (markerStart > s->keepStart)
      plan->keep.push_back(ByteSpan{s->keepStart, markerStart - s->keepStart});
    s->keepStart = end;
  }
  *next = end;
  return true;
}

// Reads the whole stream.  True when it is understood.
bool ReadStream(PreScan* s) {
  const unsigned char* data = s->data;
  if (s->size < 2 || data[0] != 0xFF || data[1] != kSoi) return false;
  size_t pos = 2;
  for (;;) {
    // A marker: 0xFF, any fill bytes 0xFF, the code.
    if (pos >= s->size || data[pos] != 0xFF) return false;
    size_t markerStart = pos;
    while (pos < s->size && data[pos] == 0xFF) ++pos;
    if (pos >= s->size) return false;
    unsigned char code = data[pos++];
    if (code == kEoi) return s->plan->frameSeen;

    size_t length = 0;
    if (!SegmentLength(*s, pos, &length)) return false;
    if (IsFrameMarker(code)) {
      if (!ReadFrame(s, code, pos, length)) return false;
      // Only a progressive frame has scans to leave out.
      if (!s->plan->progressive) return false;
    } else if (code == kDht) {
      if (!ReadHuffmanTables(s, pos, length)) return false;
    } else if (code == kSos) {
      size_t next = 0;
      if (!ReadScan(s, markerStart, pos, length, &next)) return false;
      pos = next;
      continue;
    } else if (!(code == kDac || code == kDqt || code == kDri || code == kCom ||
                 IsAppMarker(code))) {
      return false;  // SOI again, TEM, RSTn, DNL, reserved codes
    }
    pos += length;
  }
}

// The plan that feeds the stream whole: nothing is left out, whatever the
// pre-scan had counted before it gave up.
void WholeStream(ScanFilterPlan* plan, size_t size) {
  plan->keep.assign(1, ByteSpan{0, size});
  plan->filtered = false;
  plan->droppedScans = 0;
  plan->droppedBytes = 0;
}

// --- The data source ------------------------------------------------------------

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr decoder) {
  ScanFilterSource* source = reinterpret_cast<ScanFilterSource*>(decoder->src);
  while (source->nextSpan < source->spanCount) {
    const ByteSpan& span = source->spans[source->nextSpan++];
    if (span.length == 0) continue;
    source->pub.next_input_byte = source->data + span.offset;
    source->pub.bytes_in_buffer = span.length;
    source->gaveData = true;
    return TRUE;
  }
  // As libjpeg's stdio source: an empty stream is an error; one that ends
  // early gets a warning and a fake EOI.
  if (!source->gaveData) ERREXIT(decoder, JERR_INPUT_EMPTY);
  WARNMS(decoder, JWRN_JPEG_EOF);
  static const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};
  source->pub.next_input_byte = kFakeEoi;
  source->pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInput(j_decompress_ptr decoder, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = decoder->src;
  size_t left = static_cast<size_t>(count);
  while (left > source->bytes_in_buffer) {
    left -= source->bytes_in_buffer;
    // Never suspends: it gives the next span or the fake EOI.
    (void)(*source->fill_input_buffer)(decoder);
  }
  source->next_input_byte += left;
  source->bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void PlanEighthScaleFilter(const unsigned char* data, size_t size, ScanFilterPlan* plan) {
  *plan = ScanFilterPlan{};
  PreScan s{};
  s.data = data;
  s.size = size;
  s.plan = plan;
  for (auto& component : s.coefBits)
    for (int& bits : component) bits = -1;

  plan->understood = data != nullptr && ReadStream(&s);
  if (plan->understood) {
    // The library smooths when a coefficient is still inexact at the end;
    // only a stream it would decode without smoothing is filtered.
    for (int c = 0; c < plan->componentCount; ++c)
      for (int k = 0; k < 64; ++k)
        if (s.coefBits[c][k] != 0) plan->understood = false;
  }
  if (!plan->understood || plan->droppedScans == 0) {
    WholeStream(plan, size);
    return;
  }
  plan->keep.push_back(ByteSpan{s.keepStart, size - s.keepStart});
  plan->filtered = true;
}

bool PlanMatchesHeader(const ScanFilterPlan& plan, const jpeg_decompress_struct& decoder) {
  if (!plan.frameSeen || plan.progressive != static_cast<bool>(decoder.progressive_mode) ||
      plan.arithmetic != static_cast<bool>(decoder.arith_code) ||
      static_cast<JDIMENSION>(plan.width) != decoder.image_width ||
      static_cast<JDIMENSION>(plan.height) != decoder.image_height ||
      plan.componentCount != decoder.num_components || decoder.comp_info == nullptr)
    return false;
  for (int c = 0; c < plan.componentCount; ++c) {
    const jpeg_component_info& info = decoder.comp_info[c];
    const PlannedComponent& component = plan.components[c];
    if (info.component_id != component.id || info.h_samp_factor != component.h ||
        info.v_samp_factor != component.v)
      return false;
  }
  return true;
}

bool AttachScanFilterSource(j_decompress_ptr decoder, ScanFilterSource* source,
                            const unsigned char* data, const ScanFilterPlan* plan, size_t offset) {
  size_t span = 0;
  while (span < plan->keep.size() &&
         offset >= plan->keep[span].offset + plan->keep[span].length)
    ++span;
  const bool atEnd = span == plan->keep.size();
  if (!atEnd && offset < plan->keep[span].offset) return false;  // inside a left-out part

  std::memset(source, 0, sizeof *source);
  source->pub.init_source = InitSource;
  source->pub.fill_input_buffer = FillInput;
  source->pub.skip_input_data = SkipInput;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = TermSource;
  source->data = data;
  source->spans = plan->keep.data();
  source->spanCount = plan->keep.size();
  source->gaveData = offset > 0;
  if (atEnd) {
    source->nextSpan = source->spanCount;
  } else {
    const ByteSpan& current = plan->keep[span];
    source->pub.next_input_byte = data + offset;
    source->pub.bytes_in_buffer = current.offset + current.length - offset;
    source->nextSpan = span + 1;
    if (source->pub.bytes_in_buffer > 0) source->gaveData = true;
  }
  decoder->src = &source->pub;
  return true;
}
