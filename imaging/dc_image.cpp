#include "imaging/dc_image.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kMostComponents = 4;
constexpr int kTableCount = 4;
// At most this many blocks in one MCU of an interleaved scan, as libjpeg
// allows (D_MAX_BLOCKS_IN_MCU).
constexpr int kMostBlocksInMcu = 10;
// The DC values of every block are held, two bytes each: at most this many
// blocks in all.  The caller holds the picture at 1/8 (a pixel a block)
// within a smaller limit, so only a frame that claims more than its own
// size at 1/8 can reach it.
constexpr int64_t kMostBlocks = 64LL * 1024 * 1024;

// A DC Huffman table, decoded by code length (ITU T.81, F.2.2.3).
struct DcTable {
  bool usable = false;  // a DHT segment gave it, with well-formed codes
  int32_t maxCode[17];   // the largest code of each length; -1 when none
  int32_t minCode[17];
  int valueIndex[17];
  unsigned char values[256];
  // The codes of at most kLookahead bits, by the next kLookahead bits of
  // the data: the code's length above the symbol's 8 bits; 0 for a longer
  // code or none.
  uint16_t fast[1 << 9];
};

constexpr int kLookahead = 9;

// Fills `table` from a DHT segment's 16 counts and its values.  The codes
// are well formed as libjpeg requires: each length's codes fit in that
// many bits without one of all ones, and every DC category is at most 15.
void BuildTable(const unsigned char* counts, const unsigned char* values, int total, DcTable* table) {
  table->usable = false;
  int32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    table->valueIndex[length] = index;
    table->minCode[length] = code;
    code += count;
    index += count;
    table->maxCode[length] = count > 0 ? code - 1 : -1;
    if (code >= (int32_t{1} << length)) return;
    code <<= 1;
  }
  for (int i = 0; i < total; ++i)
    if (values[i] > 15) return;
  std::memcpy(table->values, values, static_cast<size_t>(total));
  std::memset(table->fast, 0, sizeof table->fast);
  for (int length = 1; length <= kLookahead; ++length) {
    for (int32_t code = table->minCode[length]; code <= table->maxCode[length]; ++code) {
      const int symbol = table->values[table->valueIndex[length] + code - table->minCode[length]];
      const int spare = kLookahead - length;
      for (int32_t tail = 0; tail < (int32_t{1} << spare); ++tail)
        table->fast[(code << spare) | tail] = static_cast<uint16_t>((length << 8) | symbol);
    }
  }
  table->usable = true;
}

// The entropy-coded data of a scan, read a bit at a time from the stream
// with its stuffed zero bytes taken out.  It stops before the first marker.
struct BitReader {
  const unsigned char* data;
  size_t size;
  size_t position;  // of the next byte to load
  uint64_t bits;    // the loaded bits: the lowest `count` of them
  int count;
  bool atMarker;    // position is at 0xFF and a byte other than 0
};

void StartBits(BitReader* reader, const unsigned char* data, size_t size, size_t position) {
  reader->data = data;
  reader->size = size;
  reader->position = position;
  reader->bits = 0;
  reader->count = 0;
  reader->atMarker = false;
}

// Loads bytes until 56 bits are held, a marker is reached or the stream
// ends.
void LoadBits(BitReader* reader) {
  while (reader->count <= 56 && !reader->atMarker && reader->position < reader->size) {
    const unsigned char byte = reader->data[reader->position];
    if (byte == 0xFF) {
      if (reader->position + 1 >= reader->size || reader->data[reader->position + 1] != 0) {
        reader->atMarker = true;
        return;
      }
      reader->position += 2;
    } else {
      reader->position += 1;
    }
    reader->bits = (reader->bits << 8) | byte;
    reader->count += 8;
  }
}

// The next `n` bits (1 to 16) as a number; -1 when the data ends first.
int32_t TakeBits(BitReader* reader, int n) {
  if (reader->count < n) LoadBits(reader);
  if (reader->count < n) return -1;
  reader->count -= n;
  return static_cast<int32_t>((reader->bits >> reader->count) & ((uint64_t{1} << n) - 1));
}

