#include "imaging/codec_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Bits written most significant first, as the codecs read them.
struct BitWriter {
  Bytes bytes;
  int used = 8;  // bits of the last byte written
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      // Bits above the value's 64 are zeros (a run of 88 zero bits is one Put).
      if (i < 64 && ((value >> i) & 1)) bytes.back() |= static_cast<unsigned char>(0x80 >> used);
      ++used;
    }
  }
  // ue(v).
  void Golomb(uint64_t value) {
    const uint64_t v = value + 1;
    int bits = 0;
    while ((v >> bits) > 1) ++bits;
    Put(0, bits);
    Put(v, bits + 1);
  }
  // The stop bit and zeros to the byte's end.
  Bytes Finish() {
    Put(1, 1);
    used = 8;
    return bytes;
  }
};

// An HEVC SPS NAL unit (header first) with emulation prevention, stating
// width x height, with `subLayers` sub-layers whose profiles and levels
// are present, and chroma_format_idc `chroma`.  The profile fields are all
// zero, so the payload has runs of zeros that must be escaped.
Bytes HevcSps(uint64_t width, uint64_t height, int subLayers = 0, int chroma = 1) {
  BitWriter w;
  w.Put(0, 4);
  w.Put(static_cast<uint64_t>(subLayers), 3);
  w.Put(1, 1);
  w.Put(0, 88);  // general profile
  w.Put(93, 8);  // general_level_idc
  for (int i = 0; i < subLayers; ++i) w.Put(3, 2);
  if (subLayers > 0)
    for (int i = subLayers; i < 8; ++i) w.Put(0, 2);
  for (int i = 0; i < subLayers; ++i) {
    w.Put(0, 88);
    w.Put(90, 8);
  }
  w.Golomb(0);  // sps_id
  w.Golomb(static_cast<uint64_t>(chroma));
  if (chroma == 3) w.Put(0, 1);
  w.Golomb(width);
  w.Golomb(height);
  w.Golomb(0);  // what follows: conformance_window_flag and more, not read
  const Bytes rbsp = w.Finish();
  Bytes nal = {0x42, 0x01};  // type 33
  int zeros = 0;
  for (unsigned char byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// An hvcC box's content holding one array for each NAL unit given.
Bytes Hvcc(const std::vector<Bytes>& nals) {
  Bytes box(22, 0);
  box[0] = 1;
  box[21] = 0x03;
  box.push_back(static_cast<unsigned char>(nals.size()));
  for (const Bytes& nal : nals) {
    box.push_back(static_cast<unsigned char>((nal.size() >= 1 ? nal[0] >> 1 : 0) & 0x3F));
    box.push_back(0);
    box.push_back(1);
    box.push_back(static_cast<unsigned char>(nal.size() >> 8));
    box.push_back(static_cast<unsigned char>(nal.size()));
    box.insert(box.end(), nal.begin(), nal.end());
  }
  return box;
}

const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};

// An AV1 sequence header OBU's payload.  `full`: the long form with timing
// and decoder model info and two operating points, one with a level above
// 7 and a decoder model and an initial delay.
Bytes Av1SequenceHeader(uint64_t width, uint64_t height, bool full) {
  BitWriter w;
  w.Put(0, 3);
  w.Put(full ? 0 : 1, 1);  // still_picture
  w.Put(full ? 0 : 1, 1);  // reduced_still_picture_header
  if (!full) {
    w.Put(12, 5);
  } else {
    w.Put(1, 1);  // timing_info_present
    w.Put(1001, 32);
    w.Put(60000, 32);
    w.Put(1, 1);  // equal_picture_interval
    w.Put(0, 4);  // uvlc: 4 zeros, then 1 and 4 bits
    w.Put(0x15, 5);
    w.Put(1, 1);   // decoder_model_info_present
    w.Put(9, 5);   // buffer_delay_length_minus_1: 10 bits
    w.Put(7, 32);
    w.Put(3, 5);
    w.Put(4, 5);
    w.Put(1, 1);   // initial_display_delay_present
    w.Put(1, 5);   // two operating points
    w.Put(0x105, 12);
    w.Put(9, 5);   // level above 7: a tier bit
    w.Put(1, 1);
    w.Put(1, 1);   // decoder model for this point: two delays and a flag
    w.Put(0x2AA, 10);
    w.Put(0x155, 10);
    w.Put(0, 1);
    w.Put(1, 1);   // an initial delay
    w.Put(5, 4);
    w.Put(0x001, 12);
    w.Put(4, 5);
    w.Put(0, 1);
    w.Put(0, 1);
  }
  int bits = 1;
  while (((width - 1) >> bits) != 0 || ((height - 1) >> bits) != 0) ++bits;
  w.Put(static_cast<uint64_t>(bits - 1), 4);
  w.Put(static_cast<uint64_t>(bits - 1), 4);
  w.Put(width - 1, bits);
  w.Put(height - 1, bits);
  w.Put(0, 12);  // what follows, not read
  return w.Finish();
}

// An OBU of `type` with a size field (and an extension byte when asked).
Bytes Obu(unsigned type, const Bytes& payload, bool extension = false) {
  Bytes obu = {static_cast<unsigned char>(type << 3 | (extension ? 0x04 : 0) | 0x02)};
  if (extension) obu.push_back(0);
  uint64_t size = payload.size();
  do {
    const unsigned char byte = static_cast<unsigned char>(size & 0x7F);
    size >>= 7;
    obu.push_back(size ? byte | 0x80 : byte);
  } while (size);
  obu.insert(obu.end(), payload.begin(), payload.end());
  return obu;
}

Bytes Av1c(const Bytes& obus) {
  Bytes box = {0x81, 0x00, 0x0C, 0x00};
  box.insert(box.end(), obus.begin(), obus.end());
  return box;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

Bytes Cut(Bytes bytes, size_t less) {
  bytes.resize(bytes.size() > less ? bytes.size() - less : 0);
  return bytes;
}

TEST(CodecHeadersTest, ReadsTheCodedSizeOfConfigurations) {
  const Bytes bigSps = HevcSps(8000, 8000);
  // A sequence header OBU without its size field runs to the box's end.
  Bytes unsized = {1 << 3};
  const Bytes header = Av1SequenceHeader(1920, 1080, false);
  unsized.insert(unsized.end(), header.begin(), header.end());
  struct {
    const char* name;
    bool hevc;
    Bytes box;
    int result;
    uint64_t width, height;
  } cases[] = {
      {"hvcC, photo", true, Hvcc({kVps, HevcSps(4032, 3024)}), 0, 4032, 3024},
      {"hvcC, one pixel", true, Hvcc({HevcSps(1, 1)}), 0, 1, 1},
      {"hvcC, sub-layers", true, Hvcc({HevcSps(8000, 8000, 2)}), 0, 8000, 8000},
      {"hvcC, seven sub-layers", true, Hvcc({HevcSps(640, 480, 7)}), 0, 640, 480},
      {"hvcC, 4:4:4 planes", true, Hvcc({HevcSps(512, 256, 0, 3)}), 0, 512, 256},
      {"hvcC, two SPS: the larger", true, Hvcc({HevcSps(64, 64), bigSps, HevcSps(128, 64)}), 0, 8000, 8000},
      {"hvcC, no SPS", true, Hvcc({kVps}), 2, 0, 0},
      {"hvcC, no arrays", true, Hvcc({}), 2, 0, 0},
      {"hvcC, an SPS cut short", true, Hvcc({Cut(bigSps, 8)}), 1, 0, 0},
      {"hvcC, a readable SPS and one cut short", true, Hvcc({HevcSps(64, 64), Cut(bigSps, 8)}), 1, 0, 0},
      {"hvcC, a side of 0", true, Hvcc({HevcSps(0, 64)}), 1, 0, 0},
      {"hvcC, cut in a NAL unit", true, Cut(Hvcc({bigSps}), 3), 1, 0, 0},
      {"hvcC, cut in its fixed fields", true, Bytes(20, 1), 1, 0, 0},
      {"av1C, no configOBUs", false, Av1c({}), 2, 0, 0},
      {"av1C, reduced still header", false, Av1c(Obu(1, Av1SequenceHeader(8000, 8000, false))), 0, 8000, 8000},
      {"av1C, full header", false, Av1c(Obu(1, Av1SequenceHeader(640, 480, true))), 0, 640, 480},
      {"av1C, odd sides", false, Av1c(Obu(1, Av1SequenceHeader(65536, 3, false))), 0, 65536, 3},
      {"av1C, after padding with an extension", false,
       Av1c(Cat(Obu(15, Bytes(5, 0), true), Obu(1, Av1SequenceHeader(300, 200, false)))), 0, 300, 200},
      {"av1C, an OBU without size", false, Av1c(unsized), 0, 1920, 1080},
      {"av1C, metadata only", false, Av1c(Obu(5, Bytes(7, 1))), 2, 0, 0},
      {"av1C, an OBU running past the end", false, Cut(Av1c(Obu(1, Av1SequenceHeader(64, 64, true))), 2), 1, 0, 0},
      {"av1C, a header cut before its size", false, Av1c(Obu(1, Bytes(3, 0))), 1, 0, 0},
      {"av1C, cut in its fixed fields", false, Bytes(3, 0x81), 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied to a buffer of exactly its size, so a read past it is seen
    // by the sanitizers.
    std::vector<unsigned char> exact(c.box);
    CodedSize size;
    size.width = size.height = 7;
    const int result = c.hevc ? CodedSizeOfHvcc(exact.data(), exact.size(), &size)
                              : CodedSizeOfAv1c(exact.data(), exact.size(), &size);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(size.width, c.result == 0 ? c.width : 7u);
    EXPECT_EQ(size.height, c.result == 0 ? c.height : 7u);
    // Every shorter prefix is read without harm, and never gives a size
    // that the whole box does not state.
    for (size_t length = 0; length < exact.size(); ++length) {
      Bytes prefix(exact.begin(), exact.begin() + static_cast<long>(length));
      CodedSize part;
      const int partResult = c.hevc ? CodedSizeOfHvcc(prefix.data(), prefix.size(), &part)
                                    : CodedSizeOfAv1c(prefix.data(), prefix.size(), &part);
      if (partResult == 0 && c.result == 0) {
        EXPECT_LE(part.width * part.height, c.width * c.height);
      }
    }
  }
}

TEST(CodecHeadersTest, RemovesEmulationPreventionBytes) {
  // The SPS's zero profile fields are escaped: read as they stand, the
  // size would come out wrong or not at all.
  const Bytes sps = HevcSps(4000, 3000);
  size_t escapes = 0;
  for (size_t i = 2; i + 1 < sps.size(); ++i)
    if (sps[i - 2] == 0 && sps[i - 1] == 0 && sps[i] == 3) ++escapes;
  EXPECT_GT(escapes, 0u);
  CodedSize size;
  ASSERT_EQ(CodedSizeOfHevcSps(sps.data(), sps.size(), &size), 0);
  EXPECT_EQ(size.width, 4000u);
  EXPECT_EQ(size.height, 3000u);
  // Not an SPS: a VPS.
  EXPECT_EQ(CodedSizeOfHevcSps(kVps.data(), kVps.size(), &size), 1);
  EXPECT_EQ(CodedSizeOfHevcSps(nullptr, 0, &size), 1);
}

}  // namespace
