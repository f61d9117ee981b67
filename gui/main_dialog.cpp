#include "gui/main_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <initializer_list>
#include <iterator>

#include "catalogue/image_settings.h"
#include "catalogue/catalogue_run.h"
#include "catalogue/catalogue_template.h"
#include "catalogue/run_settings.h"
#include "gui/about_dialog.h"
#include "gui/dialog_units.h"
#include "gui/output_file_dialog.h"
#include "gui/saved_settings.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

// Texts are 8-bit in the engine; on Linux they are UTF-8.
QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

QString FromNative(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

constexpr char kMakeText[] = "Make Thumbs";
constexpr char kStopText[] = "Stop";

// Size of the client area in dialog units: the designed 313 by 236, and the
// thumbnail settings' panel to the right of it.
constexpr int kDialogWidth = 485;
constexpr int kDialogHeight = 236;

// The items of the thumbnail-size list, in this order.
constexpr char kDesignedSizesText[] = "Designed sizes";
constexpr char kBoxText[] = "Fit in a box";
constexpr int kDesignedSizesItem = 0;
constexpr int kBoxItem = 1;

// The quality of box thumbnails when none is chosen (the engine's default).
constexpr int kDefaultBoxQuality = kBoxThumbQuality;

// A spin box of whole pixels or percent.
QSpinBox* NewSpin(QWidget* parent, const char* name, int low, int high, const char* suffix) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(low, high);
  spin->setSuffix(QString::fromUtf8(suffix));
  spin->setAlignment(Qt::AlignRight);
  return spin;
}

}  // namespace

