// The picture count and the picture lines the dialog's progress bar is made
// of, checked against what a run really logs.
#include "gui/catalogue_job.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

using CatalogueJobTest = TempDirTest;

// The line LogMessage would hand the hook for this message.
std::string Line(const std::string& message) {
  return "17.12.2026 12:34:56 " + ProgramTag() + ": " + message + "\n";
}

TEST_F(CatalogueJobTest, PictureLines) {
  struct {
    const char* name;
    std::string line;
    bool picture;
  } cases[] = {
      {"thumbnail made", Line("Creating thumb a.jpg -> thumbs\\a.jpg "), true},
      {"thumbnail used", Line("Using thumbnail: sub\\thumbs\\b.jpg"), true},
      {"other message", Line("Total Thumbs found: 3"), false},
      {"message that only holds the words",
       Line("Thumbnail not written: x Using thumbnail: y.jpg (No space left on device)"), false},
      // A name in an earlier message that looks like a tag and a picture
      // line: only the first tag counts.
      {"picture line inside another message",
       Line("Picture name can not be used, passed over: a " + ProgramTag() +
            ": Using thumbnail: b.jpg"),
       false},
      {"indented", Line("  Using thumbnail: a.jpg"), false},
      {"another program's tag", "17.12.2026 12:34:56 OTHER: Using thumbnail: a.jpg\n", false},
      {"no tag at all", "Using thumbnail: a.jpg\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.picture, IsPictureLine(c.line));
  }
}

// Where a run's files are written: in the output folder when it has one (a
// relative one taken from the current directory, as the run takes it), else
// in the folder it works in.
TEST_F(CatalogueJobTest, WrittenFiles) {
  MakeDirs("pics");
  struct {
    const char* name;
    std::string startDirectory;
    std::string outputDirectory;
    std::string file;
    std::string path;
  } cases[] = {
      {"no output folder: the starting folder", root_ + "/pics", "", "log.txt",
       root_ + "/pics/log.txt"},
      {"no output folder, no starting folder: the current directory", "", "", "cat.htm",
       root_ + "/cat.htm"},
      {"relative output folder: from the current directory", root_ + "/pics", "web", "log.txt",
       root_ + "/web/log.txt"},
      {"absolute output folder", root_ + "/pics", "/srv/web", "sub\\cat.htm",
       "/srv/web/sub/cat.htm"},
      {"output folder with backslashes", "", "web\\2026", "log.txt",
       root_ + "/web/2026/log.txt"},
      {"an absolute name stays", root_ + "/pics", "/srv/web", "/tmp/cat.htm", "/tmp/cat.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.startDirectory = c.startDirectory;
    settings.outputDirectory = c.outputDirectory;
    EXPECT_EQ(c.path, RunWrittenFile(settings, c.file));
  }
}

// The count, for several settings over one tree, equals the picture lines a
// real run with the same settings logs.
TEST_F(CatalogueJobTest, CountMatchesTheRun) {
  struct {
    const char* name;
    const char* start;  // the run's folder under the case's tree; "-": a missing one
    int recurse;
    int perDirectoryCatalogues;
    const char* thumbDirName;
    int pictures;
  } cases[] = {
      {"whole tree", "", 1, 0, "thumbs", 6},
      {"top folder only", "", 0, 0, "thumbs", 3},
      // a, B and c once, d and e in two catalogues, f in three; the walk for
      // the catalogue of sub/deep follows the link "top" up to sub, which is
      // not on its path, and counts d and e once more.
      {"a catalogue in every folder", "", 1, 1, "thumbs", 12},
      {"a catalogue in every folder, top folder only", "", 0, 1, "thumbs", 3},
      // "sub" is passed over; "Thumbs-old" is an ordinary folder now.
      {"other thumbnail folder name", "", 1, 0, "sub", 4},
      {"starting in a subfolder", "sub", 1, 0, "thumbs", 3},
      // The run takes place in the current directory.
      {"starting folder missing", "-", 1, 0, "thumbs", 6},
  };
  PictureSpec small;
  small.width = 16;
  small.height = 12;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a tree of its own: the runs leave thumbnails behind.
    std::string tree = root_ + "/case" + std::to_string(n++);
    MakeDirs(tree);
    std::filesystem::current_path(tree);
    for (const char* picture :
         {"a.jpg", "B.JPG", "sub/d.jpg", "sub/e.jpg", "sub/deep/f.jpg", "sub/thumbs/t.jpg",
          "Thumbs-old/g.jpg", ".hidden/h.jpg", "with.dot/i.jpg", "back\\slash.jpg"}) {
      MakeDirs(tree + "/" + std::string(picture).substr(0, std::string(picture).rfind('/') + 1));
      ASSERT_EQ(0, WritePicture(tree + "/" + picture, small)) << picture;
    }
    WriteFile(tree + "/notes.txt", "not a picture");
    WriteFile(tree + "/c.jpeg", "a picture by its name, though a broken one");
    WriteFile(tree + "/c.jpg_original", "a backup, not a picture");
    // Links to a folder on the walk's path are not walked again.
    ASSERT_EQ(0, ::symlink(".", (tree + "/sub/deep/up").c_str()));
    ASSERT_EQ(0, ::symlink("..", (tree + "/sub/deep/top").c_str()));

    RunSettings settings;
    settings.styleCount = kStyleCount;
    settings.outputName = "cat.htm";
    settings.startDirectory = std::string(c.start) == "-" ? tree + "/missing"
                              : *c.start                  ? tree + "/" + c.start
                                                          : tree;
    settings.recurse = c.recurse;
    settings.perDirectoryCatalogues = c.perDirectoryCatalogues;
    settings.thumbDirName = c.thumbDirName;
    EXPECT_EQ(c.pictures, CountRunPictures(settings));

    int lines = 0;
    SetConsoleEcho(false);
    SetLogLineHook([&lines](const std::string& line) { lines += IsPictureLine(line) ? 1 : 0; });
    RunSettings run = settings;
    EXPECT_EQ(CatalogueRun::kDone, RunCatalogueSequence(&run, true));
    SetLogLineHook(nullptr);
    EXPECT_EQ(c.pictures, lines);
    // Counted before the run or after it, with its thumbnails: the same.
    EXPECT_EQ(c.pictures, CountRunPictures(settings));
  }
}

TEST_F(CatalogueJobTest, CountStops) {
  WriteFile("a.jpg", "");
  RunSettings settings;
  settings.startDirectory = root_;
  std::atomic<bool> stop{false};
  EXPECT_EQ(1, CountRunPictures(settings, &stop));
  stop = true;
  EXPECT_EQ(-1, CountRunPictures(settings, &stop));
}

}  // namespace
