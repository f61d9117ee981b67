// The coded picture size that a HEIF image item's codec configuration
// states, read by the system itself.  libheif 1.15 checks an item's
// declared size ('ispe') against its side limit, but hands the coded data
// to the decoder, which allocates its frames at the size the bitstream's
// own headers give: a file that declares 8000 x 1 pixels and codes
// 8000 x 8000 takes the memory of the larger.  picture_heif.cpp bounds the
// decode by the sizes read here before anything is decoded.
//
// What is read:
//   - an HEVC configuration box ('hvcC', its content after the 8-byte box
//     header): its arrays of NAL units, and in each sequence parameter set
//     (NAL unit type 33), with its emulation-prevention bytes removed,
//     pic_width_in_luma_samples and pic_height_in_luma_samples, the size
//     the decoder allocates (before its conformance window crops it);
//   - an AV1 configuration box ('av1C', its content): the OBUs after its
//     four fixed bytes (configOBUs, which may be absent), and in a
//     sequence header OBU (type 1) max_frame_width_minus_1 + 1 and
//     max_frame_height_minus_1 + 1, the largest frame the stream may hold.
// Every length is checked against the bytes given; nothing outside them is
// read.  No function here allocates, throws, prints or ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

// A coded size.  Each side is at least 1 when a function below returns 0.
struct CodedSize {
  uint64_t width = 0, height = 0;
};

// The coded size of the sequence parameter sets of an hvcC box's content
// bytes[0 .. length): the largest in area when it holds several.  Returns
// 0 with *size set.  *size is left unchanged and it returns 1 when the box
// is cut short or holds a sequence parameter set that cannot be read up to
// its size (cut short, or stating a side of 0): the decoder's size is then
// not known; and 2 when the box is whole but holds no sequence parameter
// set (the coded data may bring their own).
int CodedSizeOfHvcc(const unsigned char* bytes, size_t length, CodedSize* size);

// The coded size of an HEVC sequence parameter set NAL unit, its two-byte
// NAL header first, emulation-prevention bytes still in.  Returns 0 with
// *size set; 1, *size unchanged, when it is no SPS, or is cut short before
// its size, or states a side of 0.
int CodedSizeOfHevcSps(const unsigned char* nal, size_t length, CodedSize* size);

// The largest frame of the sequence header OBUs of an av1C box's content
// bytes[0 .. length): the largest in area when it holds several.  Returns
// 0 with *size set.  *size is left unchanged and it returns 1 when the box
// is cut short (an OBU running past its end) or holds a sequence header
// that cannot be read up to its frame size; and 2 when the box is whole
// but holds no sequence header OBU (the configOBUs are optional: a box of
// four bytes, as libheif and others write it, has none; the coded data
// hold the sequence header then).
int CodedSizeOfAv1c(const unsigned char* bytes, size_t length, CodedSize* size);

// The largest frame of one AV1 sequence header OBU's payload (after the
// OBU header and its size field).  Returns 0 with *size set; 1, *size
// unchanged, when it is cut short before the frame size.
int CodedSizeOfAv1SequenceHeader(const unsigned char* payload, size_t length, CodedSize* size);
