// What every decode of a picture promises, for the fuzz targets of the PNG,
// WebP and HEIF readers (imaging/picture_formats.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the input to a file named `name` in the private directory and
// holds ReadPictureSize and DecodePicture to their contracts on it, on the
// input as it is and on its first half (a file cut short):
//   - the results are 0 or 3, never the codes of bad arguments or a file
//     that cannot be opened; every message is a library message;
//   - a decoded picture is at least 1 x 1, its buffer exactly width * 3
//     bytes a row, and it stays within the pixels-per-byte bound and the
//     memory limit of its format;
//   - a picture that decodes has a size that reads, the same as its
//     decode's full size; the decode's own size is that one, or a smaller
//     embedded thumbnail at least twice `box` on its longer side;
//   - nothing is left reserved of the shared decoder budget.
// Each input is decoded with `box` 0 and `box`.
void CheckPictureDecoding(const char* name, const uint8_t* data, size_t size, int box);
