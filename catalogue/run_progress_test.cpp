// A run's progress events, from real runs over small generated trees.
#include "catalogue/run_progress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "catalogue/walk.h"
#include "support/platform.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

using RunProgressTest = MosaixTempDirTest;

// Every event a run tells, in order.
struct EventLog {
  std::mutex lock;
  std::vector<RunProgress> events;
  RunProgressListener Listener() {
    return [this](const RunProgress& p) {
      std::lock_guard<std::mutex> hold(lock);
      events.push_back(p);
    };
  }
};

// A tree of ten picture names and some that are none, with links, a hidden
// folder, a folder with a dot and a thumbnail folder inside it.
void MakeTree(const std::string& tree) {
  PictureSpec small;
  small.width = 16;
  small.height = 12;
  for (const char* picture :
       {"a.jpg", "B.JPG", "sub/d.jpg", "sub/e.png", "sub/deep/f.jpg", "sub/thumbs/t.jpg",
        "Thumbs-old/g.jpg", ".hidden/h.jpg", "with.dot/i.jpg", "back\\slash.jpg"}) {
    const std::string path = picture;
    MakeDirs(tree + "/" + path.substr(0, path.rfind('/') + 1));
    if (path.ends_with(".png"))
      WriteFile(tree + "/" + path, "a picture by its name, though a broken one");
    else
      ASSERT_EQ(0, WritePicture(tree + "/" + path, small)) << picture;
  }
  WriteFile(tree + "/notes.txt", "not a picture");
  WriteFile(tree + "/c.jpeg", "a picture by its name, though a broken one");
  WriteFile(tree + "/c.jpg_original", "a backup, not a picture");
  // Links to a folder on the walk's path are not walked again.
  ASSERT_EQ(0, ::symlink(".", (tree + "/sub/deep/up").c_str()));
  ASSERT_EQ(0, ::symlink("..", (tree + "/sub/deep/top").c_str()));
}

// What every run's events must show: first the finding (found growing, done
// 0), then one event that ends it, then the walk (done growing by one, or a
// folder entered), found staying; the last figures are the run's.
void ExpectWellFormed(const std::vector<RunProgress>& events, const std::string& tree,
                      int pictures) {
  ASSERT_FALSE(events.empty());
  size_t i = 0;
  int found = 0;
  for (; i < events.size() && !events[i].foundAll; ++i) {
    SCOPED_TRACE("finding event " + std::to_string(i));
    EXPECT_EQ(0, events[i].done);
    EXPECT_GT(events[i].found, found);
    found = events[i].found;
  }
  ASSERT_LT(i, events.size()) << "the finding never ended";
  EXPECT_EQ(pictures, events[i].found);
  EXPECT_EQ(0, events[i].done);
  for (++i; i < events.size(); ++i) {
    SCOPED_TRACE("walk event " + std::to_string(i));
    const RunProgress& before = events[i - 1];
    EXPECT_TRUE(events[i].foundAll);
    EXPECT_EQ(pictures, events[i].found);
    if (events[i].done == before.done)
      EXPECT_NE(before.folder, events[i].folder);  // a folder entered
    else
      EXPECT_EQ(before.done + 1, events[i].done);
  }
  EXPECT_EQ(pictures, events.back().done);
  for (const RunProgress& e : events)
    EXPECT_TRUE(e.folder == tree || e.folder.starts_with(tree + "/")) << e.folder;
}

