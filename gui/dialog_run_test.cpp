// Whole runs from the dialog on small generated trees.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

#include <functional>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "gui/about_dialog.h"
#include "gui/main_dialog.h"
#include "support/platform.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

std::string Std(const QString& s) { return s.toUtf8().toStdString(); }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs end long before this, even on a loaded machine.
constexpr int kRunLimitMs = 120000;

// The big tree: enough pictures that a run is still going when the test acts
// on it, small enough that it ends quickly.
constexpr int kManyPictures = 300;

class DialogRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    settings_.styleCount = kStyleCount;
  }

  // Three pictures: two in pics, one in pics/sub.
  void MakeTree() {
    MakeDirs("pics/sub");
    PictureSpec recipe;
    recipe.width = 64;
    recipe.height = 48;
    ASSERT_EQ(0, WritePicture("pics/a.jpg", recipe));
    recipe.seed = 2;
    ASSERT_EQ(0, WritePicture("pics/b.jpg", recipe));
    recipe.seed = 3;
    ASSERT_EQ(0, WritePicture("pics/sub/c.jpg", recipe));
  }

  // kManyPictures small pictures in `dir`, a third of them in its folder sub.
  void MakeManyPictures(const std::string& dir = "many") {
    MakeDirs(dir + "/sub");
    PictureSpec recipe;
    recipe.width = 32;
    recipe.height = 24;
    std::vector<unsigned char> bytes;
    ASSERT_EQ(0, WritePictureToMemory(&bytes, recipe));
    std::string picture(bytes.begin(), bytes.end());
    for (int i = 0; i < kManyPictures; ++i) {
      std::string name = std::to_string(1000 + i) + ".jpg";
      WriteFile(i % 3 == 0 ? dir + "/sub/" + name : dir + "/" + name, picture);
    }
  }

  // Fills the fields a run needs and presses "Make Thumbs".
  void Run(MainDialog* dialog, const std::string& startDir, const std::string& output) {
    dialog->findChild<QLineEdit*>("startDirEdit")->setText(QString::fromStdString(startDir));
    dialog->findChild<QLineEdit*>("outputEdit")->setText(QString::fromStdString(output));
    dialog->findChild<QPushButton*>("makeButton")->click();
  }

  // Run, then waits until the run has ended.  False when it did not end.
  bool RunToEnd(MainDialog* dialog, const std::string& startDir, const std::string& output) {
    QSignalSpy ended(dialog, &MainDialog::RunEnded);
    Run(dialog, startDir, output);
    return ended.count() > 0 || ended.wait(kRunLimitMs);
  }

  std::string Status(MainDialog* dialog) {
    return Std(dialog->findChild<QLabel*>("statusLabel")->text());
  }
  QPushButton* MakeButton(MainDialog* dialog) {
    return dialog->findChild<QPushButton*>("makeButton");
  }
  QProgressBar* Progress(MainDialog* dialog) {
    return dialog->findChild<QProgressBar*>("progressBar");
  }

  // Calls `step` at every turn of the event loop while the run goes on (the
  // button reads "Stop"), as a user acting during the run would.
  void DuringRun(MainDialog* dialog, std::function<void()> step) {
    auto* timer = new QTimer(dialog);
    timer->setInterval(0);
    QPushButton* make = MakeButton(dialog);
    QObject::connect(timer, &QTimer::timeout, [dialog, make, step] {
      if (dialog->IsRunning() && make->text() == "Stop") step();
    });
    timer->start();
  }

  // The thumbnails in `dir`, each checked to be a whole JPEG file; no
  // temporary file may be left there.
  int WholeThumbnails(const std::string& dir) {
    int whole = 0;
    for (const QString& name : QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden)) {
      std::string file = Std(name);
      EXPECT_EQ(std::string::npos, file.find(".tmp")) << file;
      std::string bytes = ReadFile(dir + "/" + file);
      bool jpeg = bytes.size() > 4 && bytes.compare(0, 2, "\xff\xd8") == 0 &&
                  bytes.compare(bytes.size() - 2, 2, "\xff\xd9") == 0;
      EXPECT_TRUE(jpeg) << file;
      whole += jpeg ? 1 : 0;
    }
    return whole;
  }

  RunSettings settings_;
};