void ShowSettingsNotSaved(QWidget* parent, const std::string& path, const std::string& reason) {
  QMessageBox box(QMessageBox::Warning, "Vistarelle",
                  "The settings could not be saved in " + FromNative(path) + " (" +
                      ToQt(reason) + ").\nThe next start shows the settings saved before.",
                  QMessageBox::Ok, parent);
  box.setObjectName("notSavedMessage");
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

MainDialog::MainDialog(RunSettings* settings, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint),
      settings_(settings),
      openUrl_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      openedIn_(CurrentDirectory()) {
  setObjectName("mainDialog");
  setWindowTitle("Vistarelle");

  // Created in tab order; labels take no focus.
  titleEdit_ = AddEdit("titleEdit", QRect(111, 25, 121, 12));
  outputEdit_ = AddEdit("outputEdit", QRect(111, 43, 123, 12));
  browseButton_ = AddButton("browseButton", "Browse", QRect(241, 42, 50, 14));
  startDirEdit_ = AddEdit("startDirEdit", QRect(111, 62, 114, 12));
  recurseCheck_ = AddCheck("recurseCheck", "Recurse Directories", QRect(14, 81, 92, 12));
  forceCheck_ = AddCheck("forceCheck", "Force Creation of Thumbnail every time. ",
                         QRect(14, 98, 134, 11));
  perDirCheck_ = AddCheck("perDirCheck", "Create a HTML file in every subdirectory",
                          QRect(14, 114, 143, 12));
  AddLabel("templateLabel", "HTML templet file name:", QRect(14, 133, 89, 9));
  templateEdit_ = AddEdit("templateEdit", QRect(96, 132, 81, 12));

  auto* frame = new QFrame(this);
  frame->setObjectName("statusFrame");
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette black = frame->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  frame->setPalette(black);
  Place(frame, QRect(7, 174, 301, 33));

  styleCombo_ = new QComboBox(this);
  styleCombo_->setObjectName("styleCombo");
  Place(styleCombo_, QRect(16, 151, 283, 41));

  makeButton_ = AddButton("makeButton", kMakeText, QRect(26, 214, 63, 14));
  makeButton_->setDefault(true);
  exitButton_ = AddButton("exitButton", "Exit", QRect(228, 214, 50, 14));
  viewOutputButton_ =
      AddButton("viewOutputButton", "View Output File", QRect(11, 5, 60, 14));
  viewLogButton_ = AddButton("viewLogButton", "View Log File", QRect(104, 5, 52, 14));
  aboutButton_ = AddButton("aboutButton", "About", QRect(252, 5, 50, 14));

  // Below the visible area: neither seen nor reached, but it still carries
  // thumbDirName into and out of the dialog.
  thumbDirEdit_ = AddEdit("thumbDirEdit", QRect(107, 257, 86, 12));
  thumbDirEdit_->setFocusPolicy(Qt::ClickFocus);

  AddLabel("startDirLabel", "Starting Directory:", QRect(13, 64, 64, 11));
  AddLabel("thumbDirLabel", "Thumbnail Directory name:", QRect(8, 259, 92, 8));
  AddLabel("titleLabel", "Title of output HTML file:", QRect(12, 27, 87, 8));
  AddLabel("outputLabel", "Output HTML file Name: ", QRect(12, 45, 82, 10));
  QLabel* status = AddLabel("statusCaption", "Status", QRect(15, 176, 286, 8));
  status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  statusLabel_ = AddLabel("statusLabel", "Text", QRect(12, 190, 291, 12));
  statusLabel_->setWordWrap(false);
  statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  statusLabel_->setFrameStyle(QFrame::Box | QFrame::Plain);
  AddLabel("recurseNote", "(If not checked then only look in Starting directory)",
           QRect(152, 83, 155, 17));
  AddLabel("forceNote",
           "(Normally the thumbnail is only created if it is missing or out of date)",
           QRect(152, 100, 157, 18));
  AddLabel("templateNote",
           "(If templet file is missing a default style will be used to create the HTML file)",
           QRect(183, 130, 126, 19));
  AddLabel("noteLabel",
           "NOTE:  Templet files always over ride styles.  Also, all JPEG files must have a JPG "
           "extension",
           QRect(4, 164, 311, 8));

  // Added to the design: the starting folder's own Browse button, beside its
  // field as the output's is beside the output field, and the run's progress
  // between the two buttons under the status line.
  startDirBrowseButton_ =
      AddButton("startDirBrowseButton", "Browse", QRect(241, 61, 50, 14));
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName("progressBar");
  progressBar_->setRange(0, 1);
  progressBar_->setValue(0);
  progressBar_->setFormat("%v of %m");
  Place(progressBar_, QRect(98, 216, 122, 10));

  // Added to the design: the thumbnail settings, in a panel of their own to
  // the right of the designed controls, which keep their places.  The group's
  // frame is made before its controls, so that it lies below them.
  thumbGroup_ = new QGroupBox("Thumbnails for today's screens", this);
  thumbGroup_->setObjectName("thumbGroup");
  Place(thumbGroup_, QRect(318, 3, 160, 204));
  AddLabel("thumbSizeLabel", "Thumbnail size:", QRect(325, 20, 58, 9));
  thumbSizeCombo_ = new QComboBox(this);
  thumbSizeCombo_->setObjectName("thumbSizeCombo");
  thumbSizeCombo_->addItem(kDesignedSizesText);
  thumbSizeCombo_->addItem(kBoxText);
  Place(thumbSizeCombo_, QRect(385, 18, 86, 30));
  thumbBoxLabel_ = AddLabel("thumbBoxLabel", "Box:", QRect(335, 37, 48, 9));
  thumbBoxSpin_ = NewSpin(this, "thumbBoxSpin", kThumbBoxRange.smallest, kThumbBoxRange.largest,
                          " px");
  Place(thumbBoxSpin_, QRect(385, 35, 50, 12));
  qualityLabel_ = AddLabel("qualityLabel", "JPEG quality:", QRect(335, 53, 48, 9));
  qualitySpin_ = NewSpin(this, "qualitySpin", 0, 100, "");
  // 0 is no choice: the engine's default.
  qualitySpin_->setSpecialValueText(QString("Default (%1)").arg(kDefaultBoxQuality));
  Place(qualitySpin_, QRect(385, 51, 60, 12));
  hidpiCheck_ = AddCheck("hidpiCheck", "Sharp on high-density screens", QRect(335, 67, 136, 12));
  hidpiNote_ = AddLabel("hidpiNote", "(Made at twice the box; pages show them at the box size)",
                        QRect(347, 80, 124, 17));
  previewCheck_ = AddCheck("previewCheck", "Web-size previews:", QRect(325, 104, 76, 12));
  previewSpin_ = NewSpin(this, "previewSpin", kPreviewBoxRange.smallest, kPreviewBoxRange.largest,
                         " px");
  Place(previewSpin_, QRect(405, 104, 55, 12));
  AddLabel("previewNote", "(Longer side in pixels; made of each picture larger than that)",
           QRect(335, 117, 136, 17));
  AddLabel("outputDirLabel", "Output Folder:", QRect(325, 140, 58, 9));
  outputDirEdit_ = AddEdit("outputDirEdit", QRect(325, 151, 88, 12));
  outputDirBrowseButton_ =
      AddButton("outputDirBrowseButton", "Browse", QRect(418, 150, 50, 14));
  AddLabel("outputDirNote",
           "(If empty, everything is written beside the photos; else thumbnails, previews, "
           "HTML files and log go there and the photos are only read)",
           QRect(325, 167, 146, 34));

  LayOut();

  // The tab stops: the designed controls in creation order, then the added
  // ones.
  QWidget* tabStops[] = {titleEdit_,    outputEdit_,  browseButton_, startDirEdit_,
                         recurseCheck_, forceCheck_,  perDirCheck_,  templateEdit_,
                         styleCombo_,   makeButton_,  exitButton_,   viewOutputButton_,
                         viewLogButton_, aboutButton_, startDirBrowseButton_,
                         thumbSizeCombo_, thumbBoxSpin_, qualitySpin_, hidpiCheck_,
                         previewCheck_, previewSpin_, outputDirEdit_, outputDirBrowseButton_};
  for (size_t i = 1; i < std::size(tabStops); ++i) setTabOrder(tabStops[i - 1], tabStops[i]);

  connect(makeButton_, &QPushButton::clicked, this, &MainDialog::MakeOrStop);
  connect(exitButton_, &QPushButton::clicked, this, &MainDialog::reject);
  connect(browseButton_, &QPushButton::clicked, this, &MainDialog::BrowseOutputFile);
  connect(startDirBrowseButton_, &QPushButton::clicked, this, &MainDialog::BrowseStartDirectory);
  connect(outputDirBrowseButton_, &QPushButton::clicked, this,
          &MainDialog::BrowseOutputDirectory);
  connect(thumbSizeCombo_, &QComboBox::currentIndexChanged, this,
          &MainDialog::EnableThumbnailControls);
  connect(previewCheck_, &QCheckBox::toggled, this, &MainDialog::EnableThumbnailControls);
  // Only a style the user picks (activated), not one the settings show.
  connect(styleCombo_, &QComboBox::activated, this, &MainDialog::ProposeGalleryDefaults);
  connect(aboutButton_, &QPushButton::clicked, this, &MainDialog::ShowAbout);
  connect(viewOutputButton_, &QPushButton::clicked, this, &MainDialog::ViewOutputFile);
  connect(viewLogButton_, &QPushButton::clicked, this, &MainDialog::ViewLogFile);

  // The job emits from the run's thread: what it tells reaches the controls
  // through the event loop, in the order it was told.
  connect(&job_, &CatalogueJob::LineLogged, this, &MainDialog::ShowStatusLine,
          Qt::QueuedConnection);
  connect(&job_, &CatalogueJob::Progressed, this, &MainDialog::ShowProgress,
          Qt::QueuedConnection);
  connect(&job_, &CatalogueJob::Finished, this, &MainDialog::EndRun);

  SettingsToDialog();
  titleEdit_->setFocus();
}

// job_ stops and waits for a run still going.
MainDialog::~MainDialog() = default;

void MainDialog::Place(QWidget* widget, QRect units) { placements_.push_back({widget, units}); }

void MainDialog::PlaceAll() {
  for (const Placement& p : placements_) {
    QRect r = ToPixels(units_, p.units.x(), p.units.y(), p.units.width(), p.units.height());
    // The 41 units of the style list's height include its dropped-down part;
    // closed, it is as high as the style draws a one-line list.  So is the
    // thumbnail-size list.
    if (qobject_cast<QComboBox*>(p.widget)) r.setHeight(p.widget->sizeHint().height());
    p.widget->setGeometry(r);
  }
  setFixedSize(ToPixels(units_, 0, 0, kDialogWidth, kDialogHeight).size());
}

bool MainDialog::TextsFit() const {
  for (const Placement& p : placements_) {
    QWidget* w = p.widget;
    if (w == statusLabel_) continue;  // shows whatever the run logs, cut at its end
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->heightForWidth(label->width()) > label->height()) return false;
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QSpinBox*>(w) ||
               w == thumbSizeCombo_) {
      if (w->sizeHint().width() > w->width()) return false;
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      // The text and a margin of two units on each side.
      int margin = static_cast<int>(units_.x * 4);
      if (button->fontMetrics().horizontalAdvance(button->text()) + margin > w->width())
        return false;
    }
  }
  return true;
}