// The next symbol of `table`; -1 when the data ends first or holds no code.
int DecodeSymbol(BitReader* reader, const DcTable& table) {
  if (reader->count < 16) LoadBits(reader);
  if (reader->count >= kLookahead) {
    const uint16_t entry =
        table.fast[(reader->bits >> (reader->count - kLookahead)) & ((1u << kLookahead) - 1)];
    if (entry != 0) {
      reader->count -= entry >> 8;
      return entry & 0xFF;
    }
  }
  for (int length = 1; length <= 16 && length <= reader->count; ++length) {
    const int32_t code =
        static_cast<int32_t>((reader->bits >> (reader->count - length)) & ((uint64_t{1} << length) - 1));
    if (code <= table.maxCode[length]) {
      reader->count -= length;
      return table.values[table.valueIndex[length] + code - table.minCode[length]];
    }
  }
  return -1;
}

// True when the data of an interval or a scan ended where it should: no
// whole byte is left before the marker that follows it.
bool EndedAtMarker(BitReader* reader) {
  LoadBits(reader);
  return reader->atMarker && reader->count < 8;
}

struct Component {
  int id = 0;
  int h = 1, v = 1;
  int quantTable = 0;
  int quant = 0;       // the DC quantizer, taken at the component's first scan
  int dcBit = -1;      // the lowest DC bit decoded so far; -1 before its first DC scan
  int blocksWide = 0;  // its blocks, whole MCUs
  int blocksHigh = 0;
  int scanBlocksWide = 0;  // its blocks in a scan of it alone
  int scanBlocksHigh = 0;
  std::unique_ptr<int16_t[]> dc;
};

struct DcDecoder {
  const unsigned char* data;
  size_t size;
  int quant[kTableCount];  // each table's DC quantizer
  bool quantDefined[kTableCount];
  DcTable tables[kTableCount];
  unsigned restartInterval;
  bool frameSeen;
  int width, height;  // of the picture
  int componentCount;
  int maxH, maxV;
  int mcusWide, mcusHigh;
  Component components[kMostComponents];
};

int Read16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

bool ReadQuantTables(DcDecoder* d, const unsigned char* p, size_t length) {
  while (length > 0) {
    const int precision = p[0] >> 4;
    const int index = p[0] & 0x0F;
    const size_t tableBytes = precision ? 128 : 64;
    if (index >= kTableCount || length < 1 + tableBytes) return false;
    d->quant[index] = precision ? Read16(p + 1) : p[1];
    d->quantDefined[index] = true;
    p += 1 + tableBytes;
    length -= 1 + tableBytes;
  }
  return true;
}

bool ReadHuffmanTables(DcDecoder* d, const unsigned char* p, size_t length) {
  while (length > 0) {
    if (length < 17) return false;
    const int index = p[0];
    int total = 0;
    for (int i = 1; i <= 16; ++i) total += p[i];
    if (total > 256 || length < 17 + static_cast<size_t>(total)) return false;
    if (index < kTableCount) {
      BuildTable(p + 1, p + 17, total, &d->tables[index]);
    } else if (index < 0x10 || index >= 0x10 + kTableCount) {
      return false;  // neither a DC nor an AC table
    }
    p += 17 + total;
    length -= 17 + static_cast<size_t>(total);
  }
  return true;
}

int64_t RoundUp(int64_t value, int64_t by) { return (value + by - 1) / by; }