TEST_F(DialogRunTest, WholeRun) {
  MakeTree();
  MainDialog dialog(&settings_);
  dialog.show();
  ASSERT_TRUE(RunToEnd(&dialog, root_ + "/pics", "cat.htm"));

  EXPECT_EQ("Make Thumbs", Std(MakeButton(&dialog)->text()));
  EXPECT_TRUE(MakeButton(&dialog)->isDefault());
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_EQ(CatalogueRun::kDone, dialog.LastRunResult());
  EXPECT_TRUE(EndsWith(Status(&dialog), "MOSAIXW: Total Thumbs found: 3")) << Status(&dialog);
  EXPECT_EQ(3, Progress(&dialog)->maximum());
  EXPECT_EQ(3, Progress(&dialog)->value());
  // The run took place in the starting directory; the process stays where
  // it was.
  EXPECT_EQ(root_, CurrentDirectory());
  EXPECT_EQ(root_ + "/pics", settings_.startDirectory);
  std::string catalogue = ReadFile(root_ + "/pics/cat.htm");
  for (const char* picture : {"a.jpg", "b.jpg", "c.jpg"})
    EXPECT_NE(std::string::npos, catalogue.find(picture)) << picture;
  EXPECT_TRUE(FileExists(root_ + "/pics/thumbs/a.jpg"));
  EXPECT_TRUE(FileExists(root_ + "/pics/sub/thumbs/c.jpg"));
  EXPECT_EQ(3, settings_.thumbnailsCreated);
  // Every line of the run is in the starting folder's log.
  std::string log = ReadFile(root_ + "/pics/log.txt");
  EXPECT_NE(std::string::npos, log.find("MOSAIXW: Creating thumb")) << log;
  EXPECT_NE(std::string::npos, log.find("MOSAIXW: Total Thumbs found: 3\r\n")) << log;
  EXPECT_FALSE(FileExists(root_ + "/log.txt"));
  // The first line of the run is shown, not logged.
  EXPECT_EQ(std::string::npos, log.find("Starting Search for JPG files"));

  // A second run counts its own pictures only.
  ASSERT_TRUE(RunToEnd(&dialog, root_ + "/pics", "cat.htm"));
  EXPECT_TRUE(EndsWith(Status(&dialog), "Total Thumbs found: 3")) << Status(&dialog);
  EXPECT_EQ(3, settings_.picturesFound);
  EXPECT_EQ(3, settings_.thumbnailsCreated);
}

