// The directory walk: pictures, thumbnails and subdirectories of a tree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_writer.h"
#include "imaging/output_refusal.h"  // OtherPictureKind: the kinds the walk passes over
#include "support/platform.h"
#include "support/run_log.h"
#include "support/listed_folders.h"
#include "support/tree_cursor.h"

struct ProgressMeter;
struct RunSettings;

class WorkerPool;

// Figures of one run's work (the walks of the subdirectories' catalogues
// inside it included), for tests and measurement.
struct WalkFigures {
  int workers = 0;       // worker count in force (1: none started)
  int window = 0;        // the most pictures in one walk's window at once
  int mostInFlight = 0;  // the most pictures in the windows of all walks at once
  int usedAhead = 0;     // pictures whose work done ahead was used
  int gatheredAgain = 0; // done ahead, but a file changed meanwhile: done again
  int gatheredByWalk = 0;  // not foreseen: done when the walk reached them
  int withdrawn = 0;     // foreseen but never reached by the walk
};

// What all the walks of one run share: the worker pool and the figures.  A
// run makes it once (StartWalkWork) and ends it (FinishWalkWork), and hands
// it to every walk it starts through its scope.
struct WalkWork {
  std::unique_ptr<WorkerPool> pool;  // none with one worker
  int depth = 0;                     // walks running inside one another
  int inFlight = 0;                  // pictures in the windows of all walks
  WalkFigures figures;
  // Every folder the run's walks go through, listed once: the walks of the
  // subdirectories' catalogues read the listings the main walk made.
  ListedFolders listings;
  WalkWork();
  ~WalkWork();
};
// Starts the workers of a run: `workers` is the number asked for, 0 for as
// many as the processors the process may run on (UsableProcessors:
// `taskset -c 0 mosaix ...` gives 1), 1 for none, every picture being done
// on the walk's own thread when it reaches it (a negative number counts as
// 0).  The output does not depend on it.
std::unique_ptr<WalkWork> StartWalkWork(int workers);
// Joins the workers and returns the run's figures (all zero without work).
WalkFigures FinishWalkWork(std::unique_ptr<WalkWork> work);

// What one catalogue's walk works with: the folder its names are relative
// to (the run's starting folder, or the subdirectory whose own catalogue it
// writes), the settings, and the run's shared work.  Passed down by value or
// reference; the walk never changes the process's current directory.
struct RunScope {
  BaseFolder base;
  // Where thumbnails, previews and the catalogue are written: the same
  // folder as `base`, or with --output its mirror in the output folder.
  // `apart` tells the second case; `pictureLinks` is then the relative path
  // ('\' separated) from `output` to `base`, that the catalogue's links to
  // pictures begin with.
  BaseFolder output;
  bool apart = false;
  std::string pictureLinks;
  RunSettings* settings = nullptr;
  WalkWork* work = nullptr;
  // The main walk of a run says what it passed over in each folder; the
  // walks of the subdirectories' catalogues do not say it again.
  bool mainWalk = true;
  // Where the catalogue stands among the run's catalogues (catalogue_links.h).
  CataloguePlace place;
  // The run's whole photo tree and its output folder, as real paths: the
  // main catalogue's base and output (a subdirectory's walk keeps them).
  // Empty: this scope's own base and output.
  std::string treeRoot, outputRoot;
  // With `apart`, the output folder as the pages are opened: its name as
  // given, made absolute on the text alone (a link in it kept); the links
  // to pictures are worked out from there.
  std::string outputShown;
  // Told of each folder the walk enters and each picture entry it finishes
  // (run_progress.h); none when nobody follows the run.
  ProgressMeter* progress = nullptr;
};

// The name under which a file named `name` relative to the scope's base is
// written: the same name, or with an output folder apart its absolute path
// in the mirror.
std::string WrittenName(const RunScope& scope, const std::string& name);

