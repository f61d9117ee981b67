// Fuzz target: the readers of codec headers (imaging/codec_headers.h) on
// arbitrary bytes, read from a buffer of exactly their size (so a read past
// the end is caught), held to their contract: the result is 0, 1 or 2; on
// 0 both sides are at least 1 (an AV1 side at most 2^16, an HEVC side at
// most 2^32 - 1); otherwise the size is left as it was.  The first byte
// says which reader has the rest: even, the hvcC reader; odd, the av1C
// reader.  The rest is also read as one HEVC SPS NAL unit and one AV1
// sequence header payload.  fuzz_heif_boxes reaches these readers only
// through well-formed boxes; here every byte is open to the fuzzer.
// Seeds: `formatgen --seeds codec_headers`, made at build time: the hvcC
// boxes of HEIC pictures, and the av1C boxes of AVIF pictures with their
// coded data as configOBUs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_workdir.h"
#include "imaging/codec_headers.h"

namespace {

void Check(int result, const CodedSize& size, uint64_t mostSide) {
  FUZZ_CHECK(result == 0 || result == 1 || result == 2);
  if (result == 0) {
    FUZZ_CHECK(size.width >= 1 && size.height >= 1);
    FUZZ_CHECK(size.width <= mostSide && size.height <= mostSide);
  } else {
    FUZZ_CHECK(size.width == 3 && size.height == 5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool hevc = (data[0] & 1) == 0;
  // The rest in a buffer of its own exact size.
  const std::vector<unsigned char> rest(data + 1, data + size);
  const unsigned char* bytes = rest.empty() ? nullptr : rest.data();
  constexpr uint64_t kHevcSide = 0xFFFFFFFFu, kAv1Side = 65536;

  CodedSize box{3, 5};
  const int boxResult = hevc ? CodedSizeOfHvcc(bytes, rest.size(), &box) : CodedSizeOfAv1c(bytes, rest.size(), &box);
  Check(boxResult, box, hevc ? kHevcSide : kAv1Side);

  CodedSize sps{3, 5};
  const int spsResult = CodedSizeOfHevcSps(bytes, rest.size(), &sps);
  FUZZ_CHECK(spsResult != 2);
  Check(spsResult, sps, kHevcSide);

  CodedSize header{3, 5};
  const int headerResult = CodedSizeOfAv1SequenceHeader(bytes, rest.size(), &header);
  FUZZ_CHECK(headerResult != 2);
  Check(headerResult, header, kAv1Side);
  return 0;
}