void MainDialog::LayOut() {
  // Fonts of other desktops are not proportioned like the one the dialog
  // was drawn for: where a text would be cut, the horizontal unit grows (by
  // at most a half) until every text fits, so the arrangement stays and the
  // dialog becomes wider.
  const DialogUnits base = UnitsOfFont(font());
  for (int step = 0; step <= 25; ++step) {
    units_ = base;
    units_.x = base.x * (1.0 + step * 0.02);
    PlaceAll();
    if (TextsFit()) break;
  }
}

QLabel* MainDialog::AddLabel(const char* name, const char* text, QRect units) {
  auto* label = new QLabel(QString::fromUtf8(text), this);
  label->setObjectName(name);
  // Log lines carry file names: a '<' in one is a character, never markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  Place(label, units);
  return label;
}

QLineEdit* MainDialog::AddEdit(const char* name, QRect units) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(name);
  Place(edit, units);
  return edit;
}

QPushButton* MainDialog::AddButton(const char* name, const char* text, QRect units) {
  auto* button = new QPushButton(QString::fromUtf8(text), this);
  button->setObjectName(name);
  Place(button, units);
  return button;
}

QCheckBox* MainDialog::AddCheck(const char* name, const char* text, QRect units) {
  auto* check = new QCheckBox(QString::fromUtf8(text), this);
  check->setObjectName(name);
  Place(check, units);
  return check;
}

