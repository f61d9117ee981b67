#include "catalogue/walk.h"

#include <utility>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "catalogue/thumbnail.h"
#include "support/dir_order.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

// State of one walk of a tree: the directories on the current path, by
// identity, so that a symbolic link back to one of them is never followed.
struct WalkState {
  RunSettings* settings;
  CatalogueContext* ctx;
  bool makeOwnCatalogues;  // only the main walk writes per-directory catalogues
  std::vector<FileIdentity> path;
};

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "\\" + name;
}

// An order file is outside input: a listed name that climbs out of the
// directory ("..\x", "/etc") or names the directory itself is refused, so the
// walk stays inside the tree it was started in.
bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return name != ".";
}

void WalkTree(WalkState* state, const std::string& dir);

// Writes the catalogue of subdirectory `sub` into that subdirectory, under
// the output name as entered, with the subdirectory's own template.
void WriteSubdirectoryCatalogue(RunSettings* settings, const std::string& sub) {
  std::string saved = CurrentDirectory();
  int changed = ChangeDirectory(sub);
  if (settings->verbosity < 2) {
    LogMessage("CHTF: changing dir to: %s, chdir=%d", sub, changed);
    LogMessage("CHTF: Current dir is: %s", CurrentDirectory());
  }
  if (changed != 0) {
    if (settings->verbosity < 6) LogMessage("Directory name is invalid: %s", sub);
    return;
  }
  // A rejected template or an output that cannot be opened has logged its
  // message; the walk goes on either way.
  RunSubdirectoryCatalogue(settings);
  if (saved.empty() || ChangeDirectory(saved) != 0)
    LogMessage("Can not return to directory(%s)", saved);
}

// Makes or measures the thumbnail of the current picture.
void KeepThumbnail(RunSettings* settings, CatalogueContext* ctx, const std::string& picture,
                   const std::string& thumb) {
  if (CompareFileTimes(settings->verbosity, picture, thumb) > 0 || settings->forceThumbnails) {
    if (settings->verbosity < 6) LogMessage("Creating thumb %s -> %s ", picture, thumb);
    int result = MakeThumbnail(picture, thumb, &ctx->thumbnailWidth, &ctx->thumbnailHeight);
    // A first thumbnail still above 128 pixels is made once more from itself.
    if (result == 0 && ChooseScale(ctx->thumbnailWidth, ctx->thumbnailHeight) != 1)
      result = MakeThumbnail(thumb, thumb, &ctx->thumbnailWidth, &ctx->thumbnailHeight);
    if (settings->verbosity < 2) LogMessage("CHTF: mkthumb: %d", result);
    settings->thumbnailsCreated++;
  } else {
    if (settings->verbosity < 6) LogMessage("Using thumbnail: %s", thumb);
    int result = ReadJpegSize(thumb, &ctx->thumbnailWidth, &ctx->thumbnailHeight);
    if (settings->verbosity < 2) LogMessage("GetJpgSize: %d", result);
  }
}

void WalkTree(WalkState* state, const std::string& dir) {
  RunSettings* settings = state->settings;
  CatalogueContext* ctx = state->ctx;
  if (!dir.empty() && ContainsIgnoringCase(dir, settings->thumbDirName)) return;

  FileIdentity identity;
  bool known = GetDirectoryIdentity(dir, &identity);
  if (known) state->path.push_back(identity);

  std::string picturePattern = Join(dir, "*.jpg");
  ctx->directoryName = dir;
  if (settings->verbosity < 3) LogMessage("Looking for: %s", picturePattern);

  int foundHere = 0;
  DirectorySearch search;
  FoundEntry entry;
  for (int s = FindFirst(picturePattern, SearchFilter::kPlainFiles, &search, &entry); s == 0;
       s = FindNext(&search, &entry)) {
    std::string thumbDir = Join(dir, settings->thumbDirName);
    if (foundHere == 0) MakeDirectory(thumbDir);
    ctx->pictureCount++;
    settings->picturesFound++;
    if (++foundHere == 1) WriteDirectoryStart(*settings, ctx);

    std::string thumb = Join(thumbDir, entry.name);
    std::string picture = Join(dir, entry.name);
    ctx->thumbnailPath = thumb;
    ctx->picturePath = picture;
    ctx->pictureName = entry.name;
    if (settings->verbosity < 4) LogMessage("  %s", picture);

    // The picture's size as viewers show it: a picture stored sideways
    // (EXIF orientation 5 to 8) has its width and height exchanged.
    int orientation = 1;
    if (ReadJpegSize(picture, &ctx->pictureWidth, &ctx->pictureHeight, &orientation) == 0 &&
        orientation >= 5)
      std::swap(ctx->pictureWidth, ctx->pictureHeight);
    KeepThumbnail(settings, ctx, picture, thumb);

    ctx->fileSize = GetFileSize(*settings, picture);
    FormatFileSize(*settings, ctx->fileSize, &ctx->sizeText);
    ConvertSeparators(*settings, ctx);
    WriteImageEntry(*settings, ctx);
  }
  if (foundHere > 0) WriteDirectoryEnd(*settings, ctx);

  std::string subPattern = Join(dir, "*.");
  if (settings->verbosity < 2) LogMessage(" InDir = %s", subPattern);
  if (settings->recurse) {
    DirectoryIteration it;
    for (int s = OpenDirectoryOrder(&it, dir, subPattern, settings->orderFileName,
                                    OrderFileVoice::kCatalogue, settings->verbosity);
         s == 0; s = NextDirectory(&it)) {
      const std::string name = it.currentName;
      if (name == "." || name == "..") continue;
      settings->recursionLevel++;
      if (settings->verbosity < 4) LogMessage("CHTF: CurRecLev: %d", settings->recursionLevel);
      std::string sub = Join(dir, name);
      if (settings->verbosity < 5) LogMessage("Working on directory: %s", sub);

      FileIdentity subIdentity;
      bool loop = false;
      if (GetDirectoryIdentity(sub, &subIdentity)) {
        for (const FileIdentity& onPath : state->path) loop = loop || onPath == subIdentity;
      }
      if (!StaysInside(name)) {
        LogMessage("Directory name is invalid: %s", sub);
      } else if (loop) {
        if (settings->verbosity < 6)
          LogMessage("Directory already on the walk path, passed over: %s", sub);
      } else {
        WalkTree(state, sub);
        if (state->makeOwnCatalogues && settings->perDirectoryCatalogues &&
            !ContainsIgnoringCase(sub, settings->thumbDirName))
          WriteSubdirectoryCatalogue(settings, sub);
      }
      settings->recursionLevel--;
    }
  }
  if (known) state->path.pop_back();
}

}  // namespace

bool IsUsableThumbDirName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

int WalkDirectory(RunSettings* settings, const std::string& dir, CatalogueContext* ctx,
                  WalkCatalogues catalogues) {
  if (!IsUsableThumbDirName(settings->thumbDirName)) return 1;
  WalkState state{settings, ctx, catalogues == WalkCatalogues::kEachSubdirectory, {}};
  WalkTree(&state, dir);
  return 0;
}
