// The dialog's catalogue run, on a thread of its own, and the log lines that
// reach the dialog from it.
//
// The run works on its own copy of the settings, taken when it starts, so the
// dialog's controls stay live meanwhile and nothing the user does reaches the
// run.  Everything the run tells the dialog arrives as a queued signal: the
// log lines, and its progress as the engine tells it (run_progress.h), which
// owes nothing to the log's text or verbosity.  The run's thread never
// touches a widget and never dispatches events.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"

class QThread;

class CatalogueJob : public QObject {
  Q_OBJECT

 public:
  // While it exists, every finished log line of the program, from whichever
  // thread logged it, is emitted as LineLogged: the run log's line hook is
  // the job's from here until another job is made.  (The status line shows
  // the log's lines, within runs and outside them, so the hook stays for the
  // job's life, not only for a run's.)
  explicit CatalogueJob(QObject* parent = nullptr);
  // A run still going is stopped and waited for.
  ~CatalogueJob() override;

  // Starts a run of a copy of `settings` on a new thread: log lines go to
  // RunWrittenFile(copy, "log.txt") for the run (the earlier log file is named
  // again after it); RunCatalogueSequence runs with resetPicturesFound and a
  // progress listener, each of its events emitted as Progressed; a finished
  // catalogue is followed by the line "Total Thumbs found: %d".  Finished is
  // emitted on the job's thread once the run's thread has ended, after
  // everything else the run emitted.  Returns false, starting nothing, while
  // a run is going.
  bool Start(const RunSettings& settings);

  // Asks the run to end at its next picture (CatalogueRun::kStopped, the
  // earlier catalogue left as it was).  Nothing happens when no run is going.
  void RequestStop();

  // From Start until Finished has been emitted.
  bool IsRunning() const { return thread_ != nullptr; }

  // The copy the last run worked on, with its counters as the run left
  // them, and its result.  REQUIRES: no run is going.
  const RunSettings& Settings() const { return run_; }
  CatalogueRun Result() const { return result_; }

 signals:
  // A finished log line, its line end included.
  void LineLogged(const QString& line);
  // An event of the run's progress (RunProgress): `done` picture entries
  // finished of `found` found so far, `foundAll` once the finding is over,
  // `folder` the folder worked on (native path, decoded as file names are).
  void Progressed(int done, int found, bool foundAll, const QString& folder);
  void Finished();

 private:
  // What the run log's hook reaches: the job while it exists.  The hook
  // holds it, so a hook that outlives its job (another job made since, or a
  // line logged as the job goes) finds nobody and does nothing.
  struct HookTarget {
    std::mutex lock;
    CatalogueJob* job = nullptr;
  };

  // Runs on the run's thread.
  void Work();
  void ThreadEnded();

  QThread* thread_ = nullptr;
  RunSettings run_;
  CatalogueRun result_ = CatalogueRun::kDone;
  std::atomic<bool> stop_{false};
  std::shared_ptr<HookTarget> hookTarget_;
};
