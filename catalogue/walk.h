// The directory walk: pictures, thumbnails and subdirectories of a tree.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/catalogue_writer.h"

struct RunSettings;

// Walks directory `dir` (the empty text for the current directory) into the
// catalogue of *ctx: every picture's thumbnail is made or measured and its
// markup written, then the subdirectories are walked (when settings->recurse),
// in the order of their order file or of the directory search.  With
// settings->perDirectoryCatalogues, each subdirectory also gets a catalogue
// of its own, unless `catalogues` says kNone (the walks inside those
// catalogues).  Counts pictures in ctx->pictureCount and
// settings->picturesFound.  Returns 0.
//
// Thumbnails are made ahead of the walk by a pool of worker threads (see
// SetWalkWorkers), in a window of a few pictures per worker in the order the
// walk will reach them; the walk takes each picture's result when it gets
// there.  What a worker found out is used only when the picture and its
// thumbnail are still as the worker found them; otherwise the walk does that
// picture's work again itself.  What the thumbnail maker logs (and the
// library's messages) is kept with the result and logged when the walk
// reaches the picture, and the walk alone writes files.  So the catalogue,
// every log.txt, the console lines, the standard error text, the counters,
// the thumbnails and the files left behind are those of a walk that does
// everything itself, whatever the number of workers; the log hook is called
// on the walk's thread, message by message, in order.
enum class WalkCatalogues { kEachSubdirectory, kNone };
int WalkDirectory(RunSettings* settings, const std::string& dir, CatalogueContext* ctx,
                  WalkCatalogues catalogues = WalkCatalogues::kEachSubdirectory);

// True when thumbnails can be kept under this folder name: a single name that
// is not empty, ".", ".." and holds no separator.  Any other name would put a
// thumbnail over its own picture or outside the picture's folder; the walk
// refuses to run with one.
bool IsUsableThumbDirName(std::string_view name);

// The number of worker threads of the walks that start from now on: 0 (the
// default) for as many as the processors the process may run on
// (UsableProcessors: `taskset -c 0 mosaix ...` gives 1); 1 for none, every
// picture being done on the walk's own thread when it reaches it.  The
// output does not depend on it.
void SetWalkWorkers(int workers);

// How many pictures one walk hands to the workers ahead of itself, per
// worker: the window, which keeps memory bounded whatever the tree.
constexpr int kWalkWindowPerWorker = 4;

// Figures of the last outermost walk of this process (those of the
// subdirectories' catalogues inside it included), for tests and measurement.
struct WalkFigures {
  int workers = 0;       // worker count in force (1: none started)
  int window = 0;        // the most pictures in one walk's window at once
  int mostInFlight = 0;  // the most pictures in the windows of all walks at once
  int usedAhead = 0;     // pictures whose work done ahead was used
  int gatheredAgain = 0; // done ahead, but a file changed meanwhile: done again
  int gatheredByWalk = 0;  // not foreseen: done when the walk reached them
  int withdrawn = 0;     // foreseen but never reached by the walk
};
WalkFigures LastWalkFigures();
