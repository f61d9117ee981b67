#include "catalogue/catalogue_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_writer.h"
#include "catalogue/run_settings.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

class CatalogueRunTest : public TempDirTest {};

}  // namespace

// The walk finds no picture in these trees, so every catalogue that is
// written is deleted again.
TEST_F(CatalogueRunTest, Sequence) {
  struct Case {
    const char* name;
    std::optional<std::string> outputName;
    std::string templateText;  // written to tpl.htm when not empty
    CatalogueRun result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"no output name", std::nullopt, "", CatalogueRun::kCannotOpen,
       {"Can not open output file()"}},
      {"output in a missing folder", "missing/out.htm", "", CatalogueRun::kCannotOpen,
       {"Can not open output file(missing/out.htm)"}},
      {"template without %f", "out.htm", "A%eB", CatalogueRun::kTemplateRejected,
       {"Error - No end of footer found(%f)"}},
      {"template without %e", "out.htm", "AB%f", CatalogueRun::kTemplateRejected,
       {"Error - No end of header found(%e)"}},
      {"empty tree, built-in style", "out.htm", "", CatalogueRun::kDone, {}},
      {"empty tree, template file", "out.htm", "A%eB%fC", CatalogueRun::kDone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.templateText.empty()) WriteFile("tpl.htm", c.templateText);
    RunSettings settings;
    settings.styleCount = kStyleCount;
    settings.verbosity = 9;  // these messages are never gated
    settings.outputName = c.outputName;
    MessageCapture log;
    EXPECT_EQ(RunCatalogueSequence(&settings, false), c.result);
    EXPECT_EQ(log.messages, c.messages);
    EXPECT_FALSE(FileExists("out.htm"));
    EXPECT_FALSE(FileExists("missing"));
    std::remove("tpl.htm");
  }
}

TEST_F(CatalogueRunTest, ResetOfPicturesFound) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    RunSettings settings;
    settings.outputName = "out.htm";
    settings.picturesFound = 5;
    settings.thumbnailsCreated = 3;
    MessageCapture log;
    EXPECT_EQ(RunCatalogueSequence(&settings, reset), CatalogueRun::kDone);
    EXPECT_EQ(settings.picturesFound, reset ? 0 : 5);
    EXPECT_EQ(settings.thumbnailsCreated, 3);
  }
}

// An output that is no plain file (a device, a FIFO, a folder) is refused
// before anything is written: a page is written under a temporary name and
// renamed over its output, which must never replace a device, and a FIFO
// would block the run.  Nothing is opened, the name stays what it was.
TEST_F(CatalogueRunTest, OutputsThatAreNoPlainFile) {
  ASSERT_EQ(::mkfifo("fifo.htm", 0666), 0);
  MakeDirs("folder.htm");
  for (const char* name : {"/dev/null", "/dev/full", "fifo.htm", "folder.htm"}) {
    SCOPED_TRACE(name);
    RunSettings settings;
    settings.outputName = name;
    settings.verbosity = 9;
    MessageCapture log;
    EXPECT_EQ(RunCatalogueSequence(&settings, false), CatalogueRun::kCannotOpen);
    EXPECT_EQ(log.messages, std::vector<std::string>{
                                "Error - The output file is not a plain file(" + std::string(name) +
                                ")"});
    EXPECT_NE(GetFileKind(CurrentDirectoryBase(), name), FileKind::kRegular);
  }
}

// A catalogue ends by taking the place of the earlier one, or, without a
// picture, by removing it when it is one of ours; the temporary file never
// stays.
TEST_F(CatalogueRunTest, FinishCatalogue) {
  const std::string ours = "<!! Vistarelle.   Version 1.0 Rev. 1> \r\nearlier";
  struct {
    int pictureCount;
    std::string earlier;
    bool replaced, removed, leftAlone;
  } cases[] = {
      {0, ours, false, true, false},  // no picture: the earlier catalogue goes too
      {0, "written by hand", false, false, true},  // but never a file we did not write
      {2, ours, true, false, false},
      {2, "written by hand", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pictureCount);
    SCOPED_TRACE(c.earlier);
    WriteFile("out.htm", c.earlier);
    PendingFile pending;
    ASSERT_TRUE(BeginPendingFile(CurrentDirectoryBase(), "out.htm", NameLookup::kTyped, true,
                                 LinkedTarget::kWriteWhereItLeads, &pending)
                    .ok());
    CatalogueContext ctx;
    ctx.output = pending.file;
    WriteText(ctx.output, "<!! x> \n");
    ctx.pictureCount = c.pictureCount;
    bool leftAlone = !c.leftAlone;
    EXPECT_TRUE(FinishCatalogue(&ctx, &pending, "out.htm", BaseFolder(), &leftAlone));
    EXPECT_EQ(leftAlone, c.leftAlone);
    EXPECT_EQ(ctx.output, nullptr);
    EXPECT_EQ(FileExists("out.htm"), !c.removed);
    if (c.replaced) {
      EXPECT_EQ(ReadFile("out.htm"), "<!! x> \r\n");
    } else if (!c.removed) {
      EXPECT_EQ(ReadFile("out.htm"), c.earlier);
    }
    EXPECT_FALSE(FileExists(pending.temporary));
  }
}

