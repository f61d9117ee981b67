#include "catalogue/walk.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "catalogue/thumbnail.h"
#include "catalogue/work_pool.h"
#include "support/dir_order.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

std::atomic<int> g_requestedWorkers{0};
WalkFigures g_lastFigures;

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "\\" + name;
}

// A name holding a backslash cannot be told apart from a path of two parts: the
// walk would read, measure and link another file than the one found.
bool IsUsableName(const std::string& name) { return name.find('\\') == std::string::npos; }

// --- What the walk learns about one picture from its files ----------------------
//
// Everything the walk needs from a picture's files: its size, the freshness
// test, and the thumbnail made in memory (or the size of the fresh one), with
// what each step would have logged.  A worker gathers it ahead of the walk;
// the walk applies it when it reaches the picture, logging what was kept and
// writing the thumbnail, so that every file, line and counter is what a walk
// that did each step itself, in its own order, would give.
struct PictureFacts {
  // What to gather.
  std::string directory;  // absolute: the names below are relative to it
  std::string picture, thumb;
  int verbosity = 5;
  bool force = false;

  // The two files as they were before anything was read from them: facts
  // gathered ahead are used only when both are still so.
  FileStamp pictureStamp, thumbStamp;

  CapturedLog sizeLog;  // ReadJpegSize of the picture
  int sizeResult = 0;
  int width = 0, height = 0, orientation = 1;

  CapturedLog freshnessLog;  // CompareFileTimes
  int freshness = 0;
  bool make = false;  // a thumbnail is made (not fresh, or forced)

  CapturedLog makeLog;  // MakeThumbnailImage
  int makeResult = 0;
  ThumbnailImage image;

  CapturedLog measureLog;  // ReadJpegSize of a fresh thumbnail
  int measureResult = 0;
  int thumbWidth = 0, thumbHeight = 0;

  PoolTask task;
};

std::unique_ptr<PictureFacts> NewFacts(const RunSettings& settings, const std::string& directory,
                                       const std::string& picture, const std::string& thumb) {
  auto facts = std::make_unique<PictureFacts>();
  facts->directory = directory;
  facts->picture = picture;
  facts->thumb = thumb;
  facts->verbosity = settings.verbosity;
  facts->force = settings.forceThumbnails != 0;
  return facts;
}

// Reads what the walk needs from the files; writes nothing and logs nothing
// (it is kept).  Runs on a worker or on the walk's own thread.
void GatherFacts(PictureFacts* f) {
  SetThreadDirectory(f->directory);
  f->pictureStamp = GetFileStamp(f->picture, NameLookup::kExactLast);
  f->thumbStamp = GetFileStamp(f->thumb, NameLookup::kExactLast);
  {
    ScopedLogCapture capture(&f->sizeLog);
    f->sizeResult = ReadJpegSize(f->picture, &f->width, &f->height, &f->orientation);
  }
  {
    ScopedLogCapture capture(&f->freshnessLog);
    f->freshness = CompareFileTimes(f->verbosity, f->picture, f->thumb);
  }
  f->make = f->freshness > 0 || f->force;
  if (f->make) {
    ScopedLogCapture capture(&f->makeLog);
    f->makeResult = MakeThumbnailImage(f->picture, &f->image);
  } else {
    ScopedLogCapture capture(&f->measureLog);
    f->measureResult = ReadJpegSize(f->thumb, &f->thumbWidth, &f->thumbHeight);
  }
  SetThreadDirectory("");
}

// The size of the thumbnail a write could not replace, if there is one;
// 0 x 0 otherwise.  Reads silently: the failure has been reported.
void MeasureKeptThumbnail(const std::string& thumb, CatalogueContext* ctx) {
  CapturedLog dropped;
  ScopedLogCapture capture(&dropped);
  int width = 0, height = 0;
  ReadJpegSize(thumb, &width, &height);
  ctx->thumbnailWidth = width;
  ctx->thumbnailHeight = height;
}

