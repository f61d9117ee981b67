// The dialog's catalogue run, on a thread of its own, and the log lines that
// reach the dialog from it.
//
// The run works on its own copy of the settings, taken when it starts, so the
// dialog's controls stay live meanwhile and nothing the user does reaches the
// run.  Everything the run tells the dialog arrives as a queued signal: the
// log lines, the pictures counted before it and the pictures it has reached.
// The run's thread never touches a widget and never dispatches events.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <string>
#include <string_view>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"

class QThread;

// How many picture entries a run with these settings writes, counted from the
// names in its tree without reading a picture: the pictures of the folders
// the run's walk enters, found by the walk's own tree cursor (so its order
// files, --all-folders and every folder it passes over hold for the count
// too).  With settings.perDirectoryCatalogues every folder the walk enters
// gets a catalogue of its own, made by a walk from that folder, and its
// pictures count again (a picture d folders down counts d + 1 times).  The
// folder is settings.startDirectory when it is a folder, else the current
// directory, as for the run.  Each folder is searched once.  Once *stop
// reads true (when stop is given) the count ends early and returns -1.
int CountRunPictures(const RunSettings& settings, const std::atomic<bool>* stop = nullptr);

// True when a finished log line ("<time> <tag>: <message>\n", tag being the
// program's) is the line the walk logs as it reaches a picture: "Creating
// thumb ..." or "Using thumbnail: ...".  The walk logs one of them for every
// picture entry when the run's verbosity is below 6, and none otherwise.
bool IsPictureLine(std::string_view line);


// Verbosity below which IsPictureLine's lines are logged.
constexpr int kPictureLineVerbosity = 6;

class CatalogueJob : public QObject {
  Q_OBJECT

 public:
  // While it exists, every finished log line of the program, from whichever
  // thread logged it, is emitted as LineLogged (the run log's line hook).
  explicit CatalogueJob(QObject* parent = nullptr);
  // A run still going is stopped and waited for.
  ~CatalogueJob() override;

  // Starts a run of a copy of `settings` on a new thread: log lines go to
  // RunWrittenFile(copy, "log.txt") for the run (the earlier log file is named
  // again after it); the pictures are counted (PicturesCounted) when the
  // run's lines will tell its progress; RunCatalogueSequence runs with
  // resetPicturesFound, its picture lines emitted as PicturesDone; a
  // finished catalogue is followed by the line "Total Thumbs found: %d".
  // Finished is emitted on the job's thread once the run's thread has ended.
  // Returns false, starting nothing, while a run is going.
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
  // The pictures of the run (see CountRunPictures), before it starts.  Not
  // emitted when the run's verbosity keeps its picture lines out of the log,
  // nor when the run was stopped during the count.
  void PicturesCounted(int pictures);
  // The run has reached its done-th picture entry.
  void PicturesDone(int done);
  void Finished();

 private:
  // Runs on the run's thread.
  void Work();
  // The line hook, on whichever thread logged the line.
  void Hooked(const std::string& line);
  void ThreadEnded();

  QThread* thread_ = nullptr;
  RunSettings run_;
  CatalogueRun result_ = CatalogueRun::kDone;
  std::atomic<bool> stop_{false};
  // While the run's picture lines are counted, and how many were seen.
  std::atomic<bool> countingLines_{false};
  std::atomic<int> picturesDone_{0};
};
