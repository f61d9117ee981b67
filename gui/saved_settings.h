// thumb.sav: the dialog's settings remembered from one start of wmosaix to
// the next.
//
// Thirteen lines, written in text mode (every line ends with CR LF), one
// value a line in this order: title, outputName (empty line: no value),
// startDirectory, recurse, forceThumbnails, perDirectoryCatalogues,
// templateName, styleIndex; then, after the designed eight, the thumbnail
// settings: thumbBox, thumbQuality, hidpi, previewBox, outputDirectory.
// Numbers are written with "%d"; a text value is written up to its first CR,
// LF or NUL, so that no value can move the ones after it to another line.
// The first eight lines are those of the designed file, byte for byte, so
// that a file of eight lines (written before the thumbnail settings existed)
// and a file of thirteen read the same in their first eight.
//
// Reading: a line is taken whole, whatever its length.  CR and LF characters
// at its very beginning are skipped; its text is what stands before the first
// CR, LF or NUL after them.  A number is read as atoi() reads it (leading
// blanks, an optional sign, digits; no digits read 0; a value beyond the
// range of int is clamped).  When the file ends before a value, that value
// and every later one keep what the record held: a file of eight lines
// leaves the thumbnail settings as they were.  Lines after the thirteenth
// are never read.
//
// The thumbnail settings read are brought into the ranges the dialog offers
// (those of mosaix's options), whatever the file says:
//   thumbBox      0 or below: 0 (the designed sizes); 1 to 15: 16;
//                 above 2048: 2048 (kThumbBoxRange).
//   thumbQuality  below 0: 0 (the default); above 100: 100.
//   hidpi         any number but 0: 1.
//   previewBox    0 or below: 0 (no previews); 1 to 255: 256;
//                 above 8192: 8192 (kPreviewBoxRange).
// The designed values are read as they stand (recurse 7 stays 7).
//
// Writing: the file is written whole or not at all.  The lines go into a
// temporary file beside it, which is flushed to the disk and only then
// renamed over it (the platform module's pending files), so a failed write
// or a program ended halfway leaves the earlier thumb.sav as it was.
//
// Neither operation logs or shows anything; SaveSettings answers whether the
// file was written, and the program tells the user when it was not.
#pragma once

#include <string>

#include "catalogue/run_settings.h"

struct RunSettings;

// The sizes, in pixels, that the dialog offers for the box every thumbnail
// fits in and for the longer side of the previews (mosaix's --thumb-size and
// --previews take the same), and what it proposes when one is switched on.
struct PixelRange {
  int smallest;
  int largest;
  int proposed;
};
constexpr PixelRange kThumbBoxRange{kSmallestThumbBox, kLargestThumbBox, 256};
constexpr PixelRange kPreviewBoxRange{kSmallestPreviewBox, kLargestPreviewBox, 1600};

// The file in the user's configuration directory
// (QStandardPaths::AppConfigLocation, so the application name must be set
// first).  Empty when no such directory is known.
std::string SavedSettingsPath();

// Reads the file into *settings.  Returns 0 in every case; a missing or
// unreadable file leaves *settings as it was.
// REQUIRES: settings != nullptr.
int LoadSavedSettings(RunSettings* settings);
int LoadSavedSettings(RunSettings* settings, const std::string& path);

// The bytes SaveSettings writes for these settings: the thirteen lines, each
// ending in CR LF.
std::string SavedSettingsText(const RunSettings& settings);

// Writes the thirteen lines in place of the file, whole (see above).  The one
// without a path argument first makes the configuration directory.  Returns
// 0 when the file holds the lines; -1 when they could not be written (no
// configuration directory known, a folder that cannot be made, the name
// taken by a folder or another kind of file, a failed create, write, flush
// or rename), the earlier file then as it was and the reason in *reason
// when it is given (the system's words, as "Permission denied").
int SaveSettings(const RunSettings& settings, std::string* reason = nullptr);
int SaveSettings(const RunSettings& settings, const std::string& path,
                 std::string* reason = nullptr);