void MainDialog::SetUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }

void MainDialog::SettingsToDialog() {
  startDirEdit_->setText(ToQt(openedIn_));
  thumbDirEdit_->setText(ToQt(settings_->thumbDirName));
  templateEdit_->setText(ToQt(settings_->templateName));
  titleEdit_->setText(ToQt(settings_->title));
  outputEdit_->setText(ToQt(settings_->outputName.value_or(std::string())));
  statusLabel_->setText(QString());
  recurseCheck_->setChecked(settings_->recurse != 0);
  forceCheck_->setChecked(settings_->forceThumbnails != 0);
  perDirCheck_->setChecked(settings_->perDirectoryCatalogues != 0);

  // Never more names than the style table holds.
  int styles = settings_->styleCount < kStyleCount ? settings_->styleCount : kStyleCount;
  styleCombo_->clear();
  for (int i = 0; i < styles; ++i) styleCombo_->addItem(ToQt(std::string(BuiltinStyleName(i))));
  int index = settings_->styleIndex;
  styleCombo_->setCurrentIndex(index >= 0 && index < styles ? index : -1);

  // The spin boxes bring a size outside their range to its nearest end.
  const bool box = settings_->thumbBox > 0;
  thumbSizeCombo_->setCurrentIndex(box ? kBoxItem : kDesignedSizesItem);
  thumbBoxSpin_->setValue(box ? settings_->thumbBox : kThumbBoxRange.proposed);
  qualitySpin_->setValue(settings_->thumbQuality);
  hidpiCheck_->setChecked(settings_->hidpi != 0);
  const bool previews = settings_->previewBox > 0;
  previewCheck_->setChecked(previews);
  previewSpin_->setValue(previews ? settings_->previewBox : kPreviewBoxRange.proposed);
  outputDirEdit_->setText(ToQt(settings_->outputDirectory));
  EnableThumbnailControls();
}