// The thumbnail panel's settings reach the copy the run works with; the
// output folder as an absolute path (a relative one taken from the starting
// folder), which the dialog's own lines of the run are logged in.
TEST_F(DialogRunTest, ThumbnailSettingsReachTheRun) {
  MakeDirs("pics");
  PictureSpec recipe;
  recipe.width = 64;
  recipe.height = 48;
  ASSERT_EQ(0, WritePicture("pics/a.jpg", recipe));
  MakeDirs("out");
  struct {
    const char* name;
    int sizeItem;  // 0 designed sizes, 1 a box
    int box, quality;
    bool hidpi, previews;
    int previewBox;
    std::string outputDir;  // the field
    // The run's copy:
    int runBox, runQuality, runHidpi, runPreviews;
    std::string runOutput;
  } cases[] = {
      {"as designed", 0, 256, 0, false, false, 1600, "", 0, 0, 0, 0, ""},
      {"every setting, output folder relative", 1, 320, 90, true, true, 2000, "web", 320, 90, 1,
       2000, root_ + "/pics/web"},
      {"designed sizes: quality and hidpi stay behind", 0, 320, 90, true, false, 1600,
       root_ + "/out", 0, 0, 0, 0, root_ + "/out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* log : {"pics/log.txt", "pics/web/log.txt", "out/log.txt"}) DeleteFile(CurrentDirectoryBase(), log);
    MakeDirs("pics/web");
    RunSettings settings = settings_;
    MainDialog dialog(&settings);
    dialog.findChild<QComboBox*>("thumbSizeCombo")->setCurrentIndex(c.sizeItem);
    dialog.findChild<QSpinBox*>("thumbBoxSpin")->setValue(c.box);
    dialog.findChild<QSpinBox*>("qualitySpin")->setValue(c.quality);
    dialog.findChild<QCheckBox*>("hidpiCheck")->setChecked(c.hidpi);
    dialog.findChild<QCheckBox*>("previewCheck")->setChecked(c.previews);
    dialog.findChild<QSpinBox*>("previewSpin")->setValue(c.previewBox);
    dialog.findChild<QLineEdit*>("outputDirEdit")->setText(QString::fromStdString(c.outputDir));
    ASSERT_TRUE(RunToEnd(&dialog, root_ + "/pics", "cat.htm"));
    const RunSettings& run = dialog.LastRunSettings();
    EXPECT_EQ(c.runBox, run.thumbBox);
    EXPECT_EQ(c.runQuality, run.thumbQuality);
    EXPECT_EQ(c.runHidpi, run.hidpi);
    EXPECT_EQ(c.runPreviews, run.previewBox);
    EXPECT_EQ(c.runOutput, run.outputDirectory);
    // The remembered settings keep the field as typed.
    EXPECT_EQ(c.outputDir, settings.outputDirectory);
    // The dialog's last line of the run goes to the log of the folder the
    // run writes in; with an output folder, never among the photos.
    const std::string logFolder = c.runOutput.empty() ? root_ + "/pics" : c.runOutput;
    EXPECT_NE(std::string::npos, ReadFile(logFolder + "/log.txt").find("Total Thumbs found: 1\r\n"));
    if (!c.runOutput.empty()) {
      EXPECT_EQ(std::string::npos, ReadFile(root_ + "/pics/log.txt").find("Total Thumbs found"));
    }
  }
}

// Runs that stop early or find nothing: the status line tells, the button is
// back, the dialog stays open.
TEST_F(DialogRunTest, RunsThatFindNothingOrStop) {
  struct {
    const char* name;
    std::string templateText;  // written as pics/tpl.htm when not empty
    std::string startDir;      // relative to root_
    std::string output;
    std::string statusEnd;     // the status line ends with this
    std::string catalogue;     // relative to root_; empty: none must exist
  } cases[] = {
      {"output in a missing folder", "", "pics", "missing/cat.htm",
       "Can not open output file(missing/cat.htm)", ""},
      {"empty output name", "", "pics", "", "Can not open output file()", ""},
      {"no pictures: the empty catalogue is removed", "", "empty", "cat.htm",
       "Total Thumbs found: 0", ""},
      // The run takes place in the current directory.
      {"starting directory missing", "", "nowhere", "cat.htm", "Total Thumbs found: 3",
       "cat.htm"},
      {"template without %f", "<html>%e<body>", "pics", "cat.htm", "No end of footer found(%f)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::current_path(root_);
    DeleteFile(CurrentDirectoryBase(), "pics/tpl.htm");
    DeleteFile(CurrentDirectoryBase(), "cat.htm");
    MakeTree();
    MakeDirs("empty");
    if (!c.templateText.empty()) WriteFile("pics/tpl.htm", c.templateText);
    RunSettings settings = settings_;
    MainDialog dialog(&settings);
    dialog.show();
    ASSERT_TRUE(RunToEnd(&dialog, root_ + "/" + c.startDir, c.output));
    EXPECT_TRUE(EndsWith(Status(&dialog), c.statusEnd)) << Status(&dialog);
    EXPECT_EQ("Make Thumbs", Std(MakeButton(&dialog)->text()));
    EXPECT_TRUE(dialog.isVisible());
    if (!c.catalogue.empty()) {
      EXPECT_TRUE(FileExists(root_ + "/" + c.catalogue));
    }
    EXPECT_FALSE(FileExists(root_ + "/pics/cat.htm"));
    EXPECT_FALSE(FileExists(root_ + "/empty/cat.htm"));
    // Never left busy.
    EXPECT_GT(Progress(&dialog)->maximum(), 0);
  }
}

// The event loop keeps running during a run: timers fire, the button reads
// "Stop", the progress bar counts the pictures.  It follows the run's
// progress at every verbosity, whatever the run logs (at 6 and above it
// logs no line for a picture): it shows the pictures to do while the run
// goes on, and counts every one of them, one at a time, up to the last.
TEST_F(DialogRunTest, DialogAnswersDuringRun) {
  struct {
    const char* name;
    int verbosity;
  } cases[] = {
      {"the default verbosity", 5},
      {"every message", 0},
      {"no line for a picture", 6},
      {"silent", 9},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "many" + std::to_string(n++);
    MakeManyPictures(dir);
    const std::string tree = std::filesystem::canonical(root_ + "/" + dir).string();
    settings_.verbosity = c.verbosity;
    settings_.thumbnailsCreated = 0;  // the run adds to it
    MainDialog dialog(&settings_);
    dialog.show();
    int turns = 0;
    bool counted = false;     // the bar showed the pictures to do
    bool monotonic = true;    // and never went back
    bool folderShown = false;  // its tool tip named a folder of the run
    int last = 0;
    QProgressBar* bar = Progress(&dialog);
    DuringRun(&dialog, [&] {
      ++turns;
      if (bar->maximum() == kManyPictures) counted = true;
      if (bar->value() < last) monotonic = false;
      last = bar->value();
      if (Std(bar->toolTip()).starts_with(tree)) folderShown = true;
    });
    // Every value the bar takes once the run has started.
    std::vector<int> values;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
      if (v > 0) values.push_back(v);
    });
    ASSERT_TRUE(RunToEnd(&dialog, root_ + "/" + dir, "cat.htm"));
    EXPECT_GT(turns, 0);
    EXPECT_TRUE(counted);
    EXPECT_TRUE(monotonic);
    EXPECT_TRUE(folderShown);
    // One step for each picture: the run's events moved the bar, not its end.
    std::vector<int> eachPicture;
    for (int i = 1; i <= kManyPictures; ++i) eachPicture.push_back(i);
    EXPECT_EQ(eachPicture, values);
    EXPECT_EQ(CatalogueRun::kDone, dialog.LastRunResult());
    EXPECT_EQ(kManyPictures, bar->maximum());
    EXPECT_EQ(kManyPictures, bar->value());
    EXPECT_EQ(std::to_string(kManyPictures) + " of " + std::to_string(kManyPictures),
              Std(bar->text()));
    EXPECT_EQ("Make Thumbs", Std(MakeButton(&dialog)->text()));
    EXPECT_TRUE(EndsWith(Status(&dialog), "Total Thumbs found: 300")) << Status(&dialog);
    EXPECT_EQ(kManyPictures, settings_.picturesFound);
    EXPECT_EQ(kManyPictures, settings_.thumbnailsCreated);
    EXPECT_EQ(200, WholeThumbnails(root_ + "/" + dir + "/thumbs"));
    EXPECT_EQ(100, WholeThumbnails(root_ + "/" + dir + "/sub/thumbs"));
  }
}