bool ReadFrame(DcDecoder* d, const unsigned char* p, size_t length) {
  if (d->frameSeen || length < 6) return false;
  d->frameSeen = true;
  const int precision = p[0];
  d->height = Read16(p + 1);
  d->width = Read16(p + 3);
  d->componentCount = p[5];
  if (precision != 8 || d->height < 1 || d->width < 1 || d->componentCount < 1 ||
      d->componentCount > kMostComponents || length != 6 + 3 * static_cast<size_t>(d->componentCount))
    return false;
  d->maxH = d->maxV = 1;
  for (int c = 0; c < d->componentCount; ++c) {
    Component& component = d->components[c];
    component.id = p[6 + 3 * c];
    component.h = p[7 + 3 * c] >> 4;
    component.v = p[7 + 3 * c] & 0x0F;
    component.quantTable = p[8 + 3 * c];
    if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 ||
        component.quantTable >= kTableCount)
      return false;
    for (int other = 0; other < c; ++other)
      if (d->components[other].id == component.id) return false;
    if (component.h > d->maxH) d->maxH = component.h;
    if (component.v > d->maxV) d->maxV = component.v;
  }
  d->mcusWide = static_cast<int>(RoundUp(d->width, 8LL * d->maxH));
  d->mcusHigh = static_cast<int>(RoundUp(d->height, 8LL * d->maxV));
  int64_t blocks = 0;
  for (int c = 0; c < d->componentCount; ++c) {
    Component& component = d->components[c];
    // Samples of a lower-sampled component are repeated over whole pixels.
    if (d->maxH % component.h != 0 || d->maxV % component.v != 0) return false;
    component.blocksWide = d->mcusWide * component.h;
    component.blocksHigh = d->mcusHigh * component.v;
    component.scanBlocksWide =
        static_cast<int>(RoundUp(static_cast<int64_t>(d->width) * component.h, 8LL * d->maxH));
    component.scanBlocksHigh =
        static_cast<int>(RoundUp(static_cast<int64_t>(d->height) * component.v, 8LL * d->maxV));
    blocks += static_cast<int64_t>(component.blocksWide) * component.blocksHigh;
  }
  if (blocks > kMostBlocks) return false;
  for (int c = 0; c < d->componentCount; ++c) {
    Component& component = d->components[c];
    const size_t count = static_cast<size_t>(component.blocksWide) * component.blocksHigh;
    component.dc.reset(new (std::nothrow) int16_t[count]);
    if (!component.dc) return false;
    std::memset(component.dc.get(), 0, count * sizeof(int16_t));
  }
  return true;
}

// One scan as its header gives it.
struct ScanHeader {
  int count;
  int component[kMostComponents];  // indexes into the frame's components
  int table[kMostComponents];      // their DC tables
  int ss, se, ah, al;
};

bool ReadScanHeader(const DcDecoder& d, const unsigned char* p, size_t length, ScanHeader* scan) {
  if (!d.frameSeen || length < 1) return false;
  scan->count = p[0];
  if (scan->count < 1 || scan->count > kMostComponents || length != 4 + 2 * static_cast<size_t>(scan->count))
    return false;
  for (int i = 0; i < scan->count; ++i) {
    const int id = p[1 + 2 * i];
    scan->component[i] = -1;
    for (int c = 0; c < d.componentCount; ++c)
      if (d.components[c].id == id) scan->component[i] = c;
    if (scan->component[i] < 0) return false;
    for (int other = 0; other < i; ++other)
      if (scan->component[other] == scan->component[i]) return false;
    scan->table[i] = p[2 + 2 * i] >> 4;
  }
  const unsigned char* tail = p + 1 + 2 * scan->count;
  scan->ss = tail[0];
  scan->se = tail[1];
  scan->ah = tail[2] >> 4;
  scan->al = tail[2] & 0x0F;
  // The checks libjpeg makes of a progressive scan, whose failure is an
  // error there; the order of the DC bits, which it warns of.
  if (scan->ss == 0) {
    if (scan->se != 0) return false;
  } else {
    if (scan->se < scan->ss || scan->se > 63 || scan->count != 1) return false;
  }
  if (scan->ah != 0 && scan->al != scan->ah - 1) return false;
  if (scan->al > 13) return false;
  return true;
}

