#include "gui/catalogue_job.h"

#include <QThread>

#include <map>
#include <string>
#include <vector>

#include "catalogue/walk.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "support/tree_cursor.h"

namespace {

// The job whose hook is installed in the run log.
CatalogueJob* g_hookOwner = nullptr;

// The pictures in folder `dir` (under `base`), as the walk finds them: the
// JPEG names, but not one holding a '\\', which the walk cannot tell from a
// path.  Each folder is searched once, however often it is walked.
int PicturesIn(const BaseFolder& base, const std::string& dir, std::map<std::string, int>* listed) {
  const std::string native = ToNativePath(base, dir.empty() ? std::string(".") : dir);
  auto [it, added] = listed->try_emplace(native, 0);
  if (!added) return it->second;
  DirectorySearch search;
  FoundEntry entry;
  for (bool found = FindFirst(base, dir.empty() ? std::string("*") : dir + "\\*",
                              SearchFilter::kPlainFiles, &search, &entry);
       found; found = FindNext(&search, &entry))
    if (IsCataloguedName(entry.name) && entry.name.find('\\') == std::string::npos) ++it->second;
  return it->second;
}

// The pictures one walk from `base` reaches, going the walk's own way (its
// tree cursor, silent); the folders it enters are added to *entered when
// given.  -1 once *stop reads true.
int CountWalk(const BaseFolder& base, const RunSettings& settings, const std::atomic<bool>* stop,
              std::map<std::string, int>* listed, std::vector<std::string>* entered) {
  TreeCursor cursor(CatalogueTreeRules(base, settings, TreeVoice::kSilent), std::string());
  int pictures = 0;
  TreeStep step;
  while (cursor.Next(&step)) {
    if (stop && stop->load()) return -1;
    if (step.kind != TreeStep::kEnter) continue;
    if (entered && step.depth > 0) entered->push_back(step.path);
    pictures += PicturesIn(base, step.path, listed);
  }
  return pictures;
}

}  // namespace

int CountRunPictures(const RunSettings& settings, const std::atomic<bool>* stop) {
  // The run's folder, or the current directory when it cannot be entered.
  BaseFolder top;
  top.path = RealFolderPath(CurrentDirectoryBase(), settings.startDirectory);
  if (settings.startDirectory.empty() || top.path.empty()) top.path = CurrentDirectory();
  std::map<std::string, int> listed;
  std::vector<std::string> entered;
  int pictures = CountWalk(top, settings, stop, &listed,
                           settings.perDirectoryCatalogues ? &entered : nullptr);
  // Each folder the walk entered gets a catalogue of its own, made by a walk
  // from that folder.
  for (const std::string& folder : entered) {
    if (pictures < 0) break;
    BaseFolder sub;
    sub.path = RealFolderPath(top, folder);
    if (sub.path.empty()) continue;
    const int more = CountWalk(sub, settings, stop, &listed, nullptr);
    pictures = more < 0 ? -1 : pictures + more;
  }
  return pictures;
}


bool IsPictureLine(std::string_view line) {
  const std::string marker = " " + ProgramTag() + ": ";
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return false;
  std::string_view message = line.substr(at + marker.size());
  return message.starts_with("Creating thumb ") || message.starts_with("Using thumbnail: ");
}

CatalogueJob::CatalogueJob(QObject* parent) : QObject(parent) {
  g_hookOwner = this;
  SetLogLineHook([this](const std::string& line) { Hooked(line); });
}

CatalogueJob::~CatalogueJob() {
  if (thread_) {
    stop_ = true;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
  }
  if (g_hookOwner == this) {
    g_hookOwner = nullptr;
    SetLogLineHook({});
  }
}

bool CatalogueJob::Start(const RunSettings& settings) {
  if (thread_) return false;
  run_ = settings;
  stop_ = false;
  run_.stopRequested = &stop_;
  picturesDone_ = 0;
  thread_ = QThread::create([this] { Work(); });
  // Emitted on the run's thread as it ends, after everything else it emitted.
  connect(thread_, &QThread::finished, this, &CatalogueJob::ThreadEnded, Qt::QueuedConnection);
  thread_->start();
  return true;
}

void CatalogueJob::RequestStop() {
  if (thread_) stop_ = true;
}

void CatalogueJob::Work() {
  const std::string earlierLog = LogFilePath();
  // With an output folder the photo tree is only read: the log is written
  // there too.
  SetLogFile(RunWrittenFile(run_, "log.txt"));
  if (run_.verbosity < kPictureLineVerbosity) {
    int pictures = CountRunPictures(run_, &stop_);
    if (pictures >= 0) emit PicturesCounted(pictures);
  }
  countingLines_ = true;
  result_ = RunCatalogueSequence(&run_, true);
  countingLines_ = false;
  if (result_ == CatalogueRun::kDone) LogMessage("Total Thumbs found: %d", run_.picturesFound);
  SetLogFile(earlierLog);
}

void CatalogueJob::Hooked(const std::string& line) {
  // Only signals leave here: the receivers connect with
  // Qt::QueuedConnection, so a line reaches them through their own thread's
  // event loop, after this call has returned.
  emit LineLogged(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  if (countingLines_ && IsPictureLine(line)) emit PicturesDone(++picturesDone_);
}

void CatalogueJob::ThreadEnded() {
  // Everything the run's thread emitted was posted before this.
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
  emit Finished();
}