// "Stop" ends the run at the next picture: the earlier catalogue stays as it
// was, the thumbnails written are whole, and the next run is a whole one.
TEST_F(DialogRunTest, StopEndsTheRun) {
  MakeManyPictures();
  WriteFile("many/cat.htm", "the earlier catalogue\n");
  MainDialog dialog(&settings_);
  dialog.show();
  bool pressed = false;
  std::string textAfterPress;
  QProgressBar* bar = Progress(&dialog);
  DuringRun(&dialog, [&] {
    // Once the run has reached its first picture.
    if (pressed || bar->maximum() == 0 || bar->value() < 1) return;
    pressed = true;
    MakeButton(&dialog)->click();
    textAfterPress = Std(MakeButton(&dialog)->text());
  });
  ASSERT_TRUE(RunToEnd(&dialog, root_ + "/many", "cat.htm"));
  ASSERT_TRUE(pressed);
  // The run ends by itself, at its next picture.
  EXPECT_EQ("Stop", textAfterPress);
  EXPECT_EQ(CatalogueRun::kStopped, dialog.LastRunResult());
  EXPECT_TRUE(EndsWith(Status(&dialog), "Run stopped, catalogue not written(cat.htm)"))
      << Status(&dialog);
  EXPECT_EQ("Make Thumbs", Std(MakeButton(&dialog)->text()));
  EXPECT_TRUE(MakeButton(&dialog)->isDefault());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ("the earlier catalogue\n", ReadFile(root_ + "/many/cat.htm"));
  EXPECT_LT(settings_.picturesFound, kManyPictures);
  EXPECT_LT(bar->value(), kManyPictures);
  EXPECT_EQ(settings_.thumbnailsCreated, WholeThumbnails(root_ + "/many/thumbs") +
                                             WholeThumbnails(root_ + "/many/sub/thumbs"));
  for (const QString& name : QDir(QString::fromStdString(root_ + "/many"))
                                 .entryList(QDir::Files | QDir::Hidden))
    EXPECT_EQ(std::string::npos, Std(name).find(".tmp")) << Std(name);
  std::string log = ReadFile(root_ + "/many/log.txt");
  EXPECT_NE(std::string::npos, log.find("Run stopped, catalogue not written(cat.htm)")) << log;
  EXPECT_EQ(std::string::npos, log.find("Total Thumbs found"));

  ASSERT_TRUE(RunToEnd(&dialog, root_ + "/many", "cat.htm"));
  EXPECT_EQ(CatalogueRun::kDone, dialog.LastRunResult());
  EXPECT_EQ(kManyPictures, settings_.picturesFound);
  EXPECT_NE(std::string::npos, ReadFile(root_ + "/many/cat.htm").find("1299.jpg"));
}

