// The reader of codec_headers.h.
//
// The layouts, as the codec standards set them out:
//   hvcC       configurationVersion(8), 21 more bytes of profile and
//              format fields, lengthSizeMinusOne in the last; numOfArrays(8);
//              each array: completeness(1) reserved(1) NAL_unit_type(6),
//              numNalus(16), each NAL unit: nalUnitLength(16), its bytes
//   HEVC NAL   forbidden_zero(1) nal_unit_type(6) layer_id(6)
//              temporal_id_plus1(3), then the payload, in which every
//              00 00 03 has had its 03 inserted (emulation prevention)
//   SPS        vps_id u(4) max_sub_layers_minus1 u(3) temporal_nesting u(1)
//              profile_tier_level(1, max_sub_layers_minus1): 88 bits of
//              general profile, general_level_idc u(8); then, with n =
//              max_sub_layers_minus1, n x (profile_present u(1)
//              level_present u(1)), when n > 0 (8 - n) x reserved u(2), and
//              for each sub-layer 88 bits of profile when present and 8
//              of level when present; sps_id ue(v), chroma_format_idc
//              ue(v), separate_colour_plane u(1) when it is 3,
//              pic_width_in_luma_samples ue(v), pic_height_in_luma_samples
//              ue(v)
//   av1C       marker(1) version(7), seq_profile(3) seq_level_idx_0(5),
//              six flags and the chroma position(8), a byte of presentation
//              delay; then configOBUs to the end
//   OBU        forbidden(1) obu_type(4) extension_flag(1) has_size_field(1)
//              reserved(1); an extension byte when flagged; obu_size
//              leb128 when has_size_field, else the OBU runs to the end
//   sequence   seq_profile f(3) still_picture f(1) reduced_header f(1);
//   header     reduced: seq_level_idx f(5); else timing_info_present f(1)
//              [num_units_in_display_tick f(32) time_scale f(32)
//              equal_picture_interval f(1) [num_ticks uvlc()]]
//              decoder_model_info_present f(1) [buffer_delay_length_minus_1
//              f(5) num_units_in_decoding_tick f(32) two lengths f(5) f(5)],
//              initial_display_delay_present f(1), operating_points_minus_1
//              f(5), each point: idc f(12) seq_level_idx f(5) [tier f(1) when
//              the level is above 7] [decoder_model_present f(1) [two
//              delays of buffer_delay_length bits, low_delay f(1)]] when
//              the model info is present [delay_present f(1) [delay f(4)]]
//              when initial delays are; then (both forms)
//              frame_width_bits_minus_1 f(4) frame_height_bits_minus_1
//              f(4) max_frame_width_minus_1 f(n) max_frame_height_minus_1
//              f(n), n the bits stated plus one
#include "imaging/codec_headers.h"

namespace {

constexpr unsigned kSpsNalType = 33;
constexpr unsigned kSequenceHeaderObu = 1;

// Bits read from the front, most significant first.  With `unescape`, the
// byte 03 after two zero bytes is passed over (HEVC emulation prevention).
// A read past the end gives 0 and leaves the reader failed.
struct BitReader {
  const unsigned char* bytes;
  size_t length;
  bool unescape;
  size_t next = 0;         // the next byte to take
  unsigned current = 0;    // the byte being read
  int bitsLeft = 0;        // of `current`
  int zeros = 0;           // zero bytes just taken
  bool ok = true;
};

bool TakeByte(BitReader* r) {
  if (r->next >= r->length) return false;
  unsigned byte = r->bytes[r->next++];
  if (r->unescape && r->zeros >= 2 && byte == 3) {
    r->zeros = 0;
    if (r->next >= r->length) return false;
    byte = r->bytes[r->next++];
  }
  r->zeros = byte == 0 ? r->zeros + 1 : 0;
  r->current = byte;
  r->bitsLeft = 8;
  return true;
}

// The next `count` bits (0 to 32) as a number.
uint64_t Bits(BitReader* r, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (!r->ok) return 0;
    if (r->bitsLeft == 0 && !TakeByte(r)) {
      r->ok = false;
      return 0;
    }
    --r->bitsLeft;
    value = value << 1 | ((r->current >> r->bitsLeft) & 1);
  }
  return value;
}