// Called by the walk each time it has walked a subdirectory (the engine name
// relative to the scope's base), when settings->perDirectoryCatalogues asks
// for a catalogue in each: the run sequence writes that catalogue.  Not
// called for the thumbnail folder, nor once the run is stopped.  `parent` is
// the folder whose listing (order file or directory search) named `sub`.
using SubdirectoryWalked = std::function<void(const std::string& sub, const std::string& parent)>;

// Walks directory `dir` (the empty text for the scope's base) into the
// catalogue of *ctx: every picture's thumbnail is made or measured and its
// markup written, then the subdirectories are walked (when
// settings->recurse), in the order of their order file or of the directory
// search, each reported to `walked` when it is given.  Counts pictures in
// ctx->pictureCount and settings->picturesFound.  Returns 0; 1 without
// walking when the thumbnail folder name cannot be used.
//
// Thumbnails are made ahead of the walk by the pool of worker threads in
// scope.work (see StartWalkWork), in a window of a few pictures per worker
// in the order the walk will reach them; the walk takes each picture's
// result when it gets there.  What a worker found out is used only when the
// picture and its thumbnail are still as the worker found them; otherwise
// the walk does that picture's work again itself.  What the thumbnail maker
// logs (and the library's messages) is kept with the result and logged when
// the walk reaches the picture, and the walk alone writes files.  So the
// catalogue, the log, the console lines, the standard error text, the
// counters, the thumbnails and the files left behind are those of a walk
// that does everything itself, whatever the number of workers; the log hook
// is called on the walk's thread, message by message, in order.
int WalkDirectory(const RunScope& scope, const std::string& dir, CatalogueContext* ctx,
                  const SubdirectoryWalked& walked = SubdirectoryWalked());

// The freshness test of a thumbnail: 1 when the picture is newer than the
// thumbnail, or either file cannot be opened or timed; -1 when it is older;
// 0 when both DOS times (two-second steps) are equal.  Both names are
// relative to `base`, their last parts used exactly.  Says "Get Size
// of:(<picture>)" when verbosity is below 2: into *messages when given,
// else to the log.
int CompareFileTimes(const BaseFolder& base, int verbosity, std::string_view picture,
                     std::string_view thumbnail, CapturedLog* messages = nullptr);

// The way a catalogue's walk goes through the tree under `base` (its order
// files, recursion, thumbnail folder and --all-folders), in the given voice:
// the walk's own, or silent for whoever must foresee it.
TreeRules CatalogueTreeRules(const BaseFolder& base, const RunSettings& settings, TreeVoice voice);

// True when a file of this name is a picture: its name ends in exactly
// ".jpg", ".jpeg" or ".jpe", any case ("photo.jpg_original", the backup a
// metadata editor leaves, is none).
bool IsPictureName(std::string_view name);

// The pictures a catalogue shows among the entries of a folder's listing:
// regular files, not hidden, whose names are catalogued (IsCataloguedName),
// in the listing's order.  Names that cannot be used (IsUsableName) are
// kept: the walk says it passes them over.
std::vector<ListedEntry> PicturesOf(const ListedFolder& listing);

// The entries of a folder's listing that its directory search for "*"
// returns: files and folders (links followed), not hidden ("." and ".."
// are folders), in the listing's order.
std::vector<FoundEntry> SearchedEntries(const ListedFolder& listing);

// True when a file of this name is catalogued: a JPEG picture
// (IsPictureName), or a PNG, WebP, HEIF or AVIF one by its extension (any
// case; see PictureFormatOfName), or a raw photograph or video, read
// through the media helper (media/media_decoder.h).
bool IsCataloguedName(std::string_view name);

// True when thumbnails can be kept under this folder name: a single name that
// is not empty, ".", ".." and holds no separator.  Any other name would put a
// thumbnail over its own picture or outside the picture's folder; the walk
// refuses to run with one.
bool IsUsableThumbDirName(std::string_view name);

// How many pictures one walk hands to the workers ahead of itself, per
// worker: the window, which keeps memory bounded whatever the tree.
constexpr int kWalkWindowPerWorker = 4;
