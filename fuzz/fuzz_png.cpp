// Fuzz target: the PNG reader (imaging/picture_png.cpp) on arbitrary
// bytes, named in.png: its size read and its decode, of the input and of
// its first half, held to the promises of fuzz/picture_checks.h.  Seeds:
// every layout libpng turns into RGB (grey of 2 to 16 bits, palette with
// tRNS, alpha, 16 bits, interlacing), an eXIf orientation with an ICC
// profile, and an animated PNG, made by `formatgen --seeds png` at build
// time.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_workdir.h"
#include "fuzz/picture_checks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScope scope;
  CheckPictureDecoding("in.png", data, size, 0);
  return 0;
}