// An Exp-Golomb number, ue(v).  More than 32 leading zeros fail the read.
uint64_t ExpGolomb(BitReader* r) {
  int zeros = 0;
  while (r->ok && Bits(r, 1) == 0) {
    if (!r->ok) return 0;
    if (++zeros > 32) {
      r->ok = false;
      return 0;
    }
  }
  if (!r->ok) return 0;
  return ((uint64_t{1} << zeros) - 1) + Bits(r, zeros);
}

// AV1's uvlc(): as ExpGolomb, but 32 or more leading zeros mean 2^32 - 1.
uint64_t Uvlc(BitReader* r) {
  int zeros = 0;
  while (r->ok && Bits(r, 1) == 0) {
    if (!r->ok) return 0;
    ++zeros;
    if (zeros > 64) {  // no stream holds this many; the read is cut short
      r->ok = false;
      return 0;
    }
  }
  if (!r->ok) return 0;
  if (zeros >= 32) return (uint64_t{1} << 32) - 1;
  return ((uint64_t{1} << zeros) - 1) + Bits(r, zeros);
}

// Keeps the larger in area of *best and `size`.
void KeepLarger(CodedSize* best, bool* found, const CodedSize& size) {
  if (!*found || size.width * size.height > best->width * best->height) *best = size;
  *found = true;
}

}  // namespace

int CodedSizeOfHevcSps(const unsigned char* nal, size_t length, CodedSize* size) {
  if (!nal || !size || length < 2) return 1;
  if (((nal[0] >> 1) & 0x3F) != kSpsNalType) return 1;
  BitReader r{nal + 2, length - 2, true};
  Bits(&r, 4);  // sps_video_parameter_set_id
  const int subLayers = static_cast<int>(Bits(&r, 3));
  Bits(&r, 1);
  // profile_tier_level: the general profile and level.
  Bits(&r, 32);
  Bits(&r, 32);
  Bits(&r, 24);
  Bits(&r, 8);
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (int i = 0; i < subLayers; ++i) {
    profilePresent[i] = Bits(&r, 1) != 0;
    levelPresent[i] = Bits(&r, 1) != 0;
  }
  if (subLayers > 0)
    for (int i = subLayers; i < 8; ++i) Bits(&r, 2);
  for (int i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) {
      Bits(&r, 32);
      Bits(&r, 32);
      Bits(&r, 24);
    }
    if (levelPresent[i]) Bits(&r, 8);
  }
  ExpGolomb(&r);  // sps_seq_parameter_set_id
  if (ExpGolomb(&r) == 3) Bits(&r, 1);  // chroma_format_idc, separate_colour_plane_flag
  const uint64_t width = ExpGolomb(&r);
  const uint64_t height = ExpGolomb(&r);
  if (!r.ok || width == 0 || height == 0) return 1;
  // ue(v) of 32 leading zeros reaches 2^33 - 2; no decoder takes a side
  // of more than 2^32 - 1, and the area of two such stays in 64 bits.
  constexpr uint64_t kMostSide = 0xFFFFFFFFu;
  size->width = width < kMostSide ? width : kMostSide;
  size->height = height < kMostSide ? height : kMostSide;
  return 0;
}