// A thumbnail folder name that would put thumbnails over their own pictures
// (".", "") or outside the picture's folder ("..", "a/b") ends the run before
// anything is touched, even with every thumbnail forced.
TEST_F(CatalogueRunTest, ThumbnailFolderNamesThatWouldOverwritePictures) {
  PictureSpec recipe;
  recipe.width = 300;
  recipe.height = 200;
  ASSERT_EQ(WritePicture("a.jpg", recipe), 0);
  const std::string original = ReadFile("a.jpg");
  for (const char* name : {"", ".", "..", "x/y", "x\\y"}) {
    SCOPED_TRACE(name);
    RunSettings settings;
    settings.outputName = "out.htm";
    settings.thumbDirName = name;
    settings.forceThumbnails = 1;
    MessageCapture log;
    EXPECT_EQ(RunCatalogueSequence(&settings, false), CatalogueRun::kBadThumbDirName);
    EXPECT_EQ(log.messages, std::vector<std::string>{
                                "Error - Thumbnail directory name can not be used(" +
                                std::string(name) + ")"});
    EXPECT_EQ(ReadFile("a.jpg"), original);
    EXPECT_FALSE(FileExists("out.htm"));
  }
}

// A stopped run ends at the next picture: the earlier catalogue stays as it
// was, no temporary file is left, and the thumbnails made are whole.
TEST_F(CatalogueRunTest, StoppedRun) {
  PictureSpec recipe;
  recipe.width = 200;
  recipe.height = 150;
  ASSERT_EQ(WritePicture("a.jpg", recipe), 0);
  WriteFile("out.htm", "earlier");
  std::atomic<bool> stop{true};
  RunSettings settings;
  settings.outputName = "out.htm";
  settings.verbosity = 9;
  settings.stopRequested = &stop;
  MessageCapture log;
  EXPECT_EQ(RunCatalogueSequence(&settings, false), CatalogueRun::kStopped);
  EXPECT_EQ(log.messages, std::vector<std::string>{"Run stopped, catalogue not written(out.htm)"});
  EXPECT_EQ(ReadFile("out.htm"), "earlier");
  EXPECT_EQ(settings.picturesFound, 0);
  // Nothing but the picture, the earlier catalogue and the log.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "log.txt", "out.htm"}));
}

// A run never changes the current directory: every message of a run with a
// catalogue in every folder goes to the log.txt of the folder it started in,
// and a run started in another folder works there.
TEST_F(CatalogueRunTest, OneLogInTheStartingFolder) {
  PictureSpec recipe;
  recipe.width = 64;
  recipe.height = 48;
  MakeDirs("start/sub/deeper");
  ASSERT_EQ(WritePicture("start/a.jpg", recipe), 0);
  ASSERT_EQ(WritePicture("start/sub/b.jpg", recipe), 0);
  ASSERT_EQ(WritePicture("start/sub/deeper/c.jpg", recipe), 0);
  RunSettings settings;
  settings.outputName = "index.htm";
  settings.perDirectoryCatalogues = 1;
  settings.verbosity = 0;
  settings.startDirectory = root_ + "/start";
  const std::string here = CurrentDirectory();
  EXPECT_EQ(RunCatalogueSequence(&settings, false), CatalogueRun::kDone);
  EXPECT_EQ(CurrentDirectory(), here);
  EXPECT_TRUE(FileExists("start/index.htm"));
  EXPECT_TRUE(FileExists("start/sub/index.htm"));
  EXPECT_TRUE(FileExists("start/sub/deeper/index.htm"));
  const std::string log = ReadFile("start/log.txt");
  EXPECT_NE(log.find("CHTF: changing dir to: sub, chdir=0"), std::string::npos) << log;
  // The catalogue of sub, written from sub.
  EXPECT_NE(log.find("Using thumbnail: deeper\\thumbs\\c.jpg"), std::string::npos) << log;
  EXPECT_FALSE(FileExists("start/sub/log.txt"));
  EXPECT_FALSE(FileExists("start/sub/deeper/log.txt"));
  EXPECT_FALSE(FileExists("log.txt"));
}
