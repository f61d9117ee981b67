// thumb.sav: the dialog's settings remembered from one start of wmosaix to
// the next.
//
// Eight lines, written in text mode (every line ends with CR LF), one value a
// line in this order: title, outputName (empty line: no value),
// startDirectory, recurse, forceThumbnails, perDirectoryCatalogues,
// templateName, styleIndex.  Numbers are written with "%d"; a text value is
// written up to its first CR, LF or NUL, so that no value can move the ones
// after it to another line.
//
// Reading: a line is taken whole, whatever its length.  CR and LF characters
// at its very beginning are skipped; its text is what stands before the first
// CR, LF or NUL after them.  A number is read as atoi() reads it (leading
// blanks, an optional sign, digits; no digits read 0; a value beyond the
// range of int is clamped).  When the file ends before a value, that value
// and every later one keep what the record held.  Lines after the eighth are
// never read.
//
// Neither operation logs or shows anything: thumb.sav never fails visibly.
#pragma once

#include <string>

struct RunSettings;

// The file in the user's configuration directory
// (QStandardPaths::AppConfigLocation, so the application name must be set
// first).  Empty when no such directory is known.
std::string SavedSettingsPath();

// Reads the file into *settings.  Returns 0 in every case; a missing or
// unreadable file leaves *settings as it was.
// REQUIRES: settings != nullptr.
int LoadSavedSettings(RunSettings* settings);
int LoadSavedSettings(RunSettings* settings, const std::string& path);

// Writes the eight lines, the file created or emptied.  The one without a
// path argument first makes the configuration directory.  Returns 0 in every
// case; when the file cannot be written nothing is saved.
int SaveSettings(const RunSettings& settings);
int SaveSettings(const RunSettings& settings, const std::string& path);