// The walk's steps for one picture, from its facts: the picture's size, the
// freshness test, then the thumbnail made (written here) and counted, or the
// fresh one measured.  With `thumbsRefused` (a thumbnail folder that is the
// picture's folder or above it) only the picture's size is taken: no
// thumbnail is written or read, and the entry shows none.
void ApplyFacts(RunSettings* settings, CatalogueContext* ctx, const PictureFacts& f,
                bool thumbsRefused) {
  // The picture's size as viewers show it: a picture stored sideways (EXIF
  // orientation 5 to 8) has its width and height exchanged.
  ReplayLog(f.sizeLog);
  if (f.sizeResult == 0) {
    ctx->pictureWidth = f.width;
    ctx->pictureHeight = f.height;
    if (f.orientation >= 5) std::swap(ctx->pictureWidth, ctx->pictureHeight);
  }
  if (thumbsRefused) {
    ctx->thumbnailWidth = 0;
    ctx->thumbnailHeight = 0;
    return;
  }
  ReplayLog(f.freshnessLog);
  if (f.make) {
    if (settings->verbosity < 6) LogMessage("Creating thumb %s -> %s ", f.picture, f.thumb);
    ReplayLog(f.makeLog);
    int result = f.makeResult;
    if (f.image.sized) {
      ctx->thumbnailWidth = f.image.width;
      ctx->thumbnailHeight = f.image.height;
    }
    if (!f.image.jpeg.empty()) {
      const FileIdentity picture{f.pictureStamp.device, f.pictureStamp.inode};
      std::string reason;
      if (WriteThumbnailImage(f.thumb, f.image, f.pictureStamp.exists ? &picture : nullptr,
                              &reason) == 0) {
        settings->thumbnailsCreated++;
      } else {
        // Not written: the entry shows the thumbnail that is still there.
        result = 1;
        LogMessage("Thumbnail not written: %s (%s)", f.thumb,
                   reason.empty() ? std::string("unknown reason") : reason);
        MeasureKeptThumbnail(f.thumb, ctx);
      }
    }
    if (settings->verbosity < 2) LogMessage("CHTF: mkthumb: %d", result);
  } else {
    if (settings->verbosity < 6) LogMessage("Using thumbnail: %s", f.thumb);
    ReplayLog(f.measureLog);
    if (f.measureResult == 0) {
      ctx->thumbnailWidth = f.thumbWidth;
      ctx->thumbnailHeight = f.thumbHeight;
    }
    if (settings->verbosity < 2) LogMessage("GetJpgSize: %d", f.measureResult);
  }
}

// --- Work ahead of the walk -----------------------------------------------------

// The order in which a walk will reach the pictures of its tree, found by
// walking the tree the way WalkTree does (the same directories passed over,
// the same order files), silently and without touching anything.  The
// catalogues of subdirectories, walks of their own, are not foreseen.
class PicturePredictor {
 public:
  PicturePredictor(const RunSettings& settings, const std::string& start)
      : thumbDirName_(settings.thumbDirName),
        orderFileName_(settings.orderFileName),
        recurse_(settings.recurse != 0),
        start_(start) {}

  // The next picture, as the directory and name the walk will build its
  // paths from; false when there is none.
  bool Next(std::string* dir, std::string* name);

 private:
  struct Frame {
    std::string dir;
    std::vector<std::string> pictures;
    size_t nextPicture = 0;
    std::unique_ptr<DirectoryIteration> subdirectories;  // once opened
    bool identityKnown = false;
  };

  void Enter(const std::string& dir);
  void Leave();
  bool OnPath(const std::string& dir) const;

  std::string thumbDirName_, orderFileName_;
  bool recurse_;
  std::string start_;
  bool started_ = false;
  std::vector<Frame> stack_;
  std::vector<FileIdentity> path_;
};

void PicturePredictor::Enter(const std::string& dir) {
  if (!dir.empty() && ContainsIgnoringCase(dir, thumbDirName_)) return;
  Frame frame;
  frame.dir = dir;
  FileIdentity identity;
  frame.identityKnown = GetDirectoryIdentity(dir, &identity);
  if (frame.identityKnown) path_.push_back(identity);
  DirectorySearch search;
  FoundEntry entry;
  for (int s = FindFirst(Join(dir, "*.jpg"), SearchFilter::kPlainFiles, &search, &entry); s == 0;
       s = FindNext(&search, &entry))
    if (IsUsableName(entry.name)) frame.pictures.push_back(entry.name);
  stack_.push_back(std::move(frame));
}

void PicturePredictor::Leave() {
  if (stack_.back().identityKnown) path_.pop_back();
  stack_.pop_back();
}

bool PicturePredictor::OnPath(const std::string& dir) const {
  FileIdentity identity;
  return GetDirectoryIdentity(dir, &identity) &&
         std::find(path_.begin(), path_.end(), identity) != path_.end();
}

