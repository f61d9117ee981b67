#include "catalogue/catalogue_run.h"

#include <cstdio>
#include <string>

#include "catalogue/catalogue_writer.h"
#include "catalogue/run_settings.h"
#include "catalogue/walk.h"
#include "support/platform.h"
#include "support/run_log.h"

bool IsPictureOutputName(std::string_view outputName) {
  const size_t slash = outputName.find_last_of("/\\");
  const std::string_view last =
      slash == std::string_view::npos ? outputName : outputName.substr(slash + 1);
  for (const char* pattern : {"*.jpg", "*.jpeg", "*.jpe"})
    if (MatchesNamePattern(pattern, last)) return true;
  // A picture under another name: a JPEG file begins with FF D8 FF.
  std::FILE* file = OpenForReading(outputName);
  if (!file) return false;
  unsigned char start[3] = {0, 0, 0};
  const bool jpeg = std::fread(start, 1, 3, file) == 3 && start[0] == 0xFF && start[1] == 0xD8 &&
                    start[2] == 0xFF;
  std::fclose(file);
  return jpeg;
}

bool FinishCatalogue(CatalogueContext* ctx, PendingFile* pending, std::string_view outputName) {
  if (!ctx->output || ctx->output != pending->file) {
    DiscardPendingFile(pending);
    ctx->output = nullptr;
    return false;
  }
  ctx->output = nullptr;
  if (ctx->pictureCount == 0) {
    // Nothing written in the end: the earlier catalogue is removed too.
    const bool written = std::ferror(pending->file) == 0;
    DiscardPendingFile(pending);
    DeleteFile(outputName);
    return written;
  }
  return CommitPendingFile(pending) == 0;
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
  if (scope == Scope::kMain) settings->catalogueFailures = 0;

  const std::string outputName = settings->outputName.value_or(std::string());
  if (!outputName.empty() && IsPictureOutputName(outputName)) {
    LogMessage("Error - The output file would be written over a picture(%s)", outputName);
    return CatalogueRun::kOutputIsPicture;
  }
  const FileKind kind = outputName.empty() ? FileKind::kMissing : GetFileKind(outputName);
  if (kind == FileKind::kDirectory || kind == FileKind::kOther) {
    LogMessage("Error - The output file is not a plain file(%s)", outputName);
    return CatalogueRun::kCannotOpen;
  }
  // The catalogue is written under a temporary name and takes the place of
  // the earlier one only once it is whole.
  PendingFile pending;
  if (outputName.empty() || BeginPendingFile(outputName, NameLookup::kTyped, true, &pending) != 0) {
    if (scope == Scope::kMain)
      LogMessage("Can not open output file(%s)", outputName);
    else if (settings->verbosity < 2)
      LogMessage("CHTF: Error opening up: %s", outputName);
    return CatalogueRun::kCannotOpen;
  }
  ctx.output = pending.file;
  const size_t slash = outputName.find_last_of("/\\");
  RemoveStaleTemporaries(slash == std::string::npos ? std::string() : outputName.substr(0, slash));

  WriteHeader(*settings, &ctx);
  WalkDirectory(settings, "", &ctx,
                scope == Scope::kMain ? WalkCatalogues::kEachSubdirectory : WalkCatalogues::kNone);
  WriteFooter(*settings, &ctx);

  if (StopRequested(*settings)) {
    // A catalogue of part of the tree never takes the place of a whole one.
    ctx.output = nullptr;
    DiscardPendingFile(&pending);
    if (scope == Scope::kMain) LogMessage("Run stopped, catalogue not written(%s)", outputName);
    return CatalogueRun::kStopped;
  }
  if (!FinishCatalogue(&ctx, &pending, outputName)) {
    LogMessage("Error - Can not write output file(%s)", outputName);
    return CatalogueRun::kWriteFailed;
  }
  return CatalogueRun::kDone;
}

}  // namespace

CatalogueRun RunCatalogueSequence(RunSettings* settings, bool resetPicturesFound) {
  // A run started elsewhere works in its starting folder.  A folder that
  // cannot be entered leaves the run where it is.
  std::string saved;
  if (!settings->startDirectory.empty()) {
    saved = CurrentDirectory();
    if (saved.empty() || ChangeDirectory(settings->startDirectory) != 0) saved.clear();
  }
  CatalogueRun result = WriteCatalogue(settings, Scope::kMain, resetPicturesFound);
  if (!saved.empty()) ChangeDirectory(saved);
  return result;
}

std::string RunFolderFile(const RunSettings& settings, std::string_view name) {
  if (!name.empty() && (name[0] == '/' || settings.startDirectory.empty()))
    return ToNativePath(name);
  if (!IsDirectory(settings.startDirectory)) return ToNativePath(name);
  std::string folder = ToNativePath(settings.startDirectory);
  std::string file(name);
  for (char& c : file)
    if (c == '\\') c = '/';
  return folder == "/" ? "/" + file : folder + "/" + file;
}

CatalogueRun RunSubdirectoryCatalogue(RunSettings* settings) {
  return WriteCatalogue(settings, Scope::kSubdirectory, false);
}
