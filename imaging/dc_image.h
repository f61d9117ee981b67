// A progressive picture at 1/8 of its size from the DC coefficients alone.
//
// Decoding a progressive picture at 1/8 through libjpeg reads only the DC
// coefficient of each full-resolution block, yet the library keeps every
// coefficient of the whole picture until its last scan (some 36 MB for 12
// megapixels), clears that memory first and reads the scans that the
// progressive scan filter (scan_filter.h) leaves in.  A box thumbnail needs
// none of that: its DC scans alone give every component at 1/8 of its own
// resolution, which is what the library gives a full-resolution component.
// A component sampled lower (the chroma of 4:2:0) comes out at 1/8 of its
// own resolution too, each of its samples repeated over the pixels it
// covers, where the library would decode it at the luma's scale from its
// low AC coefficients as well: a box thumbnail is made at most as large as
// the luma at 1/8, and is encoded with its chroma halved again, so this
// costs it nothing a viewer can see.
//
// The stream is untrusted.  DecodeDcImage reads it with every length
// checked and never outside data[0..size), and decodes only a stream it
// understands completely, as libjpeg would decode it without a warning:
// otherwise it returns false and the caller decodes through libjpeg, which
// reports what is wrong as usual.  It does not call libjpeg.
#pragma once

#include <cstddef>

// The colour the components of a picture hold, as libjpeg reads it from the
// header (jpeg_color_space): one gray component, or three that are YCbCr or
// RGB.
enum class DcColour { kGray, kYCbCr, kRgb };

// Decodes the whole stream data[0..size) of a progressive Huffman-coded
// picture (SOF2) of 8-bit samples from the DC coefficients of its
// components into `rgb`: `width` x `height` packed RGB pixels, which must be
// the picture's size at 1/8 rounded up (what libjpeg gives at scale 1/8).
// A full-resolution component's samples are exactly those libjpeg gives at
// 1/8 with block smoothing off; YCbCr becomes RGB by libjpeg's own
// arithmetic; a gray component is repeated into the three channels.
//
// Returns true when the stream was decoded.  Returns false, with `rgb` in
// any state, when the stream is not such a picture (another coding, a frame
// of another size or component count than `colour` and the size imply,
// sampling factors that are not whole multiples of each other), or when
// anything in it is out of the ordinary: a marker or length out of place, a
// table missing or malformed, entropy-coded data cut short or followed by
// stray bytes, restart markers out of order, a progression of DC scans that
// is out of order or incomplete at the end.
// REQUIRES: rgb holds width * height * 3 bytes.
bool DecodeDcImage(const unsigned char* data, size_t size, DcColour colour, int width, int height,
                   unsigned char* rgb);
