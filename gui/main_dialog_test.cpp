#include "gui/main_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/run_settings.h"
#include "gui/about_dialog.h"
#include "gui/output_file_dialog.h"
#include "gui/saved_settings.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"

namespace {

template <class T>
T* Child(QWidget* dialog, const char* name) {
  T* child = dialog->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

QString Text(QWidget* dialog, const char* name) { return Child<QLineEdit>(dialog, name)->text(); }

std::string Std(const QString& s) { return s.toUtf8().toStdString(); }

// The visible top-level dialog of the given class, once it is open.
template <class T>
T* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
  return nullptr;
}

RunSettings NewSettings() {
  RunSettings settings;
  settings.styleCount = kStyleCount;
  return settings;
}

const char* const kStyleNames[] = {
    "Style 0 - 2xX path in file name or Use a Templet file",
    "Style 1 - 3xX path in file name",
    "Style 2 - 1xX Short file name with Frames",
    "Style 3 - 6xX No file name each thumb 80x60 - One big block",
    "Style 4 - 6xX No file name - One big block - With frames",
    "Style 5 - Grid for any screen - Viewer - Folder links",
};

using MainDialogTest = TempDirTest;

TEST_F(MainDialogTest, FirstStartShowsTheDefaults) {
  RunSettings settings = NewSettings();
  MainDialog dialog(&settings);
  EXPECT_EQ("Vistarelle", Std(dialog.windowTitle()));
  EXPECT_EQ("", Std(Text(&dialog, "titleEdit")));
  EXPECT_EQ("", Std(Text(&dialog, "outputEdit")));
  EXPECT_EQ(CurrentDirectory(), Std(Text(&dialog, "startDirEdit")));
  EXPECT_EQ("tpl.htm", Std(Text(&dialog, "templateEdit")));
  EXPECT_EQ("thumbs", Std(Text(&dialog, "thumbDirEdit")));
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "recurseCheck")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "forceCheck")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(&dialog, "perDirCheck")->isChecked());
  auto* styles = Child<QComboBox>(&dialog, "styleCombo");
  ASSERT_EQ(6, styles->count());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kStyleNames[i], Std(styles->itemText(i))) << i;
  EXPECT_EQ(0, styles->currentIndex());
  // The resource text "Text" is replaced when the dialog opens.
  EXPECT_EQ("", Std(Child<QLabel>(&dialog, "statusLabel")->text()));
}