void MainDialog::EnableThumbnailControls() {
  const bool box = thumbSizeCombo_->currentIndex() == kBoxItem;
  for (QWidget* w : std::initializer_list<QWidget*>{thumbBoxLabel_, thumbBoxSpin_, qualityLabel_,
                                                    qualitySpin_, hidpiCheck_, hidpiNote_})
    w->setEnabled(box);
  previewSpin_->setEnabled(previewCheck_->isChecked());
}

void MainDialog::ProposeGalleryDefaults(int style) {
  if (style != kGalleryStyle || thumbSizeCombo_->currentIndex() != kDesignedSizesItem ||
      previewCheck_->isChecked())
    return;
  thumbSizeCombo_->setCurrentIndex(kBoxItem);
  thumbBoxSpin_->setValue(kGalleryThumbBox);
  hidpiCheck_->setChecked(true);
  previewCheck_->setChecked(true);
  previewSpin_->setValue(kGalleryPreviewBox);
  EnableThumbnailControls();
}

void MainDialog::DialogToSettings() {
  settings_->title = FromQt(titleEdit_->text());
  settings_->startDirectory = FromQt(startDirEdit_->text());
  settings_->thumbDirName = FromQt(thumbDirEdit_->text());
  settings_->templateName = FromQt(templateEdit_->text());
  settings_->outputName = FromQt(outputEdit_->text());
  settings_->recurse = recurseCheck_->isChecked() ? 1 : 0;
  settings_->forceThumbnails = forceCheck_->isChecked() ? 1 : 0;
  settings_->perDirectoryCatalogues = perDirCheck_->isChecked() ? 1 : 0;
  if (styleCombo_->currentIndex() >= 0) settings_->styleIndex = styleCombo_->currentIndex();
  // Quality and sharpness go with a box only: the designed thumbnails stay
  // as they were designed.
  const bool box = thumbSizeCombo_->currentIndex() == kBoxItem;
  settings_->thumbBox = box ? thumbBoxSpin_->value() : 0;
  settings_->thumbQuality = box ? qualitySpin_->value() : 0;
  settings_->hidpi = box && hidpiCheck_->isChecked() ? 1 : 0;
  settings_->previewBox = previewCheck_->isChecked() ? previewSpin_->value() : 0;
  settings_->outputDirectory = FromQt(outputDirEdit_->text());
}

std::string MainDialog::StartingFolder() const {
  std::string typed = FromQt(startDirEdit_->text());
  if (openedIn_.empty() || (!typed.empty() && typed[0] == '/')) return typed;
  return typed.empty() ? openedIn_ : openedIn_ + "/" + typed;
}

std::string MainDialog::OutputFolder() const {
  std::string typed = FromQt(outputDirEdit_->text());
  if (typed.empty()) return typed;
  RunSettings folder;
  folder.startDirectory = StartingFolder();
  std::string path = RunFolderFile(folder, typed);
  // A starting folder that does not exist leaves a run in the folder the
  // dialog opened in.
  return path.empty() || path[0] == '/' ? path : openedIn_ + "/" + path;
}

QUrl MainDialog::WrittenFileUrl(const std::string& name) const {
  RunSettings folder;
  folder.startDirectory = StartingFolder();
  folder.outputDirectory = OutputFolder();
  std::string path = RunWrittenFile(folder, name);
  // A starting folder that does not exist leaves a run in the folder the
  // dialog opened in.
  if (path.empty() || path[0] != '/') path = path.empty() ? openedIn_ : openedIn_ + "/" + path;
  return QUrl::fromLocalFile(FromNative(path));
}

void MainDialog::MakeOrStop() {
  if (running_)
    StopRun();
  else
    RunFromDialog();
}

void MainDialog::RunFromDialog() {
  if (running_) return;
  DialogToSettings();
  RunSettings run = *settings_;
  run.startDirectory = StartingFolder();
  // The run takes a relative output folder from the current directory; the
  // dialog's is taken from the starting folder.
  run.outputDirectory = OutputFolder();
  // An empty field is an output name that cannot be opened, which the
  // engine reports; it is never "no value".
  if (!run.outputName) run.outputName.emplace();
  running_ = true;
  closeRequested_ = false;
  statusLabel_->setText("Starting Search for JPG files");
  makeButton_->setText(kStopText);
  progressBar_->setRange(0, 0);
  progressBar_->setValue(0);
  progressBar_->setToolTip(QString());
  job_.Start(run);
}

