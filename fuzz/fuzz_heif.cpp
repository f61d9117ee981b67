// Fuzz target: the HEIF and AVIF reader (imaging/picture_heif.cpp) on
// arbitrary bytes, named in.avif when they show AVIF brands and in.heic
// otherwise: its size read and its decode, whole (box 0) and with a box of
// 8 pixels (so an embedded thumbnail of 16 or more is taken), of the input
// and of its first half, held to the promises of fuzz/picture_checks.h.
// Seeds: HEIC pictures plain, turned by irot and with a thumbnail, AVIF
// pictures plain and with alpha and an ICC profile, made by
// `formatgen --seeds heif` at build time.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_workdir.h"
#include "fuzz/picture_checks.h"
#include "imaging/picture_formats.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScope scope;
  const bool avif = PictureFormatOfBytes(data, size) == PictureFormat::kAvif;
  CheckPictureDecoding(avif ? "in.avif" : "in.heic", data, size, 8);
  return 0;
}