// The controls are filled from the settings and read back into them.
TEST_F(MainDialogTest, SettingsToDialogAndBack) {
  struct Fields {
    std::string title;
    std::optional<std::string> outputName;
    std::string startDirectory;
    std::string thumbDirName;
    std::string templateName;
    int recurse, forceThumbnails, perDirectoryCatalogues, styleIndex;
  };
  struct {
    const char* name;
    Fields in;
    int shownStyle;  // the list's selection, -1 none
    bool checks[3];
    Fields out;      // after DialogToSettings, startDirectory aside
  } cases[] = {
      {"every field",
       {"<b>My</b> pictures", "cat.htm", "/elsewhere", "thumbs", "t.htm", 1, 1, 1, 2},
       2, {true, true, true},
       {"<b>My</b> pictures", "cat.htm", "", "thumbs", "t.htm", 1, 1, 1, 2}},
      {"switches off, other thumbnail folder",
       {"", "a b.htm", "", "Small", "", 0, 0, 0, 4},
       4, {false, false, false},
       {"", "a b.htm", "", "Small", "", 0, 0, 0, 4}},
      {"no output name reads back as the empty name",
       {"t", std::nullopt, "", "thumbs", "tpl.htm", 7, -1, 2, 0},
       0, {true, true, true},
       {"t", "", "", "thumbs", "tpl.htm", 1, 1, 1, 0}},
      {"style 5", {"t", "o", "", "thumbs", "tpl.htm", 1, 0, 1, 5}, 5, {true, false, true},
       {"t", "o", "", "thumbs", "tpl.htm", 1, 0, 1, 5}},
      // An index outside the list selects nothing and is kept as it is.
      {"style index 9", {"t", "o", "", "thumbs", "tpl.htm", 1, 0, 0, 9}, -1, {true, false, false},
       {"t", "o", "", "thumbs", "tpl.htm", 1, 0, 0, 9}},
      {"style index -1", {"t", "o", "", "thumbs", "tpl.htm", 1, 0, 0, -1}, -1,
       {true, false, false}, {"t", "o", "", "thumbs", "tpl.htm", 1, 0, 0, -1}},
      {"long and non-ASCII texts",
       {std::string(3000, 'T'), "\xc3\xa9t\xc3\xa9.htm", "", "thumbs", std::string(500, 'p'), 1,
        0, 0, 1},
       1, {true, false, false},
       {std::string(3000, 'T'), "\xc3\xa9t\xc3\xa9.htm", "", "thumbs", std::string(500, 'p'), 1,
        0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    settings.title = c.in.title;
    settings.outputName = c.in.outputName;
    settings.startDirectory = c.in.startDirectory;
    settings.thumbDirName = c.in.thumbDirName;
    settings.templateName = c.in.templateName;
    settings.recurse = c.in.recurse;
    settings.forceThumbnails = c.in.forceThumbnails;
    settings.perDirectoryCatalogues = c.in.perDirectoryCatalogues;
    settings.styleIndex = c.in.styleIndex;
    MainDialog dialog(&settings);

    EXPECT_EQ(c.in.title, Std(Text(&dialog, "titleEdit")));
    EXPECT_EQ(c.in.outputName.value_or(""), Std(Text(&dialog, "outputEdit")));
    // The current directory, not the stored starting directory.
    EXPECT_EQ(CurrentDirectory(), Std(Text(&dialog, "startDirEdit")));
    EXPECT_EQ(c.in.thumbDirName, Std(Text(&dialog, "thumbDirEdit")));
    EXPECT_EQ(c.in.templateName, Std(Text(&dialog, "templateEdit")));
    EXPECT_EQ(c.checks[0], Child<QCheckBox>(&dialog, "recurseCheck")->isChecked());
    EXPECT_EQ(c.checks[1], Child<QCheckBox>(&dialog, "forceCheck")->isChecked());
    EXPECT_EQ(c.checks[2], Child<QCheckBox>(&dialog, "perDirCheck")->isChecked());
    EXPECT_EQ(6, Child<QComboBox>(&dialog, "styleCombo")->count());
    EXPECT_EQ(c.shownStyle, Child<QComboBox>(&dialog, "styleCombo")->currentIndex());

    dialog.DialogToSettings();
    EXPECT_EQ(c.out.title, settings.title);
    EXPECT_EQ(c.out.outputName, settings.outputName);
    EXPECT_EQ(CurrentDirectory(), settings.startDirectory);
    EXPECT_EQ(c.out.thumbDirName, settings.thumbDirName);
    EXPECT_EQ(c.out.templateName, settings.templateName);
    EXPECT_EQ(c.out.recurse, settings.recurse);
    EXPECT_EQ(c.out.forceThumbnails, settings.forceThumbnails);
    EXPECT_EQ(c.out.perDirectoryCatalogues, settings.perDirectoryCatalogues);
    EXPECT_EQ(c.out.styleIndex, settings.styleIndex);
  }
}

// What the user changes reaches the settings only through DialogToSettings.
TEST_F(MainDialogTest, EditedControlsReachTheSettings) {
  RunSettings settings = NewSettings();
  MainDialog dialog(&settings);
  Child<QLineEdit>(&dialog, "titleEdit")->setText("Holiday");
  Child<QLineEdit>(&dialog, "outputEdit")->setText("index.htm");
  Child<QLineEdit>(&dialog, "startDirEdit")->setText("/photos");
  Child<QLineEdit>(&dialog, "templateEdit")->setText("my.htm");
  Child<QCheckBox>(&dialog, "recurseCheck")->setChecked(false);
  Child<QCheckBox>(&dialog, "perDirCheck")->setChecked(true);
  Child<QComboBox>(&dialog, "styleCombo")->setCurrentIndex(2);
  EXPECT_EQ("", settings.title);
  dialog.DialogToSettings();
  EXPECT_EQ("Holiday", settings.title);
  EXPECT_EQ("index.htm", settings.outputName.value_or("(none)"));
  EXPECT_EQ("/photos", settings.startDirectory);
  EXPECT_EQ("my.htm", settings.templateName);
  EXPECT_EQ(0, settings.recurse);
  EXPECT_EQ(0, settings.forceThumbnails);
  EXPECT_EQ(1, settings.perDirectoryCatalogues);
  EXPECT_EQ(2, settings.styleIndex);
}

// The thumbnail settings fill their panel and are read back from it; what
// goes with a box is passed on only with a box.
TEST_F(MainDialogTest, ThumbnailSettingsToDialogAndBack) {
  struct Thumbs {
    int thumbBox, thumbQuality, hidpi, previewBox;
    std::string outputDirectory;
  };
  struct Shown {
    const char* size;  // the thumbnail-size list's text
    int box;
    const char* quality;  // the quality field's text
    bool hidpi;
    bool previews;
    int previewBox;
  };
  struct {
    const char* name;
    Thumbs in;
    Shown shown;
    Thumbs out;  // after DialogToSettings
  } cases[] = {
      {"first start: designed sizes, no previews", {0, 0, 0, 0, ""},
       {"Designed sizes", 256, "Default (82)", false, false, 1600}, {0, 0, 0, 0, ""}},
      {"a box with every setting", {320, 90, 1, 2000, "/srv/web"},
       {"Fit in a box", 320, "90", true, true, 2000}, {320, 90, 1, 2000, "/srv/web"}},
      {"a box at the default quality, relative output folder", {64, 0, 0, 0, "web"},
       {"Fit in a box", 64, "Default (82)", false, false, 1600}, {64, 0, 0, 0, "web"}},
      // Quality and sharpness are shown as stored but never reach the
      // designed thumbnails.
      {"quality and hidpi without a box", {0, 90, 1, 300, ""},
       {"Designed sizes", 256, "90", true, true, 300}, {0, 0, 0, 300, ""}},
      {"sizes above the ranges", {5000, 150, 7, 9000, ""},
       {"Fit in a box", 2048, "100", true, true, 8192}, {2048, 100, 1, 8192, ""}},
      {"sizes below the ranges", {1, -4, 0, 10, ""},
       {"Fit in a box", 16, "Default (82)", false, true, 256}, {16, 0, 0, 256, ""}},
      {"negative sizes: designed sizes, no previews", {-5, 0, 0, -1, ""},
       {"Designed sizes", 256, "Default (82)", false, false, 1600}, {0, 0, 0, 0, ""}},
      {"non-ASCII output folder", {0, 0, 0, 0, "/home/\xc3\xa9t\xc3\xa9 web"},
       {"Designed sizes", 256, "Default (82)", false, false, 1600},
       {0, 0, 0, 0, "/home/\xc3\xa9t\xc3\xa9 web"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    settings.thumbBox = c.in.thumbBox;
    settings.thumbQuality = c.in.thumbQuality;
    settings.hidpi = c.in.hidpi;
    settings.previewBox = c.in.previewBox;
    settings.outputDirectory = c.in.outputDirectory;
    MainDialog dialog(&settings);

    const bool box = std::string(c.shown.size) == "Fit in a box";
    EXPECT_EQ(c.shown.size, Std(Child<QComboBox>(&dialog, "thumbSizeCombo")->currentText()));
    EXPECT_EQ(c.shown.box, Child<QSpinBox>(&dialog, "thumbBoxSpin")->value());
    EXPECT_EQ(c.shown.quality, Std(Child<QSpinBox>(&dialog, "qualitySpin")->text()));
    EXPECT_EQ(c.shown.hidpi, Child<QCheckBox>(&dialog, "hidpiCheck")->isChecked());
    EXPECT_EQ(c.shown.previews, Child<QCheckBox>(&dialog, "previewCheck")->isChecked());
    EXPECT_EQ(c.shown.previewBox, Child<QSpinBox>(&dialog, "previewSpin")->value());
    EXPECT_EQ(c.in.outputDirectory, Std(Text(&dialog, "outputDirEdit")));
    for (const char* withBox : {"thumbBoxSpin", "qualitySpin", "hidpiCheck"})
      EXPECT_EQ(box, Child<QWidget>(&dialog, withBox)->isEnabled()) << withBox;
    EXPECT_EQ(c.shown.previews, Child<QSpinBox>(&dialog, "previewSpin")->isEnabled());

    dialog.DialogToSettings();
    EXPECT_EQ(c.out.thumbBox, settings.thumbBox);
    EXPECT_EQ(c.out.thumbQuality, settings.thumbQuality);
    EXPECT_EQ(c.out.hidpi, settings.hidpi);
    EXPECT_EQ(c.out.previewBox, settings.previewBox);
    EXPECT_EQ(c.out.outputDirectory, settings.outputDirectory);
  }
}

// The user's choices in the panel: the box's controls follow the size list,
// the preview size its switch; switching back to the designed sizes passes
// no box, quality or sharpness on, but the controls keep what was typed.
TEST_F(MainDialogTest, ThumbnailControlsFollowTheirSwitches) {
  RunSettings settings = NewSettings();
  MainDialog dialog(&settings);
  auto* size = Child<QComboBox>(&dialog, "thumbSizeCombo");
  auto* box = Child<QSpinBox>(&dialog, "thumbBoxSpin");
  auto* quality = Child<QSpinBox>(&dialog, "qualitySpin");
  auto* hidpi = Child<QCheckBox>(&dialog, "hidpiCheck");
  auto* previews = Child<QCheckBox>(&dialog, "previewCheck");
  auto* previewSize = Child<QSpinBox>(&dialog, "previewSpin");
  ASSERT_EQ((QStringList{"Designed sizes", "Fit in a box"}),
            (QStringList{size->itemText(0), size->itemText(1)}));
  ASSERT_EQ(2, size->count());
  // The offered ranges.
  EXPECT_EQ(16, box->minimum());
  EXPECT_EQ(2048, box->maximum());
  EXPECT_EQ(0, quality->minimum());
  EXPECT_EQ(100, quality->maximum());
  EXPECT_EQ(256, previewSize->minimum());
  EXPECT_EQ(8192, previewSize->maximum());

  struct {
    const char* name;
    int sizeItem;
    bool previewsOn;
    int thumbBox, thumbQuality, hidpi, previewBox;  // after DialogToSettings
  } steps[] = {
      {"a box", 1, false, 500, 70, 1, 0},
      {"previews on", 1, true, 500, 70, 1, 1200},
      {"back to the designed sizes", 0, true, 0, 0, 0, 1200},
      {"previews off", 0, false, 0, 0, 0, 0},
      {"a box again: what was typed is still there", 1, false, 500, 70, 1, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    size->setCurrentIndex(step.sizeItem);
    previews->setChecked(step.previewsOn);
    const bool withBox = step.sizeItem == 1;
    for (QWidget* w : std::initializer_list<QWidget*>{box, quality, hidpi,
                                                      Child<QWidget>(&dialog, "thumbBoxLabel"),
                                                      Child<QWidget>(&dialog, "qualityLabel")})
      EXPECT_EQ(withBox, w->isEnabled()) << Std(w->objectName());
    EXPECT_EQ(step.previewsOn, previewSize->isEnabled());
    // Typed only where the control can be used, as a user could.
    if (box->isEnabled() && std::string(step.name) == "a box") {
      box->setValue(500);
      quality->setValue(70);
      hidpi->setChecked(true);
    }
    if (previewSize->isEnabled()) previewSize->setValue(1200);
    dialog.DialogToSettings();
    EXPECT_EQ(step.thumbBox, settings.thumbBox);
    EXPECT_EQ(step.thumbQuality, settings.thumbQuality);
    EXPECT_EQ(step.hidpi, settings.hidpi);
    EXPECT_EQ(step.previewBox, settings.previewBox);
  }
  // The designed settings are untouched by the panel.
  EXPECT_EQ(1, settings.recurse);
  EXPECT_EQ("tpl.htm", settings.templateName);
  EXPECT_EQ(0, settings.styleIndex);
}

// Every control: its kind, text, and whether Tab reaches it; the tab order;
// the default button; the arrangement.
TEST_F(MainDialogTest, Controls) {
  RunSettings settings = NewSettings();
  MainDialog dialog(&settings);
  struct {
    const char* name;
    const char* kind;
    const char* text;  // nullptr: an edit field or list
  } controls[] = {
      {"titleEdit", "QLineEdit", nullptr},
      {"outputEdit", "QLineEdit", nullptr},
      {"browseButton", "QPushButton", "Browse"},
      {"startDirEdit", "QLineEdit", nullptr},
      {"recurseCheck", "QCheckBox", "Recurse Directories"},
      {"forceCheck", "QCheckBox", "Force Creation of Thumbnail every time. "},
      {"perDirCheck", "QCheckBox", "Create a HTML file in every subdirectory"},
      {"templateEdit", "QLineEdit", nullptr},
      {"styleCombo", "QComboBox", nullptr},
      {"makeButton", "QPushButton", "Make Thumbs"},
      {"exitButton", "QPushButton", "Exit"},
      {"viewOutputButton", "QPushButton", "View Output File"},
      {"viewLogButton", "QPushButton", "View Log File"},
      {"aboutButton", "QPushButton", "About"},
      // Added to the design: after its controls in tab order.
      {"startDirBrowseButton", "QPushButton", "Browse"},
      {"thumbSizeCombo", "QComboBox", nullptr},
      {"thumbBoxSpin", "QSpinBox", nullptr},
      {"qualitySpin", "QSpinBox", nullptr},
      {"hidpiCheck", "QCheckBox", "Sharp on high-density screens"},
      {"previewCheck", "QCheckBox", "Web-size previews:"},
      {"previewSpin", "QSpinBox", nullptr},
      {"outputDirEdit", "QLineEdit", nullptr},
      {"outputDirBrowseButton", "QPushButton", "Browse"},
  };
  std::vector<QWidget*> tabStops;
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* w = Child<QWidget>(&dialog, c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(c.kind, w->metaObject()->className());
    if (c.text) {
      EXPECT_EQ(c.text, Std(w->property("text").toString()));
    }
    EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
    tabStops.push_back(w);
  }

  struct {
    const char* name;
    const char* text;
  } labels[] = {
      {"templateLabel", "HTML templet file name:"},
      {"startDirLabel", "Starting Directory:"},
      {"thumbDirLabel", "Thumbnail Directory name:"},
      {"titleLabel", "Title of output HTML file:"},
      {"outputLabel", "Output HTML file Name: "},
      {"statusCaption", "Status"},
      {"recurseNote", "(If not checked then only look in Starting directory)"},
      {"forceNote", "(Normally the thumbnail is only created if it is missing or out of date)"},
      {"templateNote",
       "(If templet file is missing a default style will be used to create the HTML file)"},
      {"noteLabel",
       "NOTE:  Templet files always over ride styles.  Also, all JPEG files must have a JPG "
       "extension"},
      {"statusLabel", ""},
      {"thumbSizeLabel", "Thumbnail size:"},
      {"thumbBoxLabel", "Box:"},
      {"qualityLabel", "JPEG quality:"},
      {"hidpiNote", "(Made at twice the box; pages show them at the box size)"},
      {"previewNote", "(Longer side in pixels; made of each picture larger than that)"},
      {"outputDirLabel", "Output Folder:"},
      {"outputDirNote",
       "(If empty, everything is written beside the photos; else thumbnails, previews, HTML "
       "files and log go there and the photos are only read)"},
  };
  for (const auto& l : labels) {
    SCOPED_TRACE(l.name);
    QLabel* label = Child<QLabel>(&dialog, l.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(l.text, Std(label->text()));
    EXPECT_EQ(Qt::NoFocus, label->focusPolicy());
  }
  EXPECT_TRUE(Child<QLabel>(&dialog, "statusCaption")->alignment() & Qt::AlignHCenter);
  // The thumbnail-directory field is no tab stop.
  EXPECT_FALSE(Child<QLineEdit>(&dialog, "thumbDirEdit")->focusPolicy() & Qt::TabFocus);

  // Tab goes round the tab stops in the order above.
  dialog.show();
  std::vector<QWidget*> order;
  QWidget* w = tabStops[0];
  do {
    // A spin box's own field hands its focus to the spin box, which Tab
    // reaches in its place.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&dialog) && !w->focusProxy())
      order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != tabStops[0] && order.size() < 50);
  // nextInFocusChain passes the dialog itself; the chain of its children is
  // what Tab follows.
  std::vector<QWidget*> stops;
  for (QWidget* x : order)
    if (x != &dialog) stops.push_back(x);
  EXPECT_EQ(tabStops, stops);

  EXPECT_TRUE(Child<QPushButton>(&dialog, "makeButton")->isDefault());
  for (const char* other : {"browseButton", "exitButton", "viewOutputButton", "viewLogButton",
                            "aboutButton", "startDirBrowseButton", "outputDirBrowseButton"})
    EXPECT_FALSE(Child<QPushButton>(&dialog, other)->isDefault()) << other;

  // The arrangement, in dialog units of the font: the designed 313 by 236
  // units and the thumbnail settings' panel to the right of them, 485 by 236
  // in all; every control inside but the thumbnail-directory field and its
  // label, which lie below the visible area.  The horizontal unit is the
  // font's, widened by at most a half where texts would not fit.
  DialogUnits units = dialog.Units();
  DialogUnits font = UnitsOfFont(dialog.font());
  EXPECT_EQ(font.y, units.y);
  EXPECT_GE(units.x, font.x);
  EXPECT_LE(units.x, font.x * 1.5 + 1e-9);
  EXPECT_EQ(ToPixels(units, 0, 0, 485, 236).size(), dialog.size());
  EXPECT_EQ(ToPixels(units, 111, 25, 121, 12), Child<QWidget>(&dialog, "titleEdit")->geometry());
  EXPECT_EQ(ToPixels(units, 26, 214, 63, 14), Child<QWidget>(&dialog, "makeButton")->geometry());
  EXPECT_EQ(ToPixels(units, 12, 190, 291, 12), Child<QWidget>(&dialog, "statusLabel")->geometry());
  // The starting folder's Browse button beside its field, as the output's is;
  // the progress bar under the status line, between the two buttons below it.
  EXPECT_EQ(ToPixels(units, 241, 61, 50, 14),
            Child<QWidget>(&dialog, "startDirBrowseButton")->geometry());
  QRect bar = Child<QProgressBar>(&dialog, "progressBar")->geometry();
  EXPECT_GT(bar.top(), Child<QWidget>(&dialog, "statusFrame")->geometry().bottom());
  EXPECT_GT(bar.left(), Child<QWidget>(&dialog, "makeButton")->geometry().right());
  EXPECT_LT(bar.right(), Child<QWidget>(&dialog, "exitButton")->geometry().left());
  EXPECT_EQ(Qt::NoFocus, Child<QProgressBar>(&dialog, "progressBar")->focusPolicy());
  // The panel lies right of every designed control (the NOTE line, 311 units
  // wide from 4, is the widest), and holds every added control but the
  // starting folder's Browse button and the progress bar.
  const QRect panel = Child<QWidget>(&dialog, "thumbGroup")->geometry();
  EXPECT_EQ(ToPixels(units, 318, 3, 160, 204), panel);
  EXPECT_GT(panel.left(), Child<QWidget>(&dialog, "noteLabel")->geometry().right());
  for (const char* added : {"thumbSizeLabel", "thumbSizeCombo", "thumbBoxLabel", "thumbBoxSpin",
                            "qualityLabel", "qualitySpin", "hidpiCheck", "hidpiNote",
                            "previewCheck", "previewSpin", "previewNote", "outputDirLabel",
                            "outputDirEdit", "outputDirBrowseButton", "outputDirNote"}) {
    SCOPED_TRACE(added);
    EXPECT_TRUE(panel.contains(Child<QWidget>(&dialog, added)->geometry()));
  }
  for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    SCOPED_TRACE(Std(child->objectName()));
    bool hidden = child->objectName() == "thumbDirEdit" || child->objectName() == "thumbDirLabel";
    if (hidden) {
      EXPECT_GE(child->geometry().top(), dialog.height());
    } else {
      QRect g = child->geometry();
      EXPECT_TRUE(dialog.rect().contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x"
                                             << g.height();
    }
  }
  // No text is cut: check boxes, spin boxes and the thumbnail-size list are
  // as wide as their texts, single-line labels too, wrapped labels as high.
  std::vector<QWidget*> sized;
  for (QCheckBox* check : dialog.findChildren<QCheckBox*>()) sized.push_back(check);
  for (QSpinBox* spin : dialog.findChildren<QSpinBox*>()) sized.push_back(spin);
  sized.push_back(Child<QComboBox>(&dialog, "thumbSizeCombo"));
  for (QWidget* w : sized) {
    SCOPED_TRACE(Std(w->objectName()));
    EXPECT_LE(w->sizeHint().width(), w->width());
  }
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    SCOPED_TRACE(Std(label->objectName()));
    if (label->objectName() != "statusLabel") {
      EXPECT_LE(label->heightForWidth(label->width()), label->height());
    }
  }
  // Focus starts on the title field.
  QApplication::processEvents();
  EXPECT_EQ(Child<QWidget>(&dialog, "titleEdit"), dialog.focusWidget());
}

// Every log line reaches the status line through the event loop, as plain
// text and without its line end; none is shown from inside LogMessage.
TEST_F(MainDialogTest, StatusLine) {
  RunSettings settings = NewSettings();
  auto* dialog = new MainDialog(&settings);
  QLabel* status = Child<QLabel>(dialog, "statusLabel");
  EXPECT_EQ(Qt::PlainText, status->textFormat());
  struct {
    const char* name;
    std::string message;
    std::string shownEnd;
  } cases[] = {
      {"markup", "a <b>b</b> & c", " MOSAIXW: a <b>b</b> & c"},
      {"a file name", "Using thumbnail: x <i>.jpg", " MOSAIXW: Using thumbnail: x <i>.jpg"},
      {"line ends inside the message", "two\r\n", " MOSAIXW: two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status->setText("before");
    LogMessage("%s", c.message);
    EXPECT_EQ("before", Std(status->text()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Std(status->text()) != "before"; }, 60000));
    std::string shown = Std(status->text());
    EXPECT_NE(std::string::npos, shown.find(c.shownEnd)) << shown;
    EXPECT_EQ(c.shownEnd.back(), shown.back()) << shown;
  }
  delete dialog;
  // The hook is gone with the dialog.
  LogMessage("after the dialog");
  QApplication::processEvents();
}

// "View Output File" and "View Log File" hand the desktop a local-file URL;
// a name with blanks and shell characters arrives whole.  With an output
// folder, both files are the ones there.
TEST_F(MainDialogTest, ViewButtonsOpenFileUrls) {
  MakeDirs("pics");
  struct {
    const char* name;
    const char* button;
    std::string startDir;  // the starting folder field; "(as opened)" leaves it
    std::string field;
    std::string path;  // expected, relative to the current directory unless absolute
    std::string outputDir = "";  // the output folder field
  } cases[] = {
      {"catalogue", "viewOutputButton", "(as opened)", "cat.htm", "cat.htm"},
      {"blanks and shell characters", "viewOutputButton", "(as opened)",
       "my pics; rm -rf $HOME `id` & 'x' \"y\" |z #1 %20.htm",
       "my pics; rm -rf $HOME `id` & 'x' \"y\" |z #1 %20.htm"},
      {"backslashes are separators", "viewOutputButton", "(as opened)", "sub\\cat.htm",
       "sub/cat.htm"},
      {"absolute name", "viewOutputButton", "(as opened)", "/tmp/a b/c.htm", "/tmp/a b/c.htm"},
      {"log", "viewLogButton", "(as opened)", "ignored.htm", "log.txt"},
      // Names are taken from the starting folder.
      {"catalogue in another starting folder", "viewOutputButton", root_ + "/pics", "cat.htm",
       "pics/cat.htm"},
      {"its log", "viewLogButton", root_ + "/pics", "cat.htm", "pics/log.txt"},
      {"starting folder typed relative", "viewLogButton", "pics", "cat.htm", "pics/log.txt"},
      {"starting folder empty", "viewOutputButton", "", "cat.htm", "cat.htm"},
      // A run would take place in the folder the dialog opened in.
      {"starting folder missing", "viewLogButton", root_ + "/missing", "cat.htm", "log.txt"},
      // The output folder, a relative one taken from the starting folder.
      {"catalogue in the output folder", "viewOutputButton", root_ + "/pics", "cat.htm",
       "pics/web/cat.htm", "web"},
      {"log in the output folder", "viewLogButton", root_ + "/pics", "cat.htm",
       "pics/web/log.txt", "web"},
      {"output folder with backslashes", "viewLogButton", root_ + "/pics", "cat.htm",
       "pics/web/2026/log.txt", "web\\2026"},
      {"absolute output folder", "viewOutputButton", root_ + "/pics", "sub\\cat.htm",
       "out/sub/cat.htm", root_ + "/out"},
      {"absolute output name in an output folder", "viewOutputButton", "(as opened)",
       "/tmp/a b/c.htm", "/tmp/a b/c.htm", "web"},
      {"output folder, starting folder missing", "viewLogButton", root_ + "/missing", "cat.htm",
       "web/log.txt", "web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    MainDialog dialog(&settings);
    std::vector<QUrl> opened;
    dialog.SetUrlOpener([&](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    if (c.startDir != "(as opened)")
      Child<QLineEdit>(&dialog, "startDirEdit")->setText(QString::fromStdString(c.startDir));
    Child<QLineEdit>(&dialog, "outputEdit")->setText(QString::fromStdString(c.field));
    Child<QLineEdit>(&dialog, "outputDirEdit")->setText(QString::fromStdString(c.outputDir));
    Child<QPushButton>(&dialog, c.button)->click();
    ASSERT_EQ(1u, opened.size());
    EXPECT_TRUE(opened[0].isLocalFile());
    std::string want = c.path[0] == '/' ? c.path : root_ + "/" + c.path;
    EXPECT_EQ(want, Std(opened[0].toLocalFile()));
    // View Output File makes outputName a copy of the field.
    if (std::string(c.button) == "viewOutputButton")
      EXPECT_EQ(c.field, settings.outputName.value_or("(none)"));
    else
      EXPECT_FALSE(settings.outputName.has_value());
  }
}

// The Browse dialog: its title, preset name, filters; the chosen path goes
// into the output field only; a missing folder or a pattern is refused with
// a message; cancel changes nothing.
TEST_F(MainDialogTest, Browse) {
  MakeDirs("sub");
  struct {
    const char* name;
    std::string startDir;  // the starting folder, relative to root_
    std::string typed;     // empty: cancel
    std::string refusal;   // part of the message that refuses the name
    std::string field;     // the output field afterwards
  } cases[] = {
      {"confirmed", "", root_ + "/sub/out.htm", "", root_ + "/sub/out.htm"},
      {"relative name, taken from the starting folder", "", "new.htm", "", root_ + "/new.htm"},
      {"relative name in another starting folder", "sub", "new.htm", "", root_ + "/sub/new.htm"},
      {"folder missing", "", root_ + "/missing/out.htm", root_ + "/missing", "before.htm"},
      {"the preset pattern is no name", "", "*.htm", "type a name", "before.htm"},
      {"cancelled", "", "", "", "before.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    settings.outputName = "before.htm";
    MainDialog dialog(&settings);
    const std::string folder = c.startDir.empty() ? root_ : root_ + "/" + c.startDir;
    Child<QLineEdit>(&dialog, "startDirEdit")->setText(QString::fromStdString(folder));
    dialog.show();
    bool seen = false;
    QTimer::singleShot(0, [&] {
      OutputFileDialog* files = OpenDialog<OutputFileDialog>();
      ASSERT_NE(files, nullptr);
      seen = true;
      EXPECT_EQ("Save as..", Std(files->windowTitle()));
      EXPECT_TRUE(files->testOption(QFileDialog::DontUseNativeDialog));
      EXPECT_EQ(QFileDialog::AcceptSave, files->acceptMode());
      EXPECT_EQ((QStringList{"All files(*.*)", "HTML files(*.htm)", "HTML files(*.html)"}),
                files->nameFilters());
      EXPECT_EQ("All files(*.*)", Std(files->selectedNameFilter()));
      EXPECT_EQ("", Std(files->defaultSuffix()));
      EXPECT_EQ(folder, Std(files->directory().absolutePath()));
      auto* name = files->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      EXPECT_EQ("*.htm", Std(name->text()));
      if (c.typed.empty()) {
        files->reject();
        return;
      }
      name->setText(QString::fromStdString(c.typed));
      files->accept();
      if (!c.refusal.empty()) {
        // The dialog stays open and says why.
        auto* box = files->findChild<QMessageBox*>("refusalMessage");
        ASSERT_NE(box, nullptr);
        EXPECT_NE(std::string::npos, Std(box->text()).find(c.refusal)) << Std(box->text());
        EXPECT_TRUE(files->isVisible());
        box->close();
        files->reject();
      }
    });
    Child<QPushButton>(&dialog, "browseButton")->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(c.field, Std(Text(&dialog, "outputEdit")));
    EXPECT_EQ("before.htm", settings.outputName.value_or("(none)"));
  }
}

// The starting folder's Browse: Qt's folder chooser, starting in the folder
// of the field (the one the dialog opened in when the field names none); the
// chosen folder goes into the field only; cancel changes nothing.
TEST_F(MainDialogTest, BrowseStartingFolder) {
  MakeDirs("pics/sub");
  struct {
    const char* name;
    std::string field;   // the field before
    std::string opensIn;
    std::string typed;   // empty: cancel
    std::string after;   // the field afterwards
  } cases[] = {
      {"chosen", root_, root_, root_ + "/pics/sub", root_ + "/pics/sub"},
      {"typed relative to the folder shown", root_ + "/pics", root_ + "/pics", "sub",
       root_ + "/pics/sub"},
      {"field names a missing folder", root_ + "/missing", root_, root_ + "/pics",
       root_ + "/pics"},
      {"cancelled", root_ + "/pics", root_ + "/pics", "", root_ + "/pics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    settings.startDirectory = "/stored";
    MainDialog dialog(&settings);
    Child<QLineEdit>(&dialog, "startDirEdit")->setText(QString::fromStdString(c.field));
    dialog.show();
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QFileDialog* folders = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) folders = d;
      ASSERT_NE(folders, nullptr);
      seen = true;
      EXPECT_EQ("startDirDialog", Std(folders->objectName()));
      EXPECT_EQ("Starting Directory", Std(folders->windowTitle()));
      EXPECT_TRUE(folders->testOption(QFileDialog::DontUseNativeDialog));
      EXPECT_TRUE(folders->testOption(QFileDialog::ShowDirsOnly));
      EXPECT_EQ(QFileDialog::Directory, folders->fileMode());
      EXPECT_EQ(c.opensIn, Std(folders->directory().absolutePath()));
      if (c.typed.empty()) {
        folders->reject();
        return;
      }
      auto* name = folders->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(c.typed));
      static_cast<QDialog*>(folders)->accept();  // protected in QFileDialog
      EXPECT_FALSE(folders->isVisible());
    });
    Child<QPushButton>(&dialog, "startDirBrowseButton")->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(c.after, Std(Text(&dialog, "startDirEdit")));
    EXPECT_EQ("/stored", settings.startDirectory);
  }
}

// The output folder's Browse: Qt's folder chooser, starting in the folder
// the field names (a relative one taken from the starting folder), else in
// the starting folder; the chosen folder goes into the field only; cancel
// changes nothing.
TEST_F(MainDialogTest, BrowseOutputFolder) {
  MakeDirs("pics/web");
  MakeDirs("out");
  struct {
    const char* name;
    std::string field;   // the field before
    std::string opensIn;
    std::string typed;   // empty: cancel
    std::string after;   // the field afterwards
  } cases[] = {
      {"empty field: the starting folder", "", root_ + "/pics", root_ + "/out", root_ + "/out"},
      {"relative field", "web", root_ + "/pics/web", root_ + "/out", root_ + "/out"},
      {"absolute field", root_ + "/out", root_ + "/out", root_ + "/pics/web",
       root_ + "/pics/web"},
      {"field names a missing folder", "nowhere", root_ + "/pics", root_ + "/out",
       root_ + "/out"},
      {"cancelled", "web", root_ + "/pics/web", "", "web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    settings.outputDirectory = "/stored";
    MainDialog dialog(&settings);
    Child<QLineEdit>(&dialog, "startDirEdit")->setText(QString::fromStdString(root_ + "/pics"));
    Child<QLineEdit>(&dialog, "outputDirEdit")->setText(QString::fromStdString(c.field));
    dialog.show();
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QFileDialog* folders = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) folders = d;
      ASSERT_NE(folders, nullptr);
      seen = true;
      EXPECT_EQ("outputDirDialog", Std(folders->objectName()));
      EXPECT_EQ("Output Folder", Std(folders->windowTitle()));
      EXPECT_TRUE(folders->testOption(QFileDialog::DontUseNativeDialog));
      EXPECT_TRUE(folders->testOption(QFileDialog::ShowDirsOnly));
      EXPECT_EQ(QFileDialog::Directory, folders->fileMode());
      EXPECT_EQ(c.opensIn, Std(folders->directory().absolutePath()));
      if (c.typed.empty()) {
        folders->reject();
        return;
      }
      auto* name = folders->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(c.typed));
      static_cast<QDialog*>(folders)->accept();  // protected in QFileDialog
      EXPECT_FALSE(folders->isVisible());
    });
    Child<QPushButton>(&dialog, "outputDirBrowseButton")->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(c.after, Std(Text(&dialog, "outputDirEdit")));
    EXPECT_EQ("/stored", settings.outputDirectory);
  }
}

TEST_F(MainDialogTest, About) {
  RunSettings settings = NewSettings();
  MainDialog dialog(&settings);
  dialog.show();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    AboutDialog* about = OpenDialog<AboutDialog>();
    ASSERT_NE(about, nullptr);
    seen = true;
    EXPECT_EQ("About", Std(about->windowTitle()));
    EXPECT_EQ(" Vistarelle", Std(Child<QLabel>(about, "aboutTitle")->text()));
    EXPECT_EQ("Version 1.0 Rev. 1 - MIT License", Std(Child<QLabel>(about, "aboutLicence")->text()));
    auto* ok = Child<QPushButton>(about, "okButton");
    EXPECT_EQ("OK", Std(ok->text()));
    EXPECT_TRUE(ok->isDefault());
    ok->click();
  });
  Child<QPushButton>(&dialog, "aboutButton")->click();
  EXPECT_TRUE(seen);
  EXPECT_EQ(nullptr, OpenDialog<AboutDialog>());
  EXPECT_TRUE(dialog.isVisible());
}

// Exit, Escape and the close command copy the dialog into the settings and
// end it.
TEST_F(MainDialogTest, Ending) {
  enum How { kExitButton, kEscape, kClose };
  struct {
    const char* name;
    How how;
  } cases[] = {{"Exit", kExitButton}, {"Escape", kEscape}, {"close", kClose}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    MainDialog dialog(&settings);
    dialog.show();
    Child<QLineEdit>(&dialog, "titleEdit")->setText("Kept");
    Child<QLineEdit>(&dialog, "outputEdit")->setText("kept.htm");
    switch (c.how) {
      case kExitButton:
        Child<QPushButton>(&dialog, "exitButton")->click();
        break;
      case kEscape: {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(Child<QLineEdit>(&dialog, "titleEdit"), &escape);
        break;
      }
      case kClose:
        dialog.close();
        break;
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    EXPECT_EQ("Kept", settings.title);
    EXPECT_EQ("kept.htm", settings.outputName.value_or("(none)"));
  }
}

// The program's end when thumb.sav cannot be written: SaveSettings fails
// with its reason, and the user is told in a message box, which names the
// file and the reason; the earlier file is as it was.
TEST_F(MainDialogTest, SettingsNotSaved) {
  WriteFile("plain", "x");
  MakeDirs("config/thumb.sav");  // the name is taken by a folder
  struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"folder that cannot be made", root_ + "/plain/thumb.sav", "Not a directory"},
      {"name taken by a folder", root_ + "/config/thumb.sav", "not a plain file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = NewSettings();
    settings.title = "Unsaved";
    std::string reason;
    ASSERT_EQ(-1, SaveSettings(settings, c.path, &reason));
    EXPECT_EQ(c.reason, reason);
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      seen = true;
      EXPECT_EQ("notSavedMessage", Std(box->objectName()));
      EXPECT_EQ(QMessageBox::Warning, box->icon());
      EXPECT_EQ("The settings could not be saved in " + c.path + " (" + c.reason +
                    ").\nThe next start shows the settings saved before.",
                Std(box->text()));
      box->button(QMessageBox::Ok)->click();
    });
    ShowSettingsNotSaved(nullptr, c.path, reason);
    EXPECT_TRUE(seen);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
  }
  EXPECT_EQ("x", ReadFile("plain"));
  EXPECT_TRUE(std::filesystem::is_directory("config/thumb.sav"));
}

}  // namespace
