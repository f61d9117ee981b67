#include "catalogue/catalogue_run.h"

#include <cstdio>
#include <string>

#include "catalogue/catalogue_writer.h"
#include "catalogue/run_settings.h"
#include "catalogue/walk.h"
#include "support/platform.h"
#include "support/run_log.h"

bool CloseCatalogue(CatalogueContext* ctx, std::string_view outputName) {
  if (!ctx->output) return false;
  bool written = std::fflush(ctx->output) == 0 && !std::ferror(ctx->output);
  // A regular file holds the bytes written (at least the two comment lines);
  // a device such as /dev/null reports none and must never be deleted for
  // want of pictures.
  bool holdsOutput = FileLength(ctx->output) > 0;
  if (std::fclose(ctx->output) != 0) written = false;
  ctx->output = nullptr;
  if (ctx->pictureCount == 0 && holdsOutput) DeleteFile(outputName);
  return written;
}

namespace {

enum class Scope { kMain, kSubdirectory };

CatalogueRun WriteCatalogue(RunSettings* settings, Scope scope, bool resetPicturesFound) {
  if (!IsUsableThumbDirName(settings->thumbDirName)) {
    LogMessage("Error - Thumbnail directory name can not be used(%s)", settings->thumbDirName);
    return CatalogueRun::kBadThumbDirName;
  }
  CatalogueContext ctx;
  TemplateLoad load = LoadTemplate(*settings, settings->templateName, &ctx.sections);
  if (load != TemplateLoad::kFromFile && load != TemplateLoad::kBuiltinStyle)
    return CatalogueRun::kTemplateRejected;

  ctx.bodyPartIndex = 0;
  ctx.pictureCount = 0;
  if (resetPicturesFound) settings->picturesFound = 0;

  const std::string outputName = settings->outputName.value_or(std::string());
  ctx.output = OpenForWriting(outputName);
  if (!ctx.output) {
    if (scope == Scope::kMain)
      LogMessage("Can not open output file(%s)", outputName);
    else if (settings->verbosity < 2)
      LogMessage("CHTF: Error opening up: %s", outputName);
    return CatalogueRun::kCannotOpen;
  }

  WriteHeader(*settings, &ctx);
  WalkDirectory(settings, "", &ctx,
                scope == Scope::kMain ? WalkCatalogues::kEachSubdirectory : WalkCatalogues::kNone);
  WriteFooter(*settings, &ctx);

  bool written = CloseCatalogue(&ctx, outputName);
  if (!written) {
    LogMessage("Error - Can not write output file(%s)", outputName);
    return CatalogueRun::kWriteFailed;
  }
  return CatalogueRun::kDone;
}

}  // namespace

CatalogueRun RunCatalogueSequence(RunSettings* settings, bool resetPicturesFound) {
  return WriteCatalogue(settings, Scope::kMain, resetPicturesFound);
}

CatalogueRun RunSubdirectoryCatalogue(RunSettings* settings) {
  return WriteCatalogue(settings, Scope::kSubdirectory, false);
}
