// The picture kinds the catalogue passes over, and the rule that keeps a
// page from being written over a file that is no page.  Built with
// picture_kind.* as a library of its own (picture_kind), without decoders,
// so that the link-page maker keeps to the same rule as the catalogue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct BaseFolder;

// The kind of a picture file the catalogue passes over (not a catalogued
// one), by its extension (any case): "GIF", "TIFF", "CR2", ...; empty for
// any other file.
std::string OtherPictureKind(const std::string& name);

// --- What a page may be written over ----------------------------------------------
//
// A program that writes a page by a name the user gave refuses, before it
// writes anything, an existing file that is not a page: IsPictureOutputName
// ("Error - The output file would be written over a picture(<name>)") and
// IsTextOutput ("Error - The output file is not a page, left as it
// is(<name>)").

// True when `outputName` must never be written over: its last part is a
// picture's name (PictureFormatOfName: .jpg, .jpeg, .jpe, .png, .webp,
// .heic, .heif, .avif; or a kind passed over, OtherPictureKind: .gif, .tif,
// .cr2, ...; any case), or it is an existing file that begins as a picture
// file of a catalogued format does.  The name is taken relative to `base`.
bool IsPictureOutputName(std::string_view outputName, const BaseFolder& base);

// How many leading bytes IsTextOutput looks at.
constexpr size_t kTextCheckBytes = 512;

// True when the file `outputName` (relative to `base`) is missing, cannot be
// read, or its first kTextCheckBytes bytes are text: no control character
// but tab, line feed, vertical tab, form feed and carriage return (bytes of
// 128 and above are text, as UTF-8 is).  A raw photo, a TIFF, a GIF, any
// binary file is no text, and no page to write over.
bool IsTextOutput(std::string_view outputName, const BaseFolder& base);