// The sample libjpeg's 1x1 inverse DCT gives (jpeg_idct_1x1 in jidctred.c):
// the dequantized DC descaled by 3 bits and looked up in the table that
// clamps the level-shifted result, masked to 10 bits as the library masks
// it.
unsigned char DcSample(int16_t coefficient, int quant) {
  int value = static_cast<int>(coefficient) * quant;
  value = (value + 4) >> 3;
  const int index = value & 1023;
  if (index < 128) return static_cast<unsigned char>(index + 128);
  if (index < 512) return 255;
  if (index < 896) return 0;
  return static_cast<unsigned char>(index - 896);
}

// Where the decoding of a scan stands: its bits and each component's DC
// predictor.
struct ScanState {
  BitReader reader;
  int32_t predictor[kMostComponents];
};

// Decodes the DC of one block: its first bits, or one refinement bit.
bool DecodeBlock(ScanState* state, const DcDecoder& d, const ScanHeader& scan, int slot,
                 int16_t* coefficient) {
  if (scan.ah == 0) {
    const int category = DecodeSymbol(&state->reader, d.tables[scan.table[slot]]);
    if (category < 0) return false;
    int32_t difference = 0;
    if (category > 0) {
      const int32_t bits = TakeBits(&state->reader, category);
      if (bits < 0) return false;
      difference = bits < (int32_t{1} << (category - 1)) ? bits - (int32_t{1} << category) + 1 : bits;
    }
    const int32_t value = state->predictor[slot] + difference;
    // A DC value beyond what 16 bits hold after its shift is no picture's.
    const int32_t shifted = value * (int32_t{1} << scan.al);
    if (value > 32767 || value < -32768 || shifted > 32767 || shifted < -32768) return false;
    state->predictor[slot] = value;
    *coefficient = static_cast<int16_t>(shifted);
    return true;
  }
  const int32_t bit = TakeBits(&state->reader, 1);
  if (bit < 0) return false;
  if (bit) *coefficient = static_cast<int16_t>(*coefficient | (1 << scan.al));
  return true;
}

// Decodes the entropy-coded data of a DC scan from d->data[*position]; on
// success *position is at the marker that follows it.
bool DecodeDcScan(DcDecoder* d, const ScanHeader& scan, size_t* position) {
  int blocksInMcu = 0;
  for (int i = 0; i < scan.count; ++i) {
    Component& component = d->components[scan.component[i]];
    if (scan.ah == 0) {
      if (component.dcBit >= 0) return false;
      if (scan.table[i] >= kTableCount || !d->tables[scan.table[i]].usable) return false;
      // libjpeg takes a component's quantization table at its first scan,
      // and holds its values in 16 bits for the inverse DCT.
      if (!d->quantDefined[component.quantTable]) return false;
      component.quant = static_cast<int16_t>(d->quant[component.quantTable]);
    } else if (component.dcBit != scan.ah) {
      return false;
    }
    component.dcBit = scan.al;
    blocksInMcu += component.h * component.v;
  }
  if (scan.count > 1 && blocksInMcu > kMostBlocksInMcu) return false;

  ScanState state{};
  StartBits(&state.reader, d->data, d->size, *position);
  const Component& only = d->components[scan.component[0]];
  const int64_t mcus = scan.count == 1
                           ? static_cast<int64_t>(only.scanBlocksWide) * only.scanBlocksHigh
                           : static_cast<int64_t>(d->mcusWide) * d->mcusHigh;
  const int mcusInRow = scan.count == 1 ? only.scanBlocksWide : d->mcusWide;
  int nextRestart = 0;
  for (int64_t mcu = 0; mcu < mcus; ++mcu) {
    if (d->restartInterval > 0 && mcu > 0 && mcu % d->restartInterval == 0) {
      BitReader& reader = state.reader;
      if (!EndedAtMarker(&reader) || reader.position + 1 >= reader.size ||
          reader.data[reader.position + 1] != 0xD0 + nextRestart)
        return false;
      StartBits(&reader, d->data, d->size, reader.position + 2);
      nextRestart = (nextRestart + 1) & 7;
      for (int32_t& predictor : state.predictor) predictor = 0;
    }
    const int mcuX = static_cast<int>(mcu % mcusInRow);
    const int mcuY = static_cast<int>(mcu / mcusInRow);
    if (scan.count == 1) {
      int16_t* coefficient = only.dc.get() + static_cast<size_t>(mcuY) * only.blocksWide + mcuX;
      if (!DecodeBlock(&state, *d, scan, 0, coefficient)) return false;
      continue;
    }
    for (int i = 0; i < scan.count; ++i) {
      const Component& component = d->components[scan.component[i]];
      for (int y = 0; y < component.v; ++y) {
        int16_t* row = component.dc.get() +
                       (static_cast<size_t>(mcuY) * component.v + y) * component.blocksWide +
                       static_cast<size_t>(mcuX) * component.h;
        for (int x = 0; x < component.h; ++x)
          if (!DecodeBlock(&state, *d, scan, i, row + x)) return false;
      }
    }
  }
  if (!EndedAtMarker(&state.reader)) return false;
  *position = state.reader.position;
  return true;
}

