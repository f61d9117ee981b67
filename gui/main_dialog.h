// The main dialog of wmosaix: the catalogue settings in one window, the
// "Make Thumbs" run, the viewers of the catalogue and of the log, and the
// About box.
//
// The dialog keeps no settings of its own: its controls are filled from the
// RunSettings record when it opens and copied back before a run and when it
// ends.  Beside the designed controls, which keep their places, a panel on
// the right offers the thumbnail settings of mosaix's long options: the
// thumbnails' size (the designed sizes or a box), their quality and
// sharpness on high-density screens (with a box only), web-size previews,
// and an output folder.  The catalogue itself is made by the engine (RunCatalogueSequence),
// on a thread of its own (CatalogueJob) with a copy of the settings, while
// the dialog goes on answering the user.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "gui/catalogue_job.h"
#include "gui/dialog_units.h"

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
struct RunSettings;

// Hands a URL to the desktop's default program for it.  Returns false when
// nothing could be started.
using UrlOpener = std::function<bool(const QUrl&)>;

// Tells the user, in a modal message box over `parent` (its object name
// "notSavedMessage"), that the settings could not be saved in the file
// `path`, why (`reason`), and that the next start shows the settings saved
// before.  Returns once the box is closed.
void ShowSettingsNotSaved(QWidget* parent, const std::string& path, const std::string& reason);

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds every control and fills them from *settings.  While the dialog
  // exists every finished log line of the program is shown in its status
  // line, as the event loop delivers it.  The folder the process is in now is
  // the one a relative or empty starting folder is taken from, for the whole
  // life of the dialog.
  // REQUIRES: settings != nullptr and outlives the dialog.
  explicit MainDialog(RunSettings* settings, QWidget* parent = nullptr);
  // A run still going is stopped and waited for.
  ~MainDialog() override;

  // Fills the controls from the settings: the starting-directory field shows
  // the folder the process was in when the dialog was made (the stored
  // startDirectory is not shown), the style list the built-in style names
  // with styleIndex selected (an index outside the list selects nothing),
  // the status line is emptied.  The thumbnail size reads "Fit in a box"
  // when thumbBox is above 0, its box then showing thumbBox (else the
  // proposed kThumbBoxRange size); the quality shows thumbQuality, 0 as the
  // default ("Default (82)"); previews are on when previewBox is above 0,
  // their size then showing previewBox (else the proposed 1600).  Sizes
  // outside the offered ranges show as the nearest offered.  The box, the
  // quality and the high-density switch can be changed only with a box, the
  // preview size only with previews on.
  void SettingsToDialog();
  // Copies the controls into the settings.  outputName always receives a
  // value (the empty text for an empty field).  Without a selection in the
  // style list styleIndex keeps its value.  With the designed sizes,
  // thumbBox, thumbQuality and hidpi are 0, whatever their controls show;
  // without previews previewBox is 0.  outputDirectory receives the field as
  // typed.
  void DialogToSettings();
  // The "Make Thumbs" action: copies the controls into the settings and
  // starts one catalogue run in the starting folder with a copy of them (an
  // empty output field is an output name that cannot be opened, which the
  // run reports; the copy names the output folder by its absolute path, a
  // relative one being taken from the starting folder, as output names
  // are).  Meanwhile the button reads "Stop" (Return typed in a field does
  // not press it), and the progress bar follows the run's progress events
  // at every verbosity: busy while the run's pictures are being found, then
  // "<done> of <found>" pictures, its tool tip naming the folder the run
  // works in; full once a run has finished.  When the run has ended, its counters
  // (picturesFound, thumbnailsCreated, catalogueFailures) are copied into
  // the settings and RunEnded is emitted.  Ignored while a run is in
  // progress.
  void RunFromDialog();
  // Asks the run to end at its next picture; the earlier catalogue stays.
  // Nothing happens when no run is going.
  void StopRun();

  // The program that "View Output File" and "View Log File" start; by default
  // QDesktopServices::openUrl.
  void SetUrlOpener(UrlOpener opener);

  // From RunFromDialog until the run has ended.
  bool IsRunning() const { return running_; }
  // How the last run ended.  REQUIRES: a run has ended.
  CatalogueRun LastRunResult() const { return job_.Result(); }
  // The copy of the settings the last run worked on, as it left them.
  // REQUIRES: a run has ended.
  const RunSettings& LastRunSettings() const { return job_.Settings(); }

  // Pixels per dialog unit: those of the font, the horizontal one widened
  // where the font's texts would not fit their controls.
  const DialogUnits& Units() const { return units_; }

  // "Exit", Escape and the window's close command: copies the controls into
  // the settings and ends the dialog.  During a run, the run is stopped and
  // the dialog stays until it has ended, then does the same.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 signals:
  // A run started by RunFromDialog has ended (after an Exit pressed during
  // it, the dialog has ended too).
  void RunEnded();

 private:
  // A control and its rectangle in dialog units.
  struct Placement {
    QWidget* widget;
    QRect units;
  };

  // Controls are made with their rectangles in dialog units; LayOut turns
  // them into pixels once all are made.
  QLabel* AddLabel(const char* name, const char* text, QRect units);
  QLineEdit* AddEdit(const char* name, QRect units);
  QPushButton* AddButton(const char* name, const char* text, QRect units);
  QCheckBox* AddCheck(const char* name, const char* text, QRect units);
  void Place(QWidget* widget, QRect units);
  void LayOut();
  void PlaceAll();
  bool TextsFit() const;

  // The starting folder the field names: a relative name, or the empty
  // field, taken from the folder the dialog opened in.
  std::string StartingFolder() const;
  // The absolute path of the output folder the field names, a relative name
  // taken from the folder a run works in (the starting folder); empty when
  // the field is.
  std::string OutputFolder() const;
  // The local-file URL of a file a run writes under this name (relative to
  // the output folder when there is one, else to the starting folder).
  QUrl WrittenFileUrl(const std::string& name) const;
  // The box, quality and high-density controls only with a box; the preview
  // size only with previews.
  void EnableThumbnailControls();

  void MakeOrStop();
  void ShowStatusLine(const QString& line);
  void ShowProgress(int done, int found, bool foundAll, const QString& folder);
  void EndRun();

  void BrowseOutputFile();
  void BrowseStartDirectory();
  void BrowseOutputDirectory();
  void ViewOutputFile();
  void ViewLogFile();
  void ShowAbout();

  RunSettings* settings_;
  UrlOpener openUrl_;
  DialogUnits units_;
  std::vector<Placement> placements_;
  std::string openedIn_;  // the current directory when the dialog was made
  CatalogueJob job_;
  bool running_ = false;
  bool closeRequested_ = false;  // Exit pressed during a run

  QLineEdit* titleEdit_ = nullptr;
  QLineEdit* outputEdit_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QLineEdit* startDirEdit_ = nullptr;
  QCheckBox* recurseCheck_ = nullptr;
  QCheckBox* forceCheck_ = nullptr;
  QCheckBox* perDirCheck_ = nullptr;
  QLineEdit* templateEdit_ = nullptr;
  QComboBox* styleCombo_ = nullptr;
  QPushButton* makeButton_ = nullptr;
  QPushButton* exitButton_ = nullptr;
  QPushButton* viewOutputButton_ = nullptr;
  QPushButton* viewLogButton_ = nullptr;
  QPushButton* aboutButton_ = nullptr;
  QLineEdit* thumbDirEdit_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* startDirBrowseButton_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  // The thumbnail settings' panel.
  QGroupBox* thumbGroup_ = nullptr;
  QComboBox* thumbSizeCombo_ = nullptr;
  QLabel* thumbBoxLabel_ = nullptr;
  QSpinBox* thumbBoxSpin_ = nullptr;
  QLabel* qualityLabel_ = nullptr;
  QSpinBox* qualitySpin_ = nullptr;
  QCheckBox* hidpiCheck_ = nullptr;
  QLabel* hidpiNote_ = nullptr;
  QCheckBox* previewCheck_ = nullptr;
  QSpinBox* previewSpin_ = nullptr;
  QLineEdit* outputDirEdit_ = nullptr;
  QPushButton* outputDirBrowseButton_ = nullptr;
};
