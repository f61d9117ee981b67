// The main dialog of wmosaix: the catalogue settings in one window, the
// "Make Thumbs" run, the viewers of the catalogue and of the log, and the
// About box.
//
// The dialog keeps no settings of its own: its controls are filled from the
// RunSettings record when it opens and copied back before a run and when it
// ends.  The catalogue itself is made by the engine (RunCatalogueSequence).
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

#include "gui/dialog_units.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct RunSettings;

// Shows the text in the status line of the open main dialog (a line end at
// its end is dropped), repaints the dialog at once and handles every waiting
// event, so that the dialog answers the user during a run.  Nothing is shown
// while no main dialog exists.  Every finished log line of the open dialog's
// program arrives here.
void ShowStatus(const std::string& text);

// Hands a URL to the desktop's default program for it.  Returns false when
// nothing could be started.
using UrlOpener = std::function<bool(const QUrl&)>;

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds every control and fills them from *settings.  While the dialog
  // exists it is the target of ShowStatus and of the run log's line hook.
  // REQUIRES: settings != nullptr and outlives the dialog.
  explicit MainDialog(RunSettings* settings, QWidget* parent = nullptr);
  ~MainDialog() override;

  // Fills the controls from the settings: the starting-directory field shows
  // the process's current directory (the stored startDirectory is not shown),
  // the style list the built-in style names with styleIndex selected (an
  // index outside the list selects nothing), the status line is emptied.
  void SettingsToDialog();
  // Copies the controls into the settings.  outputName always receives a
  // value (the empty text for an empty field).  Without a selection in the
  // style list styleIndex keeps its value.
  void DialogToSettings();
  // The "Make Thumbs" action: one catalogue run in the starting directory,
  // the button disabled meanwhile.  Ignored while a run is in progress.
  void RunFromDialog();

  // The program that "View Output File" and "View Log File" start; by default
  // QDesktopServices::openUrl.
  void SetUrlOpener(UrlOpener opener);

  bool IsRunning() const { return running_; }

  // Pixels per dialog unit: those of the font, the horizontal one widened
  // where the font's texts would not fit their controls.
  const DialogUnits& Units() const { return units_; }

  // "Exit", Escape and the window's close command: copies the controls into
  // the settings and ends the dialog.  During a run the dialog stays until
  // the run has finished, then does the same.
  void reject() override;

 private:
  friend void ShowStatus(const std::string& text);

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

  void BrowseOutputFile();
  void ViewOutputFile();
  void ViewLogFile();
  void ShowAbout();

  RunSettings* settings_;
  UrlOpener openUrl_;
  DialogUnits units_;
  std::vector<Placement> placements_;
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
};
