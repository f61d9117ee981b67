// The catalogue sequence: one catalogue file written from the current
// directory, as mosaix, wmosaix and each per-directory catalogue make it.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/catalogue_template.h"
#include "catalogue/run_progress.h"
#include "catalogue/walk.h"
#include "imaging/output_refusal.h"
#include "support/platform.h"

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
  kOutputIsPicture = 5,  // the output name is a picture's: nothing is written
                         // ("Error - The output file would be written over a picture(%s)")
  kStopped = 6,          // settings->stopRequested: the walk ended early; the
                         // earlier catalogue stays, the thumbnails written so
                         // far are whole ("Run stopped, catalogue not written(%s)")
  kBadOutputFolder = 7,  // --output names a folder that cannot be made, the
                         // photo folder or one above it, or a folder of the
                         // tree that holds pictures or is above one: nothing
                         // is written
  kOutputNotAPage = 8,   // the output is an existing file whose first bytes are
                         // not text: nothing is written ("Error - The output
                         // file is not a page, left as it is(%s)")
  kOutputLeadsOut = 9,   // a subdirectory's catalogue is a symbolic link that
                         // leads out of the tree and the output folder (the
                         // caller logs it): nothing is written
};

// Loads the template (settings->templateName), writes header, walk and
// footer to a temporary file beside settings->outputName, and renames it over
// the output once complete and flushed, or, when it holds no picture,
// removes it and an earlier output (see FinishCatalogue); a failure leaves
// an earlier catalogue as it was.  An output name that is a picture's
// (IsPictureOutputName) is refused (kOutputIsPicture), one that leads to a
// directory, FIFO or device too (kCannotOpen, "Error - The output file is not
// a plain file(%s)"), and an existing file that is no text (IsTextOutput,
// kOutputNotAPage); all before anything is written.  An earlier file that
// this program did not write is never removed for want of pictures: it is
// left as it is, with "No pictures, and the file there was not written by
// this program: left as it is(%s)" logged whatever the verbosity.  With
// resetPicturesFound (the dialog), picturesFound starts again at 0 once the
// template is loaded.  The messages of a result
// other than kDone are logged whatever the verbosity.  A rejected template
// leaves no output file; an output that cannot be opened leaves the tree
// unwalked.  An output name without a value is treated as an empty name
// (kCannotOpen).
//
// The run works in settings->startDirectory when it is set (the dialog's
// starting folder; a folder that cannot be entered leaves the run in the
// current directory), else in the current directory: output, template, order
// files and pictures are named relative to it, and every message of the run
// goes to its log.txt.  The current directory is never changed.  The run
// owns its scope (the folder, the settings, the worker pool of all its
// walks); with settings->perDirectoryCatalogues, the walk reports each
// subdirectory it has walked and the run writes that subdirectory's
// catalogue with the same sequence, the subdirectory as its folder (its own
// template, order files and output name; an output that cannot be opened is
// logged as "Can not open output file(<sub>\<output>)" whatever the
// verbosity and counted in settings->catalogueFailures).  A subdirectory's
// catalogue that is a symbolic link leading out of the tree (and out of the
// output folder) is never written through: "Error - The output file is a
// link that leads out of the tree, left as it is(<sub>\<output>)", counted
// the same way.  The main catalogue, a name the user typed, may be a link
// that leads anywhere.
//
// With a `progress` listener the run tells its progress (run_progress.h):
// once the output is open, the main catalogue's pictures are found
// (FindRunPictures, which lists each folder once more), then the walks tell
// each folder they enter and each picture entry they finish, the walks of
// the subdirectories' catalogues included.  Without one, nothing is found
// ahead.  The listener is called on the run's threads (see
// RunProgressListener), never after the run has returned.
//
// The run's walks share settings->workers worker threads (StartWalkWork).
// With `figures`, the figures of the run's work (FinishWalkWork) are put
// there once the run has passed its scope checks and started its work;
// they stay as they were when it returns before that.
CatalogueRun RunCatalogueSequence(RunSettings* settings, bool resetPicturesFound,
                                  const RunProgressListener& progress = RunProgressListener(),
                                  WalkFigures* figures = nullptr);

// The walk's report of a subdirectory it has walked (`sub`, relative to
// run.base, entered from `parent`), as a run answers it with
// settings->perDirectoryCatalogues: the catalogue of that subdirectory
// written into it, under the output name as entered, with its own template
// and order files, the subdirectory as the sequence's folder and no
// catalogues of its own subdirectories (each is written once, for the main
// walk).  Its place among the run's catalogues comes from run.place (the
// main catalogue's), and a catalogue written with pictures is recorded
// there (NoteCatalogueWritten).
void WriteSubdirectoryCatalogue(const RunScope& run, const std::string& sub,
                                const std::string& parent);

// True when settings.outputDirectory names a folder that would be the photo
// folder of a run with these settings or one above it (or that cannot be
// resolved), judged before anything is made: "--output new/.." is refused
// without "new" being made.  False without an output folder.
bool OutputFolderIsRefused(const RunSettings& settings);

// The native path of a file named relative to the folder a run with these
// settings works in (see RunCatalogueSequence): the output, or "log.txt".
std::string RunFolderFile(const RunSettings& settings, std::string_view name);

// The native path of a file that a run with these settings writes, named as
// its output name is ("log.txt" for its log): under settings.outputDirectory
// when it names one (a relative folder taken from the current directory, as
// the run takes it), else in the folder the run works in (RunFolderFile).
// An absolute name stays as it is.
std::string RunWrittenFile(const RunSettings& settings, std::string_view name);

// IsPictureOutputName and IsTextOutput, the rule of what a page may be
// written over, are imaging/output_refusal.h's, shared with the link-page
// maker.

// True when the file `outputName` (relative to `base`) begins as every
// catalogue this program writes does (kPageNoticeStart): a file it wrote.
bool IsOwnCatalogue(std::string_view outputName, const BaseFolder& base);

// Ends a catalogue whose ctx->output is pending->file: when it holds a
// picture, it takes the place of the file `outputName` (CommitPendingFile);
// when it holds none, the temporary file and an earlier catalogue under
// `outputName` are removed, as a catalogue without pictures is; an earlier
// regular file that is not one of ours (IsOwnCatalogue) stays, and
// *leftAlone, when given, is then true (else false).  Returns true
// when every byte reached the file (or nothing had to); false when a write,
// the flush, the close or the rename failed (the earlier catalogue then
// stays as it was; nothing is logged).  ctx->output is null after.
bool FinishCatalogue(CatalogueContext* ctx, PendingFile* pending, std::string_view outputName,
                     const BaseFolder& base, bool* leftAlone = nullptr);
