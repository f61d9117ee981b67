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
enum class WalkCatalogues { kEachSubdirectory, kNone };
int WalkDirectory(RunSettings* settings, const std::string& dir, CatalogueContext* ctx,
                  WalkCatalogues catalogues = WalkCatalogues::kEachSubdirectory);

// True when thumbnails can be kept under this folder name: a single name that
// is not empty, ".", ".." and holds no separator.  Any other name would put a
// thumbnail over its own picture or outside the picture's folder; the walk
// refuses to run with one.
bool IsUsableThumbDirName(std::string_view name);
