// Fuzz target: the WebP reader (imaging/picture_webp.cpp) on arbitrary
// bytes, named in.webp: its size read (the canvas and the EXIF orientation
// found by walking the chunks) and its decode (the first frame on its
// canvas), of the input and of its first half, held to the promises of
// fuzz/picture_checks.h.  Seeds: lossy and lossless pictures with and
// without alpha, EXIF orientations with and without the "Exif" identifier,
// an ICC profile, and an animation whose first frame does not cover its
// canvas, made by `formatgen --seeds webp` at build time.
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
  CheckPictureDecoding("in.webp", data, size, 0);
  return 0;
}