bool PicturePredictor::Next(std::string* dir, std::string* name) {
  if (!started_) {
    started_ = true;
    Enter(start_);
  }
  // The order files are read without a word: none of the iteration's
  // messages passes this gate.
  constexpr int kSilent = 9;
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.nextPicture < frame.pictures.size()) {
      *dir = frame.dir;
      *name = frame.pictures[frame.nextPicture++];
      return true;
    }
    int status = -1;
    if (recurse_) {
      if (!frame.subdirectories) {
        frame.subdirectories = std::make_unique<DirectoryIteration>();
        status = OpenDirectoryOrder(frame.subdirectories.get(), frame.dir, Join(frame.dir, "*."),
                                    orderFileName_, OrderFileVoice::kCatalogue, kSilent);
      } else {
        status = NextDirectory(frame.subdirectories.get());
      }
    }
    std::string sub;
    for (; status == 0; status = NextDirectory(frame.subdirectories.get())) {
      const std::string& subName = frame.subdirectories->currentName;
      if (subName == "." || subName == ".." || !StaysInsideFolder(subName)) continue;
      sub = Join(frame.dir, subName);
      if (!OnPath(sub)) break;
    }
    if (status != 0) {
      Leave();
      continue;
    }
    Enter(sub);  // `frame` may be gone after this
  }
  return false;
}

// What all the walks of one run share: the worker pool, made by the
// outermost walk, and the figures.
struct WalkWork {
  std::unique_ptr<WorkerPool> pool;  // none with one worker
  int depth = 0;                     // walks running inside one another
  int inFlight = 0;                  // pictures in the windows of all walks
  WalkFigures figures;
};

// The work of the walk that is running on this thread, if any.
thread_local WalkWork* t_work = nullptr;

// The pictures one walk has handed to the workers ahead of itself, in the
// order it is expected to reach them: a window of at most `capacity`.
struct Lookahead {
  WalkWork* work = nullptr;
  int priority = 0;     // a walk inside another goes first
  size_t capacity = 0;  // 0: nothing is gathered ahead
  std::string directory;
  std::unique_ptr<PicturePredictor> predictor;
  std::deque<std::unique_ptr<PictureFacts>> window;
};

// State of one walk of a tree: the directories on the current path, by
// identity, so that a symbolic link back to one of them is never followed;
// and its work ahead.
struct WalkState {
  RunSettings* settings;
  CatalogueContext* ctx;
  bool makeOwnCatalogues;  // only the main walk writes per-directory catalogues
  std::vector<FileIdentity> path;
  Lookahead ahead;
};

// Hands the next foreseen pictures to the workers until the window is full.
void FillWindow(WalkState* state) {
  Lookahead& ahead = state->ahead;
  std::string dir, name;
  while (ahead.window.size() < ahead.capacity && ahead.predictor->Next(&dir, &name)) {
    std::string thumb = Join(Join(dir, state->settings->thumbDirName), name);
    auto facts = NewFacts(*state->settings, ahead.directory, Join(dir, name), thumb);
    PictureFacts* f = facts.get();
    f->task.priority = ahead.priority;
    f->task.work = [f] { GatherFacts(f); };
    ahead.work->pool->Submit(&f->task);
    ahead.window.push_back(std::move(facts));
    WalkFigures& figures = ahead.work->figures;
    figures.window = std::max(figures.window, static_cast<int>(ahead.window.size()));
    figures.mostInFlight = std::max(figures.mostInFlight, ++ahead.work->inFlight);
  }
}

// Takes back every picture of the window before `end`, gathered or not.
void Withdraw(Lookahead* ahead, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    ahead->work->pool->Withdraw(&ahead->window.front()->task);
    ahead->window.pop_front();
    ahead->work->inFlight--;
    ahead->work->figures.withdrawn++;
  }
}