// Moves *position past the entropy-coded data of a scan that is not
// decoded, to the marker that follows it.
bool SkipScanData(const DcDecoder& d, size_t* position) {
  size_t at = *position;
  while (at < d.size) {
    const void* found = std::memchr(d.data + at, 0xFF, d.size - at);
    if (!found) return false;
    at = static_cast<size_t>(static_cast<const unsigned char*>(found) - d.data);
    if (at + 1 >= d.size) return false;
    const unsigned char next = d.data[at + 1];
    if (next == 0 || (next >= 0xD0 && next <= 0xD7)) {
      at += 2;
    } else if (next == 0xFF) {
      at += 1;
    } else {
      *position = at;
      return true;
    }
  }
  return false;
}

// Reads the stream's markers and decodes its DC scans; true when the stream
// reached its EOI in order with every component's DC complete.
bool DecodeStream(DcDecoder* d) {
  if (d->size < 4 || d->data[0] != 0xFF || d->data[1] != 0xD8) return false;
  size_t position = 2;
  for (;;) {
    if (position + 1 >= d->size || d->data[position] != 0xFF) return false;
    while (position + 1 < d->size && d->data[position + 1] == 0xFF) ++position;
    if (position + 1 >= d->size) return false;
    const unsigned char marker = d->data[position + 1];
    position += 2;
    if (marker == 0xD9) break;                                  // EOI
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // RSTn, TEM
    if (position + 2 > d->size) return false;
    const size_t length = static_cast<size_t>(Read16(d->data + position));
    if (length < 2 || position + length > d->size) return false;
    const unsigned char* body = d->data + position + 2;
    const size_t bodyLength = length - 2;
    position += length;
    if (marker == 0xDB) {
      if (!ReadQuantTables(d, body, bodyLength)) return false;
    } else if (marker == 0xC4) {
      if (!ReadHuffmanTables(d, body, bodyLength)) return false;
    } else if (marker == 0xC2) {
      if (!ReadFrame(d, body, bodyLength)) return false;
    } else if (marker == 0xDD) {
      if (bodyLength != 2) return false;
      d->restartInterval = static_cast<unsigned>(Read16(body));
    } else if (marker == 0xDA) {
      ScanHeader scan{};
      if (!ReadScanHeader(*d, body, bodyLength, &scan)) return false;
      if (scan.ss == 0) {
        if (!DecodeDcScan(d, scan, &position)) return false;
      } else {
        // An AC scan of a component whose DC has not come is out of order.
        if (d->components[scan.component[0]].dcBit < 0) return false;
        if (!SkipScanData(*d, &position)) return false;
      }
    } else if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) {
      return false;  // another frame type, arithmetic coding, DNL, or no marker of a picture
    }
  }
  if (!d->frameSeen) return false;
  for (int c = 0; c < d->componentCount; ++c)
    if (d->components[c].dcBit != 0) return false;
  return true;
}