void MainDialog::StopRun() { job_.RequestStop(); }

void MainDialog::ShowStatusLine(const QString& line) {
  QString shown = line;
  while (shown.endsWith('\n') || shown.endsWith('\r')) shown.chop(1);
  statusLabel_->setText(shown);
}

void MainDialog::ShowProgress(int done, int found, bool foundAll, const QString& folder) {
  if (!running_) return;
  progressBar_->setToolTip(folder);
  // Busy until every picture is found; a finding that fell short of the
  // pictures done keeps the bar full.
  if (!foundAll) return;
  const int most = found > 0 ? found : 1;
  if (progressBar_->maximum() != most) progressBar_->setRange(0, most);
  progressBar_->setValue(done < most ? done : most);
}

void MainDialog::EndRun() {
  const RunSettings& run = job_.Settings();
  settings_->picturesFound = run.picturesFound;
  settings_->thumbnailsCreated = run.thumbnailsCreated;
  settings_->catalogueFailures = run.catalogueFailures;
  settings_->recursionLevel = run.recursionLevel;
  if (progressBar_->maximum() == 0) progressBar_->setRange(0, 1);
  if (job_.Result() == CatalogueRun::kDone) progressBar_->setValue(progressBar_->maximum());
  makeButton_->setText(kMakeText);
  running_ = false;
  if (closeRequested_) {
    closeRequested_ = false;
    reject();
  }
  emit RunEnded();
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  // Return typed in a field presses the default button, which reads "Stop"
  // during a run: only a press of the button itself stops it.
  if (running_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MainDialog::reject() {
  // A run is stopped first; EndRun comes back here once it has ended.
  if (running_) {
    closeRequested_ = true;
    StopRun();
    return;
  }
  DialogToSettings();
  QDialog::reject();
}

void MainDialog::BrowseOutputFile() {
  OutputFileDialog dialog(this);
  // Output names are taken from the starting folder.
  std::string folder = StartingFolder();
  const BaseFolder here = CurrentDirectoryBase();  // the dialog's names are the user's
  if (IsDirectory(here, folder)) dialog.setDirectory(FromNative(ToNativePath(here, folder)));
  if (dialog.exec() != QDialog::Accepted) return;
  QStringList chosen = dialog.selectedFiles();
  if (!chosen.isEmpty()) outputEdit_->setText(chosen.first());
}

void MainDialog::BrowseStartDirectory() {
  // Qt's own dialog, as for the output, so it is the same on every desktop.
  QFileDialog dialog(this, "Starting Directory");
  dialog.setObjectName("startDirDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  std::string folder = StartingFolder();
  const BaseFolder here = CurrentDirectoryBase();
  dialog.setDirectory(FromNative(IsDirectory(here, folder) ? ToNativePath(here, folder) : openedIn_));
  if (dialog.exec() != QDialog::Accepted) return;
  QStringList chosen = dialog.selectedFiles();
  if (!chosen.isEmpty()) startDirEdit_->setText(chosen.first());
}

void MainDialog::BrowseOutputDirectory() {
  QFileDialog dialog(this, "Output Folder");
  dialog.setObjectName("outputDirDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // The folder the field names when it is one, else the starting folder.
  std::string folder = OutputFolder();
  const BaseFolder here = CurrentDirectoryBase();
  if (folder.empty() || !IsDirectory(here, folder)) folder = StartingFolder();
  dialog.setDirectory(FromNative(IsDirectory(here, folder) ? ToNativePath(here, folder) : openedIn_));
  if (dialog.exec() != QDialog::Accepted) return;
  QStringList chosen = dialog.selectedFiles();
  if (!chosen.isEmpty()) outputDirEdit_->setText(chosen.first());
}

void MainDialog::ViewOutputFile() {
  std::string name = FromQt(outputEdit_->text());
  settings_->outputName = name;
  openUrl_(WrittenFileUrl(name));
}

void MainDialog::ViewLogFile() { openUrl_(WrittenFileUrl("log.txt")); }

void MainDialog::ShowAbout() {
  AboutDialog about(this);
  about.exec();
}
