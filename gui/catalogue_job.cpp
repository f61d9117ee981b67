#include "gui/catalogue_job.h"

#include <QFile>
#include <QThread>

#include <string>

#include "catalogue/run_progress.h"
#include "support/platform.h"
#include "support/run_log.h"

CatalogueJob::CatalogueJob(QObject* parent)
    : QObject(parent), hookTarget_(std::make_shared<HookTarget>()) {
  hookTarget_->job = this;
  // Only a signal leaves the hook: the receivers connect with
  // Qt::QueuedConnection, so a line reaches them through their own thread's
  // event loop, after the hook has returned.
  SetLogLineHook([target = hookTarget_](const std::string& line) {
    std::lock_guard<std::mutex> hold(target->lock);
    if (target->job)
      emit target->job->LineLogged(
          QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  });
}

CatalogueJob::~CatalogueJob() {
  if (thread_) {
    stop_ = true;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
  }
  // The hook may stay installed: from now on it reaches nobody.
  std::lock_guard<std::mutex> hold(hookTarget_->lock);
  hookTarget_->job = nullptr;
}

bool CatalogueJob::Start(const RunSettings& settings) {
  if (thread_) return false;
  run_ = settings;
  stop_ = false;
  run_.stopRequested = &stop_;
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
  // On the run's threads: the figures are posted, never shown from here.
  // The run has returned before the job can go (its destructor waits).
  auto progressed = [this](const RunProgress& p) {
    emit Progressed(p.done, p.found, p.foundAll,
                    QFile::decodeName(QByteArray::fromStdString(p.folder)));
  };
  result_ = RunCatalogueSequence(&run_, true, progressed);
  if (result_ == CatalogueRun::kDone) LogMessage("Total Thumbs found: %d", run_.picturesFound);
  SetLogFile(earlierLog);
}

void CatalogueJob::ThreadEnded() {
  // Everything the run's thread emitted was posted before this.
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
  emit Finished();
}
