// Whole runs from the dialog on small generated trees.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

  // Fills the fields a run needs and presses "Make Thumbs".
  void Run(MainDialog* dialog, const std::string& startDir, const std::string& output) {
    dialog->findChild<QLineEdit*>("startDirEdit")->setText(QString::fromStdString(startDir));
    dialog->findChild<QLineEdit*>("outputEdit")->setText(QString::fromStdString(output));
    dialog->findChild<QPushButton*>("makeButton")->click();
  }

  std::string Status(MainDialog* dialog) {
    return Std(dialog->findChild<QLabel*>("statusLabel")->text());
  }
  QPushButton* MakeButton(MainDialog* dialog) {
    return dialog->findChild<QPushButton*>("makeButton");
  }

  // Calls `step` at every turn of the event loop while the engine runs
  // (the button is disabled once the dialog has been copied), as a user
  // acting between two log lines would.
  void DuringRun(MainDialog* dialog, std::function<void()> step) {
    auto* timer = new QTimer(dialog);
    timer->setInterval(0);
    QPushButton* make = MakeButton(dialog);
    QObject::connect(timer, &QTimer::timeout, [dialog, make, step] {
      if (dialog->IsRunning() && !make->isEnabled()) step();
    });
    timer->start();
  }

  RunSettings settings_;
};

TEST_F(DialogRunTest, WholeRun) {
  MakeTree();
  MainDialog dialog(&settings_);
  dialog.show();
  bool sawRun = false;
  DuringRun(&dialog, [&] { sawRun = true; });
  Run(&dialog, root_ + "/pics", "cat.htm");

  // The dialog answered during the run, with the button disabled.
  EXPECT_TRUE(sawRun);
  EXPECT_TRUE(MakeButton(&dialog)->isEnabled());
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_TRUE(EndsWith(Status(&dialog), "MOSAIXW: Total Thumbs found: 3")) << Status(&dialog);
  // The run took place, and stays, in the starting directory.
  EXPECT_EQ(root_ + "/pics", CurrentDirectory());
  EXPECT_EQ(root_ + "/pics", settings_.startDirectory);
  std::string catalogue = ReadFile(root_ + "/pics/cat.htm");
  for (const char* picture : {"a.jpg", "b.jpg", "c.jpg"})
    EXPECT_NE(std::string::npos, catalogue.find(picture)) << picture;
  EXPECT_TRUE(FileExists(root_ + "/pics/thumbs/a.jpg"));
  EXPECT_TRUE(FileExists(root_ + "/pics/sub/thumbs/c.jpg"));
  std::string log = ReadFile(root_ + "/pics/log.txt");
  EXPECT_NE(std::string::npos, log.find("MOSAIXW: Total Thumbs found: 3\r\n")) << log;
  // The first line of the run is shown, not logged.
  EXPECT_EQ(std::string::npos, log.find("Starting Search for JPG files"));

  // A second run counts its own pictures only.
  Run(&dialog, root_ + "/pics", "cat.htm");
  EXPECT_TRUE(EndsWith(Status(&dialog), "Total Thumbs found: 3")) << Status(&dialog);
  EXPECT_EQ(3, settings_.picturesFound);
}

// Runs that stop early or find nothing: the status line tells, the button is
// enabled again, the dialog stays open.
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
    ASSERT_EQ(0, ChangeDirectory(root_));
    DeleteFile("pics/tpl.htm");
    DeleteFile("cat.htm");
    MakeTree();
    MakeDirs("empty");
    if (!c.templateText.empty()) WriteFile("pics/tpl.htm", c.templateText);
    RunSettings settings = settings_;
    MainDialog dialog(&settings);
    dialog.show();
    Run(&dialog, root_ + "/" + c.startDir, c.output);
    EXPECT_TRUE(EndsWith(Status(&dialog), c.statusEnd)) << Status(&dialog);
    EXPECT_TRUE(MakeButton(&dialog)->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    if (!c.catalogue.empty()) {
      EXPECT_TRUE(FileExists(root_ + "/" + c.catalogue));
    }
    EXPECT_FALSE(FileExists(root_ + "/pics/cat.htm"));
    EXPECT_FALSE(FileExists(root_ + "/empty/cat.htm"));
  }
}

// "Exit" during a run: the run completes, then the dialog ends with the
// settings copied.
TEST_F(DialogRunTest, ExitDuringRun) {
  MakeTree();
  MainDialog dialog(&settings_);
  dialog.show();
  bool pressed = false;
  bool visibleAfterPress = false;
  DuringRun(&dialog, [&] {
    if (pressed) return;
    pressed = true;
    dialog.findChild<QLineEdit*>("titleEdit")->setText("Typed during the run");
    dialog.findChild<QPushButton*>("exitButton")->click();
    visibleAfterPress = dialog.isVisible();
  });
  Run(&dialog, root_ + "/pics", "cat.htm");
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(visibleAfterPress);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(QDialog::Rejected, dialog.result());
  EXPECT_EQ("Typed during the run", settings_.title);
  EXPECT_TRUE(EndsWith(Status(&dialog), "Total Thumbs found: 3")) << Status(&dialog);
  EXPECT_NE(std::string::npos, ReadFile(root_ + "/pics/cat.htm").find("c.jpg"));
}

// During a run "Make Thumbs" cannot start a second one; "About" opens its
// box and the run waits for it; "View Output File" opens the file in the
// field and leaves the running settings alone.
TEST_F(DialogRunTest, ButtonsDuringRun) {
  MakeTree();
  MainDialog dialog(&settings_);
  std::vector<QUrl> opened;
  dialog.SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  dialog.show();
  bool aboutSeen = false;
  bool done = false;
  std::optional<std::string> outputDuringRun;
  DuringRun(&dialog, [&] {
    if (done) return;
    done = true;
    MakeButton(&dialog)->click();
    dialog.RunFromDialog();
    dialog.findChild<QLineEdit*>("outputEdit")->setText("other.htm");
    dialog.findChild<QPushButton*>("viewOutputButton")->click();
    outputDuringRun = settings_.outputName;
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* about = qobject_cast<AboutDialog*>(w); about && about->isVisible()) {
          aboutSeen = dialog.IsRunning();
          about->accept();
        }
    });
    dialog.findChild<QPushButton*>("aboutButton")->click();
  });
  Run(&dialog, root_ + "/pics", "cat.htm");
  EXPECT_TRUE(done);
  EXPECT_TRUE(aboutSeen);
  ASSERT_EQ(1u, opened.size());
  EXPECT_EQ(root_ + "/pics/other.htm", Std(opened[0].toLocalFile()));
  EXPECT_EQ("cat.htm", outputDuringRun.value_or("(none)"));
  EXPECT_TRUE(FileExists(root_ + "/pics/cat.htm"));
  EXPECT_FALSE(FileExists(root_ + "/pics/other.htm"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(3, settings_.picturesFound);
  EXPECT_TRUE(EndsWith(Status(&dialog), "Total Thumbs found: 3")) << Status(&dialog);
}

}  // namespace