// The pictures found equal the picture entries the run then writes, for
// several settings over one tree; the events are the same at every
// verbosity and every number of workers, and on a second run (thumbnails
// then made) as on the first.
TEST_F(RunProgressTest, EventsOfRealRuns) {
  struct {
    const char* name;
    const char* start;  // the run's folder under the case's tree; "-": a missing one
    int recurse;
    int perDirectoryCatalogues;
    const char* thumbDirName;
    int pictures;
    std::vector<std::string> foldersWithPictures;  // under the tree, as found
  } cases[] = {
      {"whole tree", "", 1, 0, "thumbs", 6, {"", "sub", "sub/deep"}},
      {"top folder only", "", 0, 0, "thumbs", 3, {""}},
      // a, B and c once, d and e in two catalogues, f in three; the walk for
      // the catalogue of sub/deep follows the link "top" up to sub, which is
      // not on its path, and finds d and e once more.
      {"a catalogue in every folder", "", 1, 1, "thumbs", 12,
       {"", "sub", "sub/deep", "sub/deep/top"}},
      {"a catalogue in every folder, top folder only", "", 0, 1, "thumbs", 3, {""}},
      // "sub" is passed over; "Thumbs-old" is an ordinary folder now.
      {"other thumbnail folder name", "", 1, 0, "sub", 4, {"", "Thumbs-old"}},
      {"starting in a subfolder", "sub", 1, 0, "thumbs", 3, {"sub", "sub/deep"}},
      // The run takes place in the current directory.
      {"starting folder missing", "-", 1, 0, "thumbs", 6, {"", "sub", "sub/deep"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a tree of its own: the runs leave thumbnails behind.
    const std::string tree = root_ + "/case" + std::to_string(n++);
    MakeDirs(tree);
    MakeTree(tree);
    std::filesystem::current_path(tree);
    const std::string real = std::filesystem::canonical(tree).string();

    RunSettings settings;
    settings.styleCount = kStyleCount;
    settings.outputName = "cat.htm";
    settings.startDirectory = std::string(c.start) == "-" ? tree + "/missing"
                              : *c.start                  ? tree + "/" + c.start
                                                          : tree;
    settings.recurse = c.recurse;
    settings.perDirectoryCatalogues = c.perDirectoryCatalogues;
    settings.thumbDirName = c.thumbDirName;

    struct Variant {
      int verbosity;
      int workers;
    } const variants[] = {{5, 1}, {0, 1}, {9, 1}, {9, 4}, {0, 3}};
    std::vector<RunProgress> first;
    for (const Variant& v : variants) {
      SCOPED_TRACE("verbosity " + std::to_string(v.verbosity) + ", workers " +
                   std::to_string(v.workers));
      RunSettings run = settings;
      run.verbosity = v.verbosity;
      run.workers = v.workers;
      EventLog log;
      EXPECT_EQ(CatalogueRun::kDone, RunCatalogueSequence(&run, true, log.Listener()));
      ExpectWellFormed(log.events, real, c.pictures);
      EXPECT_EQ(run.picturesFound, log.events.back().done);
      if (first.empty()) {
        first = log.events;
        std::set<std::string> foundIn;
        for (const RunProgress& e : first)
          if (!e.foundAll) foundIn.insert(e.folder);
        std::set<std::string> expected;
        for (const std::string& folder : c.foldersWithPictures)
          expected.insert(folder.empty() ? real : real + "/" + folder);
        EXPECT_EQ(expected, foundIn);
      } else {
        EXPECT_TRUE(first == log.events);  // the same events, one by one
      }
    }
  }
}

// A stop asked for while the pictures are being found ends the finding
// without its end and the run without a picture done; the earlier
// catalogue stays.  FindRunPictures alone, stopped before it starts, finds
// nothing.
TEST_F(RunProgressTest, StopWhileFinding) {
  MakeTree(root_);
  WriteFile("cat.htm", "earlier");
  std::atomic<bool> stop{false};
  RunSettings settings;
  settings.styleCount = kStyleCount;
  settings.outputName = "cat.htm";
  settings.stopRequested = &stop;
  std::vector<RunProgress> events;
  auto stopAtFirst = [&](const RunProgress& p) {
    events.push_back(p);
    stop = true;
  };
  EXPECT_EQ(CatalogueRun::kStopped, RunCatalogueSequence(&settings, true, stopAtFirst));
  ASSERT_EQ(1u, events.size());
  EXPECT_FALSE(events[0].foundAll);
  EXPECT_EQ(0, events[0].done);
  EXPECT_EQ("earlier", ReadFile("cat.htm"));
  EXPECT_FALSE(FileExists("thumbs/a.jpg"));

  RunScope scope;
  scope.base.path = root_;
  scope.settings = &settings;
  ProgressMeter meter;
  events.clear();
  meter.listener = [&](const RunProgress& p) { events.push_back(p); };
  EXPECT_EQ(-1, FindRunPictures(scope, &meter));
  EXPECT_TRUE(events.empty());
  stop = false;
  EXPECT_EQ(6, FindRunPictures(scope, &meter));
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().foundAll);
  EXPECT_EQ(6, events.back().found);
  // Without a meter the number is found all the same.
  EXPECT_EQ(6, FindRunPictures(scope, nullptr));
}

// A run without a listener finds nothing ahead and tells nothing; its
// catalogue is the same as one told.
TEST_F(RunProgressTest, SameCatalogueWithAndWithoutListener) {
  MakeTree(root_);
  RunSettings settings;
  settings.styleCount = kStyleCount;
  settings.outputName = "cat.htm";
  RunSettings run = settings;
  EXPECT_EQ(CatalogueRun::kDone, RunCatalogueSequence(&run, true));
  const std::string silent = ReadFile("cat.htm");
  EventLog log;
  run = settings;
  EXPECT_EQ(CatalogueRun::kDone, RunCatalogueSequence(&run, true, log.Listener()));
  EXPECT_EQ(silent, ReadFile("cat.htm"));
  EXPECT_FALSE(log.events.empty());
}

}  // namespace