// The facts of the picture the walk has reached: from the window when they
// were gathered ahead and its files have not changed since, otherwise
// gathered now.
std::unique_ptr<PictureFacts> FactsFor(WalkState* state, const std::string& picture,
                                       const std::string& thumb) {
  Lookahead& ahead = state->ahead;
  std::unique_ptr<PictureFacts> facts;
  size_t at = 0;
  while (at < ahead.window.size() &&
         !(ahead.window[at]->picture == picture && ahead.window[at]->thumb == thumb))
    ++at;
  if (at < ahead.window.size()) {
    // Pictures foreseen before this one were not reached after all.
    Withdraw(&ahead, at);
    ahead.work->pool->Wait(&ahead.window.front()->task);
    facts = std::move(ahead.window.front());
    ahead.window.pop_front();
    ahead.work->inFlight--;
    FillWindow(state);
    if (GetFileStamp(picture, NameLookup::kExactLast) == facts->pictureStamp &&
        GetFileStamp(thumb, NameLookup::kExactLast) == facts->thumbStamp) {
      ahead.work->figures.usedAhead++;
      return facts;
    }
    ahead.work->figures.gatheredAgain++;
  } else if (ahead.work) {
    ahead.work->figures.gatheredByWalk++;
  }
  facts = NewFacts(*state->settings, ahead.directory, picture, thumb);
  GatherFacts(facts.get());
  return facts;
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
  // A rejected template has logged its message; an output that cannot be
  // opened or written is reported here, whatever the verbosity.  The walk
  // goes on either way, and the run ends with a failure.
  const CatalogueRun result = RunSubdirectoryCatalogue(settings);
  if (result == CatalogueRun::kCannotOpen)
    LogMessage("Can not open output file(%s)", Join(sub, settings->outputName.value_or("")));
  if (result != CatalogueRun::kDone && result != CatalogueRun::kStopped)
    settings->catalogueFailures++;
  if (saved.empty() || ChangeDirectory(saved) != 0)
    LogMessage("Can not return to directory(%s)", saved);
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
  bool thumbsRefused = false;
  DirectorySearch search;
  FoundEntry entry;
  for (int s = FindFirst(picturePattern, SearchFilter::kPlainFiles, &search, &entry); s == 0;
       s = FindNext(&search, &entry)) {
    if (StopRequested(*settings)) break;
    if (!IsUsableName(entry.name)) {
      LogMessage("Picture name can not be used, passed over: %s", Join(dir, entry.name));
      continue;
    }
    std::string thumbDir = Join(dir, settings->thumbDirName);
    if (foundHere == 0) {
      MakeDirectory(thumbDir);
      // A thumbnail folder that is a link to this folder or one above it
      // would put every thumbnail over a picture.
      thumbsRefused = IsSameOrAncestorDirectory(thumbDir, dir);
      if (thumbsRefused)
        LogMessage("Thumbnail directory leads back to the pictures, no thumbnails made in it: %s",
                   thumbDir);
      else
        RemoveStaleTemporaries(thumbDir);
    }
    ctx->pictureCount++;
    settings->picturesFound++;
    if (++foundHere == 1) WriteDirectoryStart(*settings, ctx);

    std::string thumb = Join(thumbDir, entry.name);
    std::string picture = Join(dir, entry.name);
    ctx->thumbnailPath = thumb;
    ctx->picturePath = picture;
    ctx->pictureName = entry.name;
    if (settings->verbosity < 4) LogMessage("  %s", picture);

    std::unique_ptr<PictureFacts> facts = FactsFor(state, picture, thumb);
    ApplyFacts(settings, ctx, *facts, thumbsRefused);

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
      if (StopRequested(*settings)) break;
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
      if (!StaysInsideFolder(name)) {
        LogMessage("Directory name is invalid: %s", sub);
      } else if (loop) {
        if (settings->verbosity < 6)
          LogMessage("Directory already on the walk path, passed over: %s", sub);
      } else {
        WalkTree(state, sub);
        if (state->makeOwnCatalogues && settings->perDirectoryCatalogues && !StopRequested(*settings) &&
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

  // The outermost walk of a run starts the workers; the walks of the
  // subdirectories' catalogues inside it use them too.
  std::unique_ptr<WalkWork> own;
  if (!t_work) {
    own = std::make_unique<WalkWork>();
    int workers = g_requestedWorkers.load();
    if (workers <= 0) workers = UsableProcessors();
    own->figures.workers = workers;
    if (workers > 1) own->pool = std::make_unique<WorkerPool>(workers);
    t_work = own.get();
  }
  WalkWork* work = t_work;

  WalkState state{settings, ctx, catalogues == WalkCatalogues::kEachSubdirectory, {}, {}};
  state.ahead.work = work;
  state.ahead.priority = work->depth;
  state.ahead.directory = CurrentDirectory();
  if (work->pool && !state.ahead.directory.empty()) {
    // Enough to keep every worker busy across the end of a folder.
    state.ahead.capacity =
        static_cast<size_t>(kWalkWindowPerWorker) * static_cast<size_t>(work->pool->threads());
    state.ahead.predictor = std::make_unique<PicturePredictor>(*settings, dir);
    FillWindow(&state);
  }
  work->depth++;
  WalkTree(&state, dir);
  work->depth--;
  if (state.ahead.capacity > 0) Withdraw(&state.ahead, state.ahead.window.size());

  if (own) {
    g_lastFigures = own->figures;
    own->pool.reset();  // joins the workers
    t_work = nullptr;
  }
  return 0;
}

void SetWalkWorkers(int workers) { g_requestedWorkers = workers < 0 ? 0 : workers; }

WalkFigures LastWalkFigures() { return g_lastFigures; }
