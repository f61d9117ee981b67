// Fuzz target: the reader of HEIF boxes (imaging/heif_boxes.h) on
// arbitrary bytes, read from a buffer of exactly their size (so a read past
// the end is caught) and through a stream over the same bytes (fmemopen),
// held to its contract: the result is 0 or 1; on 1 nothing but a problem
// is given; on 0 every image is a grid or an overlay, and readable exactly
// when it has no problem, every coded image is HEVC or AV1 with a size of
// at least one pixel a side exactly when it is sized, every reference a
// 'dimg' or 'auxl' one; the stream's position is put back; and both
// readings give the same.  fuzz_heif reaches this reader only with files
// libheif has accepted; here every box is open to the fuzzer.
// Seeds: the HEIC and AVIF pictures of `formatgen --seeds heif` (the small
// HEIC pictures are grids of one tile), made at build time, and the
// fuzzer's forged grid file of fuzz/corpus/heif/.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_workdir.h"
#include "imaging/heif_boxes.h"

namespace {

void CheckContract(int result, const HeifDerivedImages& found) {
  FUZZ_CHECK(result == 0 || result == 1);
  if (result == 1) {
    FUZZ_CHECK(found.problem[0] != '\0');
    FUZZ_CHECK(found.primaryId == 0);
    FUZZ_CHECK(found.images.empty() && found.coded.empty() && found.references.empty());
    return;
  }
  FUZZ_CHECK(found.problem[0] == '\0');
  for (const HeifDerivedImage& image : found.images) {
    FUZZ_CHECK(image.type == kHeifGridType || image.type == kHeifOverlayType);
    FUZZ_CHECK(image.readable == (image.problem[0] == '\0'));
  }
  for (const HeifCodedImage& image : found.coded) {
    FUZZ_CHECK(image.type == kHeifHevcType || image.type == kHeifAv1Type);
    if (image.sized) FUZZ_CHECK(image.width >= 1 && image.height >= 1);
    if (!image.sized) FUZZ_CHECK(image.width == 0 && image.height == 0);
  }
  for (const HeifReference& reference : found.references)
    FUZZ_CHECK(reference.type == kHeifDerivedReference || reference.type == kHeifAuxiliaryReference);
}

bool Same(const HeifDerivedImage& a, const HeifDerivedImage& b) {
  return a.itemId == b.itemId && a.type == b.type && a.readable == b.readable &&
         std::strcmp(a.problem, b.problem) == 0 && (!a.readable || (a.width == b.width && a.height == b.height));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HeifDerivedImages fromMemory;
  const int result = ReadHeifDerivedImages(data, size, &fromMemory);
  CheckContract(result, fromMemory);
  if (size == 0) return 0;

  std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  FUZZ_CHECK(stream != nullptr);
  const long position = static_cast<long>(size / 3);
  FUZZ_CHECK(std::fseek(stream, position, SEEK_SET) == 0);
  HeifDerivedImages fromStream;
  const int streamResult = ReadHeifDerivedImagesOfFile(stream, static_cast<int64_t>(size), &fromStream);
  FUZZ_CHECK(std::ftell(stream) == position);
  std::fclose(stream);
  FUZZ_CHECK(streamResult == result);
  FUZZ_CHECK(std::strcmp(fromStream.problem, fromMemory.problem) == 0);
  FUZZ_CHECK(fromStream.primaryId == fromMemory.primaryId);
  FUZZ_CHECK(fromStream.images.size() == fromMemory.images.size());
  for (size_t i = 0; i < fromMemory.images.size(); ++i) FUZZ_CHECK(Same(fromStream.images[i], fromMemory.images[i]));
  FUZZ_CHECK(fromStream.coded.size() == fromMemory.coded.size());
  for (size_t i = 0; i < fromMemory.coded.size(); ++i) {
    const HeifCodedImage &a = fromStream.coded[i], &b = fromMemory.coded[i];
    FUZZ_CHECK(a.itemId == b.itemId && a.type == b.type && a.sized == b.sized && a.width == b.width &&
               a.height == b.height);
  }
  FUZZ_CHECK(fromStream.references.size() == fromMemory.references.size());
  return 0;
}