// Exit, Escape and the close command during a run stop it; once it has
// ended, the controls are copied into the settings and the dialog ends.
TEST_F(DialogRunTest, ExitDuringRun) {
  MakeManyPictures();
  enum How { kExitButton, kEscape, kClose };
  struct {
    const char* name;
    How how;
  } cases[] = {{"Exit", kExitButton}, {"Escape", kEscape}, {"close", kClose}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings = settings_;
    MainDialog dialog(&settings);
    dialog.show();
    bool pressed = false;
    bool visibleAfterPress = false;
    DuringRun(&dialog, [&] {
      if (pressed) return;
      pressed = true;
      dialog.findChild<QLineEdit*>("titleEdit")->setText("Typed during the run");
      switch (c.how) {
        case kExitButton:
          dialog.findChild<QPushButton*>("exitButton")->click();
          break;
        case kEscape: {
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(dialog.findChild<QLineEdit*>("titleEdit"), &escape);
          break;
        }
        case kClose:
          dialog.close();
          break;
      }
      visibleAfterPress = dialog.isVisible();
    });
    ASSERT_TRUE(RunToEnd(&dialog, root_ + "/many", "cat.htm"));
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(visibleAfterPress);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    EXPECT_EQ(CatalogueRun::kStopped, dialog.LastRunResult());
    EXPECT_EQ("Typed during the run", settings.title);
    EXPECT_EQ(root_ + "/many", settings.startDirectory);
    EXPECT_FALSE(FileExists(root_ + "/many/cat.htm"));
  }
}

// During a run the controls stay live and the run keeps the settings it
// started with: "Make Thumbs" cannot start a second run, Return in a field
// does not stop it, an edited title is not the run's, "About" opens its
// box, "View Output File" opens the file in the field.
TEST_F(DialogRunTest, ButtonsDuringRun) {
  MakeManyPictures();
  MainDialog dialog(&settings_);
  dialog.findChild<QLineEdit*>("titleEdit")->setText("Title of the run");
  std::vector<QUrl> opened;
  dialog.SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  dialog.show();
  bool aboutSeen = false;
  bool done = false;
  DuringRun(&dialog, [&] {
    if (done) return;
    done = true;
    dialog.RunFromDialog();
    auto* title = dialog.findChild<QLineEdit*>("titleEdit");
    title->setText("Typed during the run");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(title, &enter);
    dialog.findChild<QLineEdit*>("outputEdit")->setText("other.htm");
    dialog.findChild<QPushButton*>("viewOutputButton")->click();
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* about = qobject_cast<AboutDialog*>(w); about && about->isVisible()) {
          aboutSeen = true;
          about->accept();
        }
    });
    dialog.findChild<QPushButton*>("aboutButton")->click();
  });
  ASSERT_TRUE(RunToEnd(&dialog, root_ + "/many", "cat.htm"));
  EXPECT_TRUE(done);
  EXPECT_TRUE(aboutSeen);
  EXPECT_EQ(CatalogueRun::kDone, dialog.LastRunResult());
  ASSERT_EQ(1u, opened.size());
  EXPECT_EQ(root_ + "/many/other.htm", Std(opened[0].toLocalFile()));
  EXPECT_EQ("other.htm", settings_.outputName.value_or("(none)"));
  std::string catalogue = ReadFile(root_ + "/many/cat.htm");
  EXPECT_NE(std::string::npos, catalogue.find("Title of the run"));
  EXPECT_EQ(std::string::npos, catalogue.find("Typed during the run"));
  EXPECT_FALSE(FileExists(root_ + "/many/other.htm"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(kManyPictures, settings_.picturesFound);
  EXPECT_EQ(1u, Occurrences(ReadFile(root_ + "/many/log.txt"), "Total Thumbs found"));
  EXPECT_TRUE(EndsWith(Status(&dialog), "Total Thumbs found: 300")) << Status(&dialog);
}

}  // namespace
