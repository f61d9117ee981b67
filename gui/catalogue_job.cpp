#include "gui/catalogue_job.h"

#include <QThread>

#include <map>
#include <string>
#include <vector>

#include "catalogue/walk.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

// The job whose hook is installed in the run log.
CatalogueJob* g_hookOwner = nullptr;

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// What the count needs of one folder, read once however often it is walked.
struct Listing {
  int pictures = 0;
  std::vector<std::string> subfolders;  // as the walk's search finds them
};

class PictureCounter {
 public:
  PictureCounter(const RunSettings& settings, const std::atomic<bool>* stop)
      : settings_(settings), stop_(stop) {}

  bool Stopped() {
    if (stop_ && stop_->load()) stopped_ = true;
    return stopped_;
  }

  // The pictures one walk from `top` reaches, as the walk goes: the folders
  // it enters are added to *entered (by their names under top) when given.
  int Walk(const std::string& top, std::vector<std::string>* entered) {
    std::vector<FileIdentity> path;
    return WalkFolder(top, "", &path, entered);
  }

 private:
  int WalkFolder(const std::string& top, const std::string& folder,
                 std::vector<FileIdentity>* path, std::vector<std::string>* entered) {
    if (Stopped()) return 0;
    if (!folder.empty() && ContainsIgnoringCase(folder, settings_.thumbDirName)) return 0;
    if (entered && !folder.empty()) entered->push_back(folder);
    const std::string dir = Join(top, folder);
    FileIdentity identity;
    bool known = GetDirectoryIdentity(dir.empty() ? "." : dir, &identity);
    if (known) path->push_back(identity);

    const Listing& listing = List(dir);
    int pictures = listing.pictures;
    if (settings_.recurse) {
      for (const std::string& name : listing.subfolders) {
        const std::string sub = Join(folder, name);
        FileIdentity subIdentity;
        bool loop = false;
        if (GetDirectoryIdentity(Join(top, sub), &subIdentity))
          for (const FileIdentity& onPath : *path) loop = loop || onPath == subIdentity;
        if (!loop) pictures += WalkFolder(top, sub, path, entered);
      }
    }
    if (known) path->pop_back();
    return pictures;
  }

  const Listing& List(const std::string& dir) {
    auto [it, added] = listings_.try_emplace(dir);
    if (!added) return it->second;
    Listing& listing = it->second;
    DirectorySearch search;
    FoundEntry entry;
    for (int s = FindFirst(Join(dir, "*"), SearchFilter::kPlainFiles, &search, &entry);
         s == 0 && !Stopped(); s = FindNext(&search, &entry)) {
      // The walk passes over a name holding a '\', which it cannot tell from
      // a path.
      if (IsPictureName(entry.name) && entry.name.find('\\') == std::string::npos)
        ++listing.pictures;
    }
    if (settings_.recurse) {
      for (int s = FindFirst(Join(dir, "*."), SearchFilter::kFilesAndDirectories, &search, &entry);
           s == 0 && !Stopped(); s = FindNext(&search, &entry)) {
        if ((entry.attributes & kAttrDirectory) && entry.name != "." && entry.name != ".." &&
            entry.name.find('\\') == std::string::npos)
          listing.subfolders.push_back(entry.name);
      }
    }
    return listing;
  }

  const RunSettings& settings_;
  const std::atomic<bool>* stop_;
  bool stopped_ = false;
  std::map<std::string, Listing> listings_;  // by folder path
};

}  // namespace

int CountRunPictures(const RunSettings& settings, const std::atomic<bool>* stop) {
  // The run's folder, or the current directory when it cannot be entered.
  const std::string top =
      IsDirectory(settings.startDirectory) ? ToNativePath(settings.startDirectory) : std::string();
  PictureCounter counter(settings, stop);
  std::vector<std::string> entered;
  int pictures = counter.Walk(top, settings.perDirectoryCatalogues ? &entered : nullptr);
  // Each folder the walk entered gets a catalogue of its own, made by a walk
  // from that folder.
  for (const std::string& folder : entered) pictures += counter.Walk(Join(top, folder), nullptr);
  return counter.Stopped() ? -1 : pictures;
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
  SetLogFile(RunFolderFile(run_, "log.txt"));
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
