// The catalogue maker's one settings record, shared by mosaix and wmosaix.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/raw_pairs.h"

// Number of built-in catalogue styles: the five designed ones and style 5.
constexpr int kStyleCount = 6;

// The version text and the maker's notice, shown by the banner and written
// into the two comment lines at the top of every catalogue.
constexpr std::string_view kVersionText = "1.0 Rev. 1";
constexpr std::string_view kMakerNotice = "(c) 2026 The Vistarelle developers. Free software.";

// The bounds of the box of --thumb-size and of --previews, in pixels.
constexpr int kSmallestThumbBox = 16;
constexpr int kLargestThumbBox = 2048;
constexpr int kSmallestPreviewBox = 256;
constexpr int kLargestPreviewBox = 8192;

// The order of each folder's pictures (--sort).
enum class PictureSort {
  kName,         // name order, case ignored, as the directory search gives it (designed)
  kTaken,        // by the date taken, oldest first; pictures without one after, by name
  kTakenNewest,  // by the date taken, newest first; pictures without one after, by name
};

// The built-in style for today's screens, and its own defaults for
// thumbnails and previews, where the user set
// none (ApplyGalleryDefaults, command_line.h; the dialog shows the same).
constexpr int kGalleryStyle = 5;
constexpr int kGalleryThumbBox = 256;
constexpr int kGalleryPreviewBox = 1600;

struct RunSettings {
  std::string title;                       // -h; written by %t
  std::string startDirectory;              // wmosaix only: where a run starts
  std::optional<std::string> outputName;   // the catalogue file; none: nothing to do
  std::string thumbDirName = "thumbs";     // -t (lower-cased)
  std::string templateName = "tpl.htm";    // -f
  std::string orderFileName = "dirlist.dat";  // -l
  int unixSeparators = 1;                  // -d: 1 '/' in the HTML, 0 '\'
  int recurse = 1;                         // -r
  int forceThumbnails = 0;                 // -n
  int perDirectoryCatalogues = 0;          // -m
  int recursionLevel = 0;                  // current walk depth; only logged
  int verbosity = 5;                       // -v: a message of threshold N is logged when verbosity < N
  int styleIndex = 0;                      // -s: built-in style used without a template file
  int styleCount = 0;                      // set to kStyleCount by each program's start
  int picturesFound = 0;                   // over all catalogues of the run
  int thumbnailsCreated = 0;               // thumbnails written
  int catalogueFailures = 0;               // subdirectory catalogues not written
  int thumbnailFailures = 0;               // thumbnails made but not written (the run fails)
  int filesLeftAlone = 0;                  // files in the way of a thumbnail, preview or page,
                                           // not written over (or removed): the run fails
  int allFolders = 0;                      // --all-folders: subfolders with a dot walked too
  int passedOverPictures = 0;              // pictures of other kinds (PNG, HEIC, ...) passed over
  int passedOverFolders = 0;               // subfolders passed over (a dot, not in the order file)
  // Thumbnails and previews for today's screens (long options; 0 or empty:
  // as designed).
  int thumbBox = 0;                        // --thumb-size N: every thumbnail fits N x N; 0 designed sizes
  int thumbQuality = 0;                    // --quality Q (1..100); 0: 15 designed, 82 with a box
  int hidpi = 0;                           // --hidpi: thumbnails made at twice the box, %w/%h the box
  int previewBox = 0;                      // --previews N: web-size previews of longer side N; 0 none
  std::string outputDirectory;             // --output DIR: thumbnails, previews, catalogues, log there
  PictureSort pictureSort = PictureSort::kName;  // --sort name|taken|taken-desc
  RawPairs rawPairs = RawPairs::kTogether;  // --pairs together|separate
  int previewsCreated = 0;                 // previews written
  // Worker threads of the run's walks (StartWalkWork): 0 as many as the
  // processors the process may run on, 1 none.  The output does not
  // depend on it.
  int workers = 0;
  // A run on another thread (the dialog's) can be stopped: once this reads
  // true, the walk ends at the next picture and the run with kStopped.
  const std::atomic<bool>* stopRequested = nullptr;
};

// True when the run has been asked to stop.
inline bool StopRequested(const RunSettings& settings) {
  return settings.stopRequested && settings.stopRequested->load();
}

// Allocates the record with its defaults (styleCount stays 0; the program's
// start sets it).  Returns nullptr when it cannot be allocated; the caller
// prints "Calloc error" and ends with status 1.
std::unique_ptr<RunSettings> InitSettings();
