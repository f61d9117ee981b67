#include "catalogue/catalogue_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_links.h"
#include "catalogue/catalogue_writer.h"
#include "catalogue/run_progress.h"
#include "catalogue/run_settings.h"
#include "catalogue/walk.h"
#include "imaging/picture_formats.h"
#include "support/platform.h"
#include "support/run_log.h"

bool IsOwnCatalogue(std::string_view outputName, const BaseFolder& base) {
  std::FILE* file = OpenForReading(base, outputName).value;
  if (!file) return false;
  char start[sizeof kPageNoticeStart - 1];
  const size_t length = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  return length == sizeof start &&
         std::string_view(start, length) == std::string_view(kPageNoticeStart);
}

bool FinishCatalogue(CatalogueContext* ctx, PendingFile* pending, std::string_view outputName,
                     const BaseFolder& base, bool* leftAlone) {
  if (leftAlone) *leftAlone = false;
  if (!ctx->output || ctx->output != pending->file) {
    DiscardPendingFile(pending);
    ctx->output = nullptr;
    return false;
  }
  ctx->output = nullptr;
  if (ctx->pictureCount == 0) {
    // Nothing written in the end: an earlier catalogue is removed too, but
    // never a file this program did not write.
    const bool written = std::ferror(pending->file) == 0;
    DiscardPendingFile(pending);
    if (GetFileKind(base, outputName) != FileKind::kRegular || IsOwnCatalogue(outputName, base))
      DeleteFile(base, outputName);
    else if (leftAlone)
      *leftAlone = true;
    return written;
  }
  return CommitPendingFile(pending).ok();
}