int CodedSizeOfHvcc(const unsigned char* bytes, size_t length, CodedSize* size) {
  if (!bytes || !size || length < 23) return 1;
  size_t at = 22;
  const unsigned arrays = bytes[at++];
  CodedSize best;
  bool found = false;
  for (unsigned a = 0; a < arrays; ++a) {
    if (length - at < 3) return 1;
    const unsigned count = static_cast<unsigned>(bytes[at + 1]) << 8 | bytes[at + 2];
    at += 3;
    for (unsigned n = 0; n < count; ++n) {
      if (length - at < 2) return 1;
      const size_t nalLength = static_cast<size_t>(bytes[at]) << 8 | bytes[at + 1];
      at += 2;
      if (length - at < nalLength) return 1;
      // The array's type is not trusted: each NAL unit's own header says
      // what it is, and an SPS that cannot be read leaves the size unknown.
      const bool sps = nalLength >= 2 && ((bytes[at] >> 1) & 0x3F) == kSpsNalType;
      CodedSize one;
      if (sps && CodedSizeOfHevcSps(bytes + at, nalLength, &one) != 0) return 1;
      if (sps) KeepLarger(&best, &found, one);
      at += nalLength;
    }
  }
  if (!found) return 2;
  *size = best;
  return 0;
}

int CodedSizeOfAv1SequenceHeader(const unsigned char* payload, size_t length, CodedSize* size) {
  if (!payload || !size) return 1;
  BitReader r{payload, length, false};
  Bits(&r, 3);  // seq_profile
  Bits(&r, 1);  // still_picture
  const bool reduced = Bits(&r, 1) != 0;
  if (reduced) {
    Bits(&r, 5);
  } else {
    const bool timing = Bits(&r, 1) != 0;
    bool decoderModel = false;
    int bufferDelayLength = 0;
    if (timing) {
      Bits(&r, 32);
      Bits(&r, 32);
      if (Bits(&r, 1) != 0) Uvlc(&r);
      decoderModel = Bits(&r, 1) != 0;
      if (decoderModel) {
        bufferDelayLength = static_cast<int>(Bits(&r, 5)) + 1;
        Bits(&r, 32);
        Bits(&r, 5);
        Bits(&r, 5);
      }
    }
    const bool initialDelay = Bits(&r, 1) != 0;
    const int points = static_cast<int>(Bits(&r, 5)) + 1;
    for (int i = 0; i < points && r.ok; ++i) {
      Bits(&r, 12);
      if (Bits(&r, 5) > 7) Bits(&r, 1);
      if (decoderModel && Bits(&r, 1) != 0) {
        Bits(&r, bufferDelayLength);
        Bits(&r, bufferDelayLength);
        Bits(&r, 1);
      }
      if (initialDelay && Bits(&r, 1) != 0) Bits(&r, 4);
    }
  }
  const int widthBits = static_cast<int>(Bits(&r, 4)) + 1;
  const int heightBits = static_cast<int>(Bits(&r, 4)) + 1;
  const uint64_t width = Bits(&r, widthBits) + 1;
  const uint64_t height = Bits(&r, heightBits) + 1;
  if (!r.ok) return 1;
  size->width = width;
  size->height = height;
  return 0;
}

int CodedSizeOfAv1c(const unsigned char* bytes, size_t length, CodedSize* size) {
  if (!bytes || !size || length < 4) return 1;
  size_t at = 4;
  CodedSize best;
  bool found = false;
  while (at < length) {
    const unsigned header = bytes[at++];
    const unsigned type = (header >> 3) & 0xF;
    const bool extension = (header & 0x04) != 0;
    const bool hasSize = (header & 0x02) != 0;
    if (extension) {
      if (at >= length) return 1;
      ++at;
    }
    uint64_t obuSize = length - at;
    if (hasSize) {
      // leb128: at most eight bytes, seven bits each.
      obuSize = 0;
      int i = 0;
      for (; i < 8; ++i) {
        if (at >= length) return 1;
        const unsigned byte = bytes[at++];
        obuSize |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) break;
      }
      if (i == 8) return 1;
    }
    if (obuSize > length - at) return 1;
    CodedSize one;
    if (type == kSequenceHeaderObu) {
      if (CodedSizeOfAv1SequenceHeader(bytes + at, static_cast<size_t>(obuSize), &one) != 0) return 1;
      KeepLarger(&best, &found, one);
    }
    at += static_cast<size_t>(obuSize);
  }
  if (!found) return 2;
  *size = best;
  return 0;
}
