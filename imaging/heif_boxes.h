// The few boxes of a HEIF file (HEIC or AVIF) that say how large its
// derived images are, read by the system itself.  A grid image ('grid') or
// an overlay image ('iovl') is put together on a canvas of the output size
// stated in its own data, not the size its 'ispe' property declares, and
// libheif 1.15 allocates that canvas before it looks at the tiles; it
// offers no call that hands out an item's data.  picture_heif.cpp reads the
// stated sizes here and compares them with the primary image's declared
// size before anything is decoded.
//
// The same goes for the coded images ('hvc1', 'av01'): the decoder
// allocates its frames at the size the coded stream states, whatever
// 'ispe' declares.  Their coded sizes are read here too (codec_headers.h),
// from the codec configuration associated with each and from the
// parameter sets and sequence headers in its own data, which the decoder
// reads after the configuration's.
//
// What is read: the top-level 'meta' box, and in it 'pitm' (the primary
// item), 'iinf' with its 'infe' entries (item IDs and types), 'iloc' (where
// each item's data lies), 'idat' (data kept inside the meta box), 'iref'
// (its 'dimg' and 'auxl' references) and 'iprp' with its 'ipco' (the
// properties: 'hvcC' and 'av1C' are read) and 'ipma' (which item has which).  Every
// length and offset is checked against the bytes there are; no size field
// is trusted, a 64-bit size ('largesize') and a size of 0 ("to the end of
// the enclosing box or file") are followed, and nothing outside the bytes
// given or the file's length is read.  No function here throws, prints or
// ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The largest meta box read; a file whose meta box is larger is unreadable
// here (a camera's meta box holds a few kilobytes).
constexpr uint64_t kMostHeifMetaBytes = 16 * 1024 * 1024;

// The four-character codes of the two derived image types.
constexpr uint32_t kHeifGridType = 0x67726964;     // 'grid'
constexpr uint32_t kHeifOverlayType = 0x696F766C;  // 'iovl'

// The four-character codes of the coded image types.
constexpr uint32_t kHeifHevcType = 0x68766331;  // 'hvc1'
constexpr uint32_t kHeifAv1Type = 0x61763031;   // 'av01'

// The most NAL units or OBUs of one coded image's data that are walked for
// parameter sets (a still image has a handful), and the most extents of
// one item followed.  An item with more has no known coded size.
constexpr int kMostCodedUnits = 4096;
constexpr int kMostItemExtents = 256;

// One coded image item of the file ('hvc1' or 'av01').
struct HeifCodedImage {
  uint32_t itemId = 0;
  uint32_t type = 0;  // kHeifHevcType or kHeifAv1Type
  // True when its coded size is known: every codec configuration of its
  // type associated with it ('hvcC', 'av1C') and every sequence parameter
  // set or sequence header in its data could be read, at least one was
  // found, and its data could be walked to the end.  width x height is
  // then the largest in area of them (each side at least 1).
  bool sized = false;
  uint64_t width = 0, height = 0;
};

// A 'dimg' or 'auxl' reference: item `from` is derived from item `to`
// (a grid from its tiles), or is an auxiliary image of it (its alpha).
struct HeifReference {
  uint32_t type = 0;  // kHeifDerivedReference or kHeifAuxiliaryReference
  uint32_t from = 0, to = 0;
};
constexpr uint32_t kHeifDerivedReference = 0x64696D67;    // 'dimg'
constexpr uint32_t kHeifAuxiliaryReference = 0x6175786C;  // 'auxl'

// One grid or overlay item of the file.
struct HeifDerivedImage {
  uint32_t itemId = 0;
  uint32_t type = 0;  // kHeifGridType or kHeifOverlayType
  // True when the item's data were found and hold the output size; width
  // and height are then the output size they state.
  bool readable = false;
  uint32_t width = 0, height = 0;
  // When not readable, why, in a few words ("construction method 2 (item
  // references)", "extent beyond the file"); a static text.
  const char* problem = "";
};

// What ReadHeifDerivedImages found.
struct HeifDerivedImages {
  // The item 'pitm' names; 0 when the file has none or it cannot be read.
  uint32_t primaryId = 0;
  // Every item whose 'infe' entry (version 2 or later) gives the type
  // 'grid' or 'iovl', in the order of the entries.
  std::vector<HeifDerivedImage> images;
  // Every coded image item, in the order of the 'infe' entries; a file
  // whose 'iprp' or 'iref' box cannot be read has them all without a
  // known size.
  std::vector<HeifCodedImage> coded;
  // Every 'dimg' and 'auxl' reference of the 'iref' box, in order (none
  // when it cannot be read).
  std::vector<HeifReference> references;
  // When the return code is 1, why, in a few words ("no meta box", "iinf
  // box cut short"); a static text.  Empty otherwise.
  const char* problem = "";
};

// Reads the derived images of a HEIF file held whole in bytes[0 .. length).
// On success returns 0 and fills *found: every grid and overlay item, each
// readable or not (an item whose 'iloc' entry is missing, cannot be read,
// uses construction method 2, or points outside the file or the 'idat' box,
// and one whose data are too short for the output size, is not readable).
// Returns 1 when the file's item list cannot be read: no top-level meta box
// or more than one, a meta box larger than kMostHeifMetaBytes, or a box
// that is cut short or runs past its enclosing box or the file in the meta
// box or in its 'iinf'; *found then holds only `problem`, which says which.
// Such a file may or may not have derived images.
int ReadHeifDerivedImages(const unsigned char* bytes, size_t length, HeifDerivedImages* found);

// The same for an open file of `length` bytes: reads the top-level box
// headers, the meta box whole, and the first bytes of each derived image's
// data where 'iloc' places them in the file.  The file's position is put
// back as it was.  A read or seek that fails counts as bytes that are not
// there.
// REQUIRES: file is open for reading.
int ReadHeifDerivedImagesOfFile(std::FILE* file, int64_t length, HeifDerivedImages* found);