int32_t Fix(double x) { return static_cast<int32_t>(x * 65536.0 + 0.5); }

// libjpeg's YCbCr-to-RGB tables (build_ycc_rgb_table in jdcolor.c).
struct YccTables {
  int redFromCr[256], blueFromCb[256];
  int32_t greenFromCr[256], greenFromCb[256];
};

const YccTables& Ycc() {
  static const YccTables tables = [] {
    YccTables t{};
    for (int i = 0; i < 256; ++i) {
      const int32_t x = i - 128;
      t.redFromCr[i] = static_cast<int>((Fix(1.40200) * x + (int32_t{1} << 15)) >> 16);
      t.blueFromCb[i] = static_cast<int>((Fix(1.77200) * x + (int32_t{1} << 15)) >> 16);
      t.greenFromCr[i] = -Fix(0.71414) * x;
      t.greenFromCb[i] = -Fix(0.34414) * x + (int32_t{1} << 15);
    }
    return t;
  }();
  return tables;
}

unsigned char Clamp(int value) {
  return static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace

bool DecodeDcImage(const unsigned char* data, size_t size, DcColour colour, int width, int height,
                   unsigned char* rgb) {
  if (!data || !rgb || width < 1 || height < 1) return false;
  DcDecoder d{};
  d.data = data;
  d.size = size;
  if (!DecodeStream(&d)) return false;
  const int expectedComponents = colour == DcColour::kGray ? 1 : 3;
  if (d.componentCount != expectedComponents || RoundUp(d.width, 8) != width ||
      RoundUp(d.height, 8) != height)
    return false;

  // Each component's samples, a block a sample, then each pixel from the
  // sample of the block that covers it.
  std::unique_ptr<unsigned char[]> samples[kMostComponents];
  for (int c = 0; c < d.componentCount; ++c) {
    const Component& component = d.components[c];
    const size_t count = static_cast<size_t>(component.blocksWide) * component.blocksHigh;
    samples[c].reset(new (std::nothrow) unsigned char[count]);
    if (!samples[c]) return false;
    for (size_t i = 0; i < count; ++i) samples[c][i] = DcSample(component.dc[i], component.quant);
  }
  // A lower-sampled component's samples repeated along each row: a row of
  // as many as the picture's.
  std::unique_ptr<unsigned char[]> spread(new (std::nothrow) unsigned char[static_cast<size_t>(width) *
                                                                          kMostComponents]);
  if (!spread) return false;
  const YccTables& ycc = Ycc();
  for (int y = 0; y < height; ++y) {
    const unsigned char* rows[kMostComponents];
    for (int c = 0; c < d.componentCount; ++c) {
      const Component& component = d.components[c];
      const int blockY = y * component.v / d.maxV;
      rows[c] = samples[c].get() + static_cast<size_t>(blockY) * component.blocksWide;
      const int repeat = d.maxH / component.h;
      if (repeat == 1) continue;
      unsigned char* row = spread.get() + static_cast<size_t>(c) * width;
      for (int x = 0; x < width; ++x) row[x] = rows[c][x / repeat];
      rows[c] = row;
    }
    unsigned char* out = rgb + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x, out += 3) {
      if (colour == DcColour::kGray) {
        out[0] = out[1] = out[2] = rows[0][x];
        continue;
      }
      const int first = rows[0][x];
      const int second = rows[1][x];
      const int third = rows[2][x];
      if (colour == DcColour::kRgb) {
        out[0] = static_cast<unsigned char>(first);
        out[1] = static_cast<unsigned char>(second);
        out[2] = static_cast<unsigned char>(third);
        continue;
      }
      out[0] = Clamp(first + ycc.redFromCr[third]);
      out[1] = Clamp(first + static_cast<int>((ycc.greenFromCb[second] + ycc.greenFromCr[third]) >> 16));
      out[2] = Clamp(first + ycc.blueFromCb[second]);
    }
  }
  return true;
}