namespace {

enum class Scope { kMain, kSubdirectory };

// A '/' separated path as the walk names files: '\' separated.
std::string EngineName(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

CatalogueRun WriteCatalogue(const RunScope& run, Scope scope, bool resetPicturesFound,
                            const std::string& folder = std::string());

}  // namespace

void WriteSubdirectoryCatalogue(const RunScope& run, const std::string& sub,
                                const std::string& parent) {
  RunSettings* settings = run.settings;
  RunScope inner = run;
  inner.mainWalk = false;
  inner.place = SubfolderCataloguePlace(run.place, sub, parent);
  inner.base.path = RealFolderPath(run.base, sub);
  bool entered = !inner.base.path.empty();
  inner.output = inner.base;
  if (entered && run.apart) {
    // The subdirectory's mirror in the output folder.
    const std::string mirror = WrittenName(run, sub);
    const IoStatus made = MakeDirectories(CurrentDirectoryBase(), mirror);
    inner.output.path = made.ok() ? RealFolderPath(CurrentDirectoryBase(), mirror) : "";
    if (inner.output.path.empty()) {
      LogMessage("Output folder can not be made: %s (%s)", mirror, made.Reason());
      settings->catalogueFailures++;
      return;
    }
    // From the mirror as its page is opened: below the output folder's name.
    std::string shown = sub;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    inner.outputShown = run.outputShown.empty() ? inner.output.path : run.outputShown + "/" + shown;
    inner.pictureLinks = EngineName(RelativeFolderPath(inner.outputShown, inner.base.path));
  }
  if (settings->verbosity < 2) {
    LogMessage("CHTF: changing dir to: %s, chdir=%d", sub, entered ? 0 : -1);
    LogMessage("CHTF: Current dir is: %s", entered ? inner.base.path : run.base.path);
  }
  if (!entered) {
    if (settings->verbosity < 6) LogMessage("Directory name is invalid: %s", sub);
    return;
  }
  // A rejected template has logged its message; an output that cannot be
  // opened or written is reported here, whatever the verbosity.  The walk
  // goes on either way, and the run ends with a failure.
  const CatalogueRun result = WriteCatalogue(inner, Scope::kSubdirectory, false, sub);
  const std::string written = sub + "\\" + settings->outputName.value_or("");
  if (result == CatalogueRun::kCannotOpen)
    LogMessage("Can not open output file(%s)", written);
  else if (result == CatalogueRun::kOutputLeadsOut)
    LogMessage("Error - The output file is a link that leads out of the tree, left as it is(%s)",
               written);
  else if (result != CatalogueRun::kDone && result != CatalogueRun::kStopped)
    LogMessage("Error - Subdirectory catalogue not written(%s)", written);
  if (result != CatalogueRun::kDone && result != CatalogueRun::kStopped)
    settings->catalogueFailures++;
}

namespace {

// True when `path` (absolute, resolved) lies in folder `root` (absolute)
// or below it.
bool LiesIn(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return false;
  const std::string real = RealFolderPath(CurrentDirectoryBase(), root);
  if (real.empty()) return false;
  return real == "/" || path == real ||
         (path.size() > real.size() && path.compare(0, real.size(), real) == 0 &&
          path[real.size()] == '/');
}

// True when a subdirectory's catalogue `outputName` is a symbolic link that
// leads out of the run's tree and output folder (or to nothing that can be
// resolved): a page the run names for itself never takes the place of a
// file elsewhere.
bool LeadsOutOfTheRun(const RunScope& run, const std::string& outputName) {
  if (!IsSymbolicLink(run.output, outputName)) return false;
  const std::string real = RealFilePath(run.output, outputName);
  return !LiesIn(run.treeRoot.empty() ? run.base.path : run.treeRoot, real) &&
         !LiesIn(run.outputRoot.empty() ? run.output.path : run.outputRoot, real);
}

// `folder`: the subdirectory a catalogue of Scope::kSubdirectory is written
// for, as its messages name it.
CatalogueRun WriteCatalogue(const RunScope& run, Scope scope, bool resetPicturesFound,
                            const std::string& folder) {
  RunSettings* settings = run.settings;
  const BaseFolder& base = run.base;
  if (!IsUsableThumbDirName(settings->thumbDirName)) {
    LogMessage("Error - Thumbnail directory name can not be used(%s)", settings->thumbDirName);
    return CatalogueRun::kBadThumbDirName;
  }
  CatalogueContext ctx;
  TemplateLoad load = LoadTemplate(*settings, settings->templateName, &ctx.sections, base);
  if (load != TemplateLoad::kFromFile && load != TemplateLoad::kBuiltinStyle)
    return CatalogueRun::kTemplateRejected;
  // A template named with -f that is not there is most likely a typing
  // error: the style is used, and said.  The usual name stays silent, as
  // every folder without a template of its own would say it.
  if (load == TemplateLoad::kBuiltinStyle && scope == Scope::kMain &&
      settings->templateName != RunSettings().templateName && settings->verbosity < 6)
    LogMessage("Template file can not be opened, the built-in style is used(%s)",
               settings->templateName);
  ctx.place = run.place;

  ctx.bodyPartIndex = 0;
  ctx.pictureCount = 0;
  if (resetPicturesFound) settings->picturesFound = 0;
  if (scope == Scope::kMain) {
    settings->catalogueFailures = 0;
    settings->thumbnailFailures = 0;
    settings->filesLeftAlone = 0;
    settings->passedOverPictures = 0;
    settings->passedOverFolders = 0;
  }

  const std::string outputName = settings->outputName.value_or(std::string());
  if (!outputName.empty() && IsPictureOutputName(outputName, run.output)) {
    LogMessage("Error - The output file would be written over a picture(%s)", outputName);
    return CatalogueRun::kOutputIsPicture;
  }
  const FileKind kind = outputName.empty() ? FileKind::kMissing : GetFileKind(run.output, outputName);
  if (kind == FileKind::kDirectory || kind == FileKind::kOther) {
    LogMessage("Error - The output file is not a plain file(%s)", outputName);
    return CatalogueRun::kCannotOpen;
  }
  if (kind == FileKind::kRegular && !IsTextOutput(outputName, run.output)) {
    LogMessage("Error - The output file is not a page, left as it is(%s)", outputName);
    return CatalogueRun::kOutputNotAPage;
  }
  if (scope == Scope::kSubdirectory && !outputName.empty() && LeadsOutOfTheRun(run, outputName))
    return CatalogueRun::kOutputLeadsOut;
  // The catalogue is written under a temporary name and takes the place of
  // the earlier one only once it is whole.
  PendingFile pending;
  if (outputName.empty() ||
      !BeginPendingFile(run.output, outputName, NameLookup::kTyped, true,
                        LinkedTarget::kWriteWhereItLeads, &pending)
           .ok()) {
    if (scope == Scope::kMain)
      LogMessage("Can not open output file(%s)", outputName);
    else if (settings->verbosity < 2)
      LogMessage("CHTF: Error opening up: %s", outputName);
    return CatalogueRun::kCannotOpen;
  }
  ctx.output = pending.file;
  const size_t slash = outputName.find_last_of("/\\");
  RemoveStaleTemporaries(run.output,
                         slash == std::string::npos ? std::string() : outputName.substr(0, slash));

  WriteHeader(*settings, &ctx);
  // Whoever follows the run learns first how many pictures it will reach.
  if (scope == Scope::kMain && run.progress) FindRunPictures(run, run.progress);
  SubdirectoryWalked walked;
  if (scope == Scope::kMain)
    walked = [&run](const std::string& sub, const std::string& parent) {
      WriteSubdirectoryCatalogue(run, sub, parent);
    };
  WalkDirectory(run, "", &ctx, walked);
  WriteFooter(*settings, &ctx);

  if (StopRequested(*settings)) {
    // A catalogue of part of the tree never takes the place of a whole one.
    ctx.output = nullptr;
    DiscardPendingFile(&pending);
    if (scope == Scope::kMain) LogMessage("Run stopped, catalogue not written(%s)", outputName);
    return CatalogueRun::kStopped;
  }
  bool leftAlone = false;
  if (!FinishCatalogue(&ctx, &pending, outputName, run.output, &leftAlone)) {
    LogMessage("Error - Can not write output file(%s)", outputName);
    return CatalogueRun::kWriteFailed;
  }
  if (leftAlone)
    LogMessage("No pictures, and the file there was not written by this program: left as it "
               "is(%s)",
               folder.empty() ? outputName : folder + "\\" + outputName);
  if (ctx.pictureCount > 0) NoteCatalogueWritten(ctx.place);
  return CatalogueRun::kDone;
}

// The folder a run works in: its starting folder when it has one that is a
// folder, else the current directory.
BaseFolder RunBase(const RunSettings& settings) {
  BaseFolder base;
  if (!settings.startDirectory.empty())
    base.path = RealFolderPath(CurrentDirectoryBase(), settings.startDirectory);
  if (base.path.empty()) base.path = CurrentDirectory();
  return base;
}

// True when folder `dir` (absolute) or a folder below it that the walk
// would enter holds a picture the catalogue shows.  `inTree` is its path
// below the photo tree: folders whose path there holds the thumbnail
// folder's name are never walked, so their pictures do not count.
bool HoldsPictures(const std::string& dir, const std::string& inTree,
                   const std::string& thumbDirName) {
  std::vector<std::pair<std::string, std::string>> pending{{dir, inTree}};
  std::vector<FileIdentity> seen;
  while (!pending.empty()) {
    const auto [folder, path] = pending.back();
    pending.pop_back();
    if (ContainsIgnoringCase(path, thumbDirName)) continue;
    const IoResult<FileIdentity> identity = GetDirectoryIdentity(CurrentDirectoryBase(), folder);
    if (!identity.ok()) continue;
    if (std::find(seen.begin(), seen.end(), identity.value) != seen.end()) continue;
    seen.push_back(identity.value);
    DirectorySearch search;
    FoundEntry entry;
    for (bool found = FindFirst(CurrentDirectoryBase(), folder + "/*",
                                SearchFilter::kFilesAndDirectories, &search, &entry);
         found; found = FindNext(&search, &entry)) {
      if (!(entry.attributes & kAttrDirectory)) {
        if (IsCataloguedName(entry.name)) return true;
      } else if (entry.name != "." && entry.name != "..") {
        pending.emplace_back(folder + "/" + entry.name, path + "/" + entry.name);
      }
    }
  }
  return false;
}

// Makes settings->outputDirectory (named relative to the current directory)
// the folder the run writes in: made when missing, refused when it is the
// photo folder or one above it (the catalogue would be written among the
// photos, or the walk would find its own output).
CatalogueRun UseOutputFolder(RunScope* run) {
  const std::string& folder = run->settings->outputDirectory;
  // Judged before anything is made: a refused folder is never created.
  if (OutputFolderIsRefused(*run->settings)) {
    LogMessage("Error - The output folder is the photo folder or one above it(%s)", folder);
    return CatalogueRun::kBadOutputFolder;
  }
  if (const IoStatus made = MakeDirectories(CurrentDirectoryBase(), folder); !made.ok()) {
    LogMessage("Error - The output folder can not be made(%s): %s", folder, made.Reason());
    return CatalogueRun::kBadOutputFolder;
  }
  const std::string real = RealFolderPath(CurrentDirectoryBase(), folder);
  if (real.empty() || IsSameOrAncestorDirectory(CurrentDirectoryBase(), real, run->base.path)) {
    LogMessage("Error - The output folder is the photo folder or one above it(%s)", folder);
    return CatalogueRun::kBadOutputFolder;
  }
  // Inside the tree, however it is reached, only a folder of its own: one
  // the walk would catalogue would lose its pictures from the catalogue.
  if (IsSameOrAncestorDirectory(CurrentDirectoryBase(), run->base.path, real) &&
      HoldsPictures(real, RelativeFolderPath(run->base.path, real),
                    run->settings->thumbDirName)) {
    LogMessage("Error - The output folder holds pictures of the tree, or is above them(%s)",
               folder);
    return CatalogueRun::kBadOutputFolder;
  }
  run->output.path = real;
  run->apart = true;
  // The pages are opened by the name the folder was given: links are worked
  // out from there, not from where its links lead (when both are the same
  // folder).
  run->outputShown = LexicalAbsolutePath(folder);
  if (run->outputShown.empty() ||
      RealFolderPath(CurrentDirectoryBase(), run->outputShown) != real)
    run->outputShown = real;
  run->pictureLinks = EngineName(RelativeFolderPath(run->outputShown, run->base.path));
  return CatalogueRun::kDone;
}

}  // namespace

CatalogueRun RunCatalogueSequence(RunSettings* settings, bool resetPicturesFound,
                                  const RunProgressListener& progress, WalkFigures* figures) {
  RunScope run;
  ProgressMeter meter;
  if (progress) {
    meter.listener = progress;
    run.progress = &meter;
  }
  run.base = RunBase(*settings);
  run.output = run.base;
  run.settings = settings;
  const std::string previousLog = LogFilePath();
  if (!settings->outputDirectory.empty()) {
    // Everything the run writes goes into the output folder, which mirrors
    // the photo tree; the photo tree is only read.
    const CatalogueRun refused = UseOutputFolder(&run);
    if (refused != CatalogueRun::kDone) return refused;
  }
  run.treeRoot = run.base.path;
  run.outputRoot = run.output.path;
  WrittenCatalogues written;  // the folders' own catalogues, as they are written
  run.place = MainCataloguePlace(*settings, &written);
  std::unique_ptr<WalkWork> work = StartWalkWork(settings->workers);
  run.work = work.get();
  // Every message of the run goes to the log of the folder it writes in.
  const bool ownLog = !settings->startDirectory.empty() || run.apart;
  if (ownLog) SetLogFile(ToNativePath(run.output, "log.txt"));
  HoldLogFile(true);  // a line per picture: the log is not opened for each
  CatalogueRun result = WriteCatalogue(run, Scope::kMain, resetPicturesFound);
  HoldLogFile(false);
  if (ownLog) SetLogFile(previousLog);
  const WalkFigures done = FinishWalkWork(std::move(work));
  if (figures) *figures = done;
  return result;
}

bool OutputFolderIsRefused(const RunSettings& settings) {
  if (settings.outputDirectory.empty()) return false;
  const std::string toBe = FolderPathToBe(CurrentDirectoryBase(), settings.outputDirectory);
  const std::string photos = RunBase(settings).path;
  if (toBe.empty() || photos.empty()) return false;  // said when it is made
  if (toBe == "/" || toBe == photos) return true;
  return photos.size() > toBe.size() && photos.compare(0, toBe.size(), toBe) == 0 &&
         photos[toBe.size()] == '/';
}

std::string RunFolderFile(const RunSettings& settings, std::string_view name) {
  return ToNativePath(RunBase(settings), name);
}

std::string RunWrittenFile(const RunSettings& settings, std::string_view name) {
  if (settings.outputDirectory.empty()) return RunFolderFile(settings, name);
  BaseFolder output;
  output.path = ToNativePath(CurrentDirectoryBase(), settings.outputDirectory);
  if (output.path.empty() || output.path[0] != '/')
    output.path = CurrentDirectory() + "/" + output.path;
  return ToNativePath(output, name);
}
