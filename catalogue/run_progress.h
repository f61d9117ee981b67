// A run's progress, told as events to whoever follows it (the dialog's
// progress bar): how many picture entries the run has finished, how many it
// has found, the folder it works in, and whether the finding is over.  What
// the run logs plays no part in it, so it is the same at every verbosity and
// whatever the messages say.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "support/platform.h"

struct RunScope;

// One event: the run's figures as they stand when it is told.
struct RunProgress {
  // Picture entries finished: every picture entry a walk of the run has
  // written (with -m, a picture counts again in every catalogue that shows
  // it).  Never decreases during a run.
  int done = 0;
  // Picture entries found so far by the run's finding (FindRunPictures),
  // counted the way `done` is: once foundAll is true, the number `done`
  // reaches when the run ends normally (unless the tree changes meanwhile).
  int found = 0;
  bool foundAll = false;
  // The folder being worked on, as a native absolute path: the one being
  // searched while the pictures are found, then the one the walk is in.
  std::string folder;

  bool operator==(const RunProgress&) const = default;
};

// Receives the events.  It is called on whichever thread tells the event (the
// run's own thread, where the walk finishes each picture entry; any
// thread the run works on may tell one), one call at a time and in the order the figures change,
// while the run waits for it: it must return quickly, must not log, and must
// not call back into the run.  The dialog's posts the figures to its own
// thread and returns.  A stopped run's last event may fall short of found.
using RunProgressListener = std::function<void(const RunProgress&)>;

// What a run keeps of its progress: the figures so far and the listener.  A
// run makes one when it is given a listener and hands it to its walks
// through their scope; every function below does nothing with a null meter.
struct ProgressMeter {
  RunProgressListener listener;
  std::mutex lock;  // held while the figures change and the listener is called
  RunProgress now;
};

// The folders are named as the walk names them: `dir` relative to
// base.path ('\\' joined; empty for the base itself).  The event carries
// the native absolute path, made from the text alone (nothing is looked up).

// `count` more picture entries found in folder `dir`.
void NoteFound(ProgressMeter* meter, const BaseFolder& base, const std::string& dir, int count);
// The finding is over: `found` is the run's whole number from here on.
void NoteFoundAll(ProgressMeter* meter);
// The walk has entered folder `dir`: told when it is another folder than the
// last one named.
void NoteFolder(ProgressMeter* meter, const BaseFolder& base, const std::string& dir);
// One more picture entry finished.
void NotePictureDone(ProgressMeter* meter);

// The run's finding: the picture entries the run's walks will write,
// counted from the names in the tree without reading a picture, told to the
// meter folder by folder (NoteFound) and ended with NoteFoundAll.  It goes
// the walk's own way (its tree cursor, silent, from run.base: its order
// files, --all-folders and every folder it passes over hold for the count
// too): the catalogued names (IsCataloguedName) of each folder entered, but
// not one holding a '\\', which the walk passes over.  With
// settings->perDirectoryCatalogues every subfolder the walk enters (and
// reports for a catalogue of its own) is walked again from there, and its
// pictures count again: a picture d folders down counts d + 1 times.  A
// folder reached by the same path is listed once, however often it counts.
// Logs nothing and writes nothing.  Returns the number found; -1, without
// NoteFoundAll, once the run has been asked to stop (StopRequested).  A null
// meter is told nothing; the number is found all the same.
// REQUIRES: run.settings != nullptr.
int FindRunPictures(const RunScope& run, ProgressMeter* meter);
