#include "catalogue/run_progress.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "catalogue/run_settings.h"
#include "catalogue/walk.h"
#include "support/tree_cursor.h"

namespace {

// The native path of folder `dir` under `base`, from the text alone.
std::string FolderPath(const BaseFolder& base, const std::string& dir) {
  if (dir.empty()) return base.path;
  std::string path = dir;
  std::replace(path.begin(), path.end(), '\\', '/');
  return base.path == "/" ? "/" + path : base.path + "/" + path;
}

// REQUIRES: meter->lock held.
void Tell(const ProgressMeter& meter) {
  if (meter.listener) meter.listener(meter.now);
}

// The pictures in folder `dir` (under `base`) that the walk writes entries
// for: the catalogued names, but not one holding a '\\', which the walk
// cannot tell from a path.  Each folder path is listed once.
int PicturesIn(const BaseFolder& base, const std::string& dir,
               std::map<std::string, int>* listed) {
  auto [it, added] = listed->try_emplace(FolderPath(base, dir), 0);
  if (!added) return it->second;
  DirectorySearch search;
  FoundEntry entry;
  for (bool found = FindFirst(base, dir.empty() ? std::string("*") : dir + "\\*",
                              SearchFilter::kPlainFiles, &search, &entry);
       found; found = FindNext(&search, &entry))
    if (IsCataloguedName(entry.name) && entry.name.find('\\') == std::string::npos)
      ++it->second;
  return it->second;
}

// The pictures one walk from `base` reaches, going the walk's own way (its
// tree cursor, silent), each folder's told to the meter; the subfolders the
// walk reports for catalogues of their own are added to *reported when
// given.  -1 once the run is asked to stop.
int FindInWalk(const BaseFolder& base, const RunSettings& settings, ProgressMeter* meter,
               std::map<std::string, int>* listed, std::vector<std::string>* reported) {
  TreeCursor cursor(CatalogueTreeRules(base, settings, TreeVoice::kSilent), std::string());
  int pictures = 0;
  TreeStep step;
  while (cursor.Next(&step)) {
    if (StopRequested(settings)) return -1;
    if (step.kind != TreeStep::kEnter) continue;
    // As the walk reports them (WalkDirectory's `walked`).
    if (reported && step.depth > 0 &&
        !PassedOverBySkipName(step.path, step.path, settings.thumbDirName,
                              settings.allFolders != 0))
      reported->push_back(step.path);
    const int here = PicturesIn(base, step.path, listed);
    pictures += here;
    if (here > 0) NoteFound(meter, base, step.path, here);
  }
  return StopRequested(settings) ? -1 : pictures;
}

}  // namespace

void NoteFound(ProgressMeter* meter, const BaseFolder& base, const std::string& dir, int count) {
  if (!meter) return;
  std::lock_guard<std::mutex> hold(meter->lock);
  meter->now.found += count;
  meter->now.folder = FolderPath(base, dir);
  Tell(*meter);
}

void NoteFoundAll(ProgressMeter* meter) {
  if (!meter) return;
  std::lock_guard<std::mutex> hold(meter->lock);
  meter->now.foundAll = true;
  Tell(*meter);
}

void NoteFolder(ProgressMeter* meter, const BaseFolder& base, const std::string& dir) {
  if (!meter) return;
  std::string folder = FolderPath(base, dir);
  std::lock_guard<std::mutex> hold(meter->lock);
  if (folder == meter->now.folder) return;
  meter->now.folder = std::move(folder);
  Tell(*meter);
}

void NotePictureDone(ProgressMeter* meter) {
  if (!meter) return;
  std::lock_guard<std::mutex> hold(meter->lock);
  meter->now.done++;
  Tell(*meter);
}

int FindRunPictures(const RunScope& run, ProgressMeter* meter) {
  const RunSettings& settings = *run.settings;
  std::map<std::string, int> listed;
  std::vector<std::string> reported;
  int pictures = FindInWalk(run.base, settings, meter, &listed,
                            settings.perDirectoryCatalogues ? &reported : nullptr);
  // Each subfolder reported gets a catalogue of its own, made by a walk from
  // that folder (WriteSubdirectoryCatalogue).
  for (const std::string& folder : reported) {
    if (pictures < 0) break;
    BaseFolder sub;
    sub.path = RealFolderPath(run.base, folder);
    if (sub.path.empty()) continue;
    const int more = FindInWalk(sub, settings, meter, &listed, nullptr);
    pictures = more < 0 ? -1 : pictures + more;
  }
  if (pictures >= 0) NoteFoundAll(meter);
  return pictures;
}
