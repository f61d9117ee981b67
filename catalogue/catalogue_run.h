// The catalogue sequence: one catalogue file written from the current
// directory, as mosaix, wmosaix and each per-directory catalogue make it.
#pragma once

#include <string_view>

#include "catalogue/catalogue_template.h"

struct CatalogueContext;
struct RunSettings;

enum class CatalogueRun {
  kDone = 0,            // written (or removed again because it holds no picture)
  kCannotOpen = 1,      // the output could not be opened ("Can not open output file(%s)")
  kTemplateRejected = 2,  // the template file was rejected (message logged)
  kWriteFailed = 3,     // the output could not be written whole
                        // ("Error - Can not write output file(%s)")
  kBadThumbDirName = 4,  // the thumbnail folder name would put thumbnails over
                         // the pictures or outside their folder
                         // ("Error - Thumbnail directory name can not be used(%s)")
};

// Loads the template (settings->templateName), opens settings->outputName,
// writes header, walk and footer, closes the file and deletes it when it
// holds no picture.  With resetPicturesFound (the dialog), picturesFound
// starts again at 0 once the template is loaded.  The messages of a result
// other than kDone are logged whatever the verbosity.  A rejected template
// leaves no output file; an output that cannot be opened leaves the tree
// unwalked.  An output name without a value is treated as an empty name
// (kCannotOpen).
CatalogueRun RunCatalogueSequence(RunSettings* settings, bool resetPicturesFound);

// The catalogue of one subdirectory, which the walk writes with that
// subdirectory current: as RunCatalogueSequence, but an output that cannot be
// opened is logged only at verbosity below 2 ("CHTF: Error opening up: %s"),
// and the walk inside writes no catalogues of its own (each subdirectory's is
// written once, by the main walk).
CatalogueRun RunSubdirectoryCatalogue(RunSettings* settings);

// Closes ctx->output (opened under `outputName`) and, when the catalogue
// holds no picture, deletes the file again; but only a file that holds the
// bytes written is deleted, so an output such as /dev/null is never removed.
// Returns true when every byte reached the file; false when a write, the
// flush or the close failed (nothing is logged).  ctx->output is null after.
bool CloseCatalogue(CatalogueContext* ctx, std::string_view outputName);
