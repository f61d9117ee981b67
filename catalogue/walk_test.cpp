#include "catalogue/walk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "catalogue/catalogue_run.h"
#include "catalogue/catalogue_template.h"
#include "catalogue/run_settings.h"
#include "imaging/thumbnail.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "support/size_text.h"
#include "tests/test_support.h"
#include "tools/format_gen.h"
#include "tools/picture_gen.h"

namespace fs = std::filesystem;

namespace {

// A template that shows every value the walk fills, one picture per line.
const char kProbeTemplate[] =
    "H%e"
    "%7[start %a %c]\n%8"
    "%3%d|%b|%l|%wx%h|%xx%z|%s\n%4"
    "%9[end %a]\n%0"
    "%fF%c";

void Picture(const std::string& path, int width, int height, unsigned seed = 1) {
  PictureSpec recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.seed = seed;
  recipe.quality = 50;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  ASSERT_EQ(WritePicture(path, recipe), 0) << path;
}

std::string Size(const std::string& path) {
  return FormatSizeText(static_cast<int64_t>(fs::file_size(path)));
}

// Every file below the current directory, sorted, one per line.
std::string Tree() {
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator("."))
    names.push_back(e.path().lexically_relative(".").string() + (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  std::string all;
  for (auto& n : names) all += n + "\n";
  return all;
}

class WalkTest : public MosaixTempDirTest {
 protected:
  void SetUp() override {
    MosaixTempDirTest::SetUp();
    settings_.styleCount = kStyleCount;
  }

  // Walks the current directory into out.htm with the given template text and
  // returns what was written after the two comment lines.
  std::string Walk(const std::string& templateText = kProbeTemplate) {
    CatalogueContext ctx;
    EXPECT_EQ(CutTemplate(settings_, templateText, &ctx.sections), TemplateLoad::kFromFile);
    ctx.output = OpenForWriting(CurrentDirectoryBase(), "out.htm").value;
    EXPECT_NE(ctx.output, nullptr);
    WriteHeader(settings_, &ctx);
    // As a run does it: the workers of the run, and the catalogue of each
    // subdirectory walked written by the run's sequence.
    RunScope scope;
    scope.base.path = CurrentDirectory();
    scope.settings = &settings_;
    std::unique_ptr<WalkWork> work = StartWalkWork(settings_.workers);
    scope.work = work.get();
    WalkDirectory(scope, "", &ctx,
                  [&scope](const std::string& sub, const std::string& parent) {
                    WriteSubdirectoryCatalogue(scope, sub, parent);
                  });
    figures_ = FinishWalkWork(std::move(work));
    WriteFooter(settings_, &ctx);
    std::fclose(ctx.output);
    std::string page = ReadFile("out.htm");
    DeleteFile(CurrentDirectoryBase(), "out.htm");
    size_t body = page.find("\r\n", page.find("\r\n") + 2);
    return body == std::string::npos ? page : page.substr(body + 2);
  }

  RunSettings settings_;
  WalkFigures figures_;  // of the last Walk
};

TEST_F(WalkTest, SmallTreeByteForByte) {
  Picture("a.jpg", 200, 150);
  Picture("Sub/B.JPG", 100, 80);
  std::string expected =
      "H[start  1]\r\n"
      "a.jpg|a.jpg|thumbs/a.jpg|100x75|200x150|" + Size("a.jpg") + "\r\n"
      "[end ]\r\n"
      "[start Sub 2]\r\n"
      "B.JPG|Sub/B.JPG|Sub/thumbs/B.JPG|100x80|100x80|" + Size("Sub/B.JPG") + "\r\n"
      "[end Sub]\r\n"
      "F2";
  EXPECT_EQ(Walk(), expected);
  EXPECT_EQ(Tree(), "Sub/\nSub/B.JPG\nSub/thumbs/\nSub/thumbs/B.JPG\na.jpg\nlog.txt\nthumbs/\nthumbs/a.jpg\n");
  EXPECT_EQ(settings_.picturesFound, 2);
  EXPECT_EQ(settings_.thumbnailsCreated, 2);

  // A second run finds every thumbnail fresh and writes the same page.
  settings_.unixSeparators = 0;
  std::string again = Walk();
  EXPECT_NE(again.find("B.JPG|Sub\\B.JPG|Sub\\thumbs\\B.JPG|100x80|"), std::string::npos) << again;
  EXPECT_EQ(settings_.thumbnailsCreated, 2);
  EXPECT_NE(ReadFile("log.txt").find("Using thumbnail: Sub\\thumbs\\B.JPG"), std::string::npos);
}

TEST_F(WalkTest, SecondPassAndForcedThumbnails) {
  Picture("big.jpg", 1025, 768);
  Walk();
  int w = 0, h = 0;
  ASSERT_EQ(ReadJpegSize("thumbs/big.jpg", &w, &h), 0);
  EXPECT_EQ(w, 65);
  EXPECT_EQ(h, 48);
  settings_.forceThumbnails = 1;
  Walk();
  EXPECT_EQ(settings_.thumbnailsCreated, 2);
}

// A picture stored sideways (EXIF orientation 6, rotate 90 degrees
// clockwise) shows as viewers show it: the picture's width and height
// exchanged, and an upright thumbnail, whether made now or reused.
TEST_F(WalkTest, SidewaysPictureShownUpright) {
  PictureSpec recipe;
  recipe.width = 400;
  recipe.height = 200;
  recipe.exifOrientation = 6;
  ASSERT_EQ(WritePicture("turned.jpg", recipe), 0);
  const std::string expected = "H[start  1]\r\n"
                               "turned.jpg|turned.jpg|thumbs/turned.jpg|50x100|200x400|" +
                               Size("turned.jpg") + "\r\n[end ]\r\nF1";
  EXPECT_EQ(Walk(), expected);
  EXPECT_EQ(settings_.thumbnailsCreated, 1);
  EXPECT_EQ(Walk(), expected);
  EXPECT_EQ(settings_.thumbnailsCreated, 1);  // the second walk reused it
}

TEST_F(WalkTest, DirectoriesPassedOver) {
  Picture("keep/a.jpg", 64, 48);
  Picture("mythumbsup/b.jpg", 64, 48);    // holds the thumbnail folder's name
  Picture("old/THUMBS2/c.jpg", 64, 48);   // case ignored
  Picture("2001.05/d.jpg", 64, 48);       // a dot: only an order file reaches it
  std::string page = Walk();
  EXPECT_NE(page.find("a.jpg|keep/a.jpg|"), std::string::npos);
  EXPECT_EQ(page.find("b.jpg"), std::string::npos);
  EXPECT_EQ(page.find("c.jpg"), std::string::npos);
  EXPECT_EQ(page.find("d.jpg"), std::string::npos);
  EXPECT_FALSE(FileExists("mythumbsup/thumbs"));

  settings_.recurse = 0;
  settings_.verbosity = 1;
  page = Walk();
  EXPECT_EQ(page, "HF0");
  EXPECT_NE(ReadFile("log.txt").find(" InDir = *.\r\n"), std::string::npos);
}

TEST_F(WalkTest, OrderFileChoosesAndOrdersFolders) {
  Picture("zz/z.jpg", 64, 48);
  Picture("aa/a.jpg", 64, 48);
  Picture("2001.05/d.jpg", 64, 48);
  Picture("skipped/s.jpg", 64, 48);
  Picture("../outside/o.jpg", 64, 48);  // beside the tree
  WriteFile("DirList.Dat", "zz\r\n..\r\n2001.05\r\n../outside\r\nAA\r\nmissing\r\n");
  std::string page = Walk("%e%3%b %4%f");
  EXPECT_EQ(page, "zz/z.jpg 2001.05/d.jpg AA/a.jpg ");
  EXPECT_FALSE(FileExists("../outside/thumbs"));
  EXPECT_NE(ReadFile("log.txt").find("Directory name is invalid: ../outside"), std::string::npos);
  fs::remove_all("../outside");
}

TEST_F(WalkTest, PerDirectoryCataloguesAreWrittenOnce) {
  Picture("top.jpg", 64, 48);
  Picture("a/one.jpg", 64, 48);
  Picture("a/b/two.jpg", 64, 48);
  Picture("a/b/c/three.jpg", 64, 48);
  MakeDirs("empty/deeper");
  WriteFile("a/tpl.htm", "A-%e%3%b;%4%f-A");  // each folder with a template of its own
  WriteFile("a/b/tpl.htm", "%e%3%b;%4%f");
  WriteFile("a/b/c/tpl.htm", "%e%3%b;%4%f");
  settings_.perDirectoryCatalogues = 1;
  settings_.outputName = "index.htm";
  settings_.verbosity = 6;
  std::string page = Walk("%e%3%b;%4%f");
  EXPECT_EQ(page, "top.jpg;a/one.jpg;a/b/two.jpg;a/b/c/three.jpg;");

  auto body = [](const std::string& path) {
    std::string all = ReadFile(path);
    size_t start = all.find("\r\n", all.find("\r\n") + 2);
    return start == std::string::npos ? "(missing)" : all.substr(start + 2);
  };
  EXPECT_EQ(body("a/index.htm"), "A-one.jpg;b/two.jpg;b/c/three.jpg;-A");
  EXPECT_EQ(body("a/b/index.htm"), "two.jpg;c/three.jpg;");
  EXPECT_EQ(body("a/b/c/index.htm"), "three.jpg;");
  EXPECT_FALSE(FileExists("empty/index.htm"));       // nothing below: made, then deleted
  EXPECT_FALSE(FileExists("a/thumbs/index.htm"));    // thumbnail folders get none
  // 4 in the main catalogue, 3 + 2 + 1 in the three others: each written once.
  EXPECT_EQ(settings_.picturesFound, 10);
  EXPECT_EQ(settings_.thumbnailsCreated, 4);
}

TEST_F(WalkTest, LinkLoopEndsAndIsNotCatalogued) {
  Picture("a/pic.jpg", 64, 48);
  ASSERT_EQ(::symlink("..", "a/up"), 0);
  ASSERT_EQ(::symlink(".", "self"), 0);
  settings_.perDirectoryCatalogues = 1;
  settings_.outputName = "index.htm";
  std::string page = Walk("%e%3%b;%4%f");
  EXPECT_EQ(page, "a/pic.jpg;");
  EXPECT_FALSE(FileExists("index.htm"));  // the start folder, reached through a link, gets none
  std::string own = ReadFile("a/index.htm");
  EXPECT_NE(own.find("pic.jpg"), std::string::npos);
  EXPECT_EQ(own.find("up/"), std::string::npos);
}

TEST_F(WalkTest, BadPicturesLeaveTheRestWhole) {
  Picture("good.jpg", 300, 200);
  WriteFile("empty.jpg", "");
  WriteFile("text.jpg", "this is not a picture\n");
  WriteFile("png.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0'));
  std::string whole = ReadFile("good.jpg");
  WriteFile("cut.jpg", whole.substr(0, whole.size() / 2));
  Picture("Tom & \"Jerry\" <3> #1.jpg", 64, 48);
  std::string page = Walk("%e%3%b|%l|%d\n%4%f");
  std::string expected =
      "cut.jpg|thumbs/cut.jpg|cut.jpg\r\n"
      // No thumbnail: the entry links the picture alone, never a missing file.
      "empty.jpg|empty.jpg|empty.jpg\r\n"
      "good.jpg|thumbs/good.jpg|good.jpg\r\n"
      "png.jpg|png.jpg|png.jpg\r\n"
      "text.jpg|text.jpg|text.jpg\r\n"
      "Tom &amp; &quot;Jerry&quot; &lt;3&gt; %231.jpg|thumbs/Tom &amp; &quot;Jerry&quot; &lt;3&gt; %231.jpg|"
      "Tom &amp; &quot;Jerry&quot; &lt;3&gt; #1.jpg\r\n";
  EXPECT_EQ(page, expected);
  // Thumbnails exist for the readable pictures (the cut one included); the
  // broken ones leave nothing, and no temporary file is left anywhere.
  EXPECT_TRUE(FileExists("thumbs/good.jpg"));
  EXPECT_TRUE(FileExists("thumbs/cut.jpg"));
  EXPECT_FALSE(FileExists("thumbs/empty.jpg"));
  EXPECT_FALSE(FileExists("thumbs/text.jpg"));
  EXPECT_FALSE(FileExists("thumbs/png.jpg"));
  int files = 0;
  for (auto& e : fs::directory_iterator("thumbs")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 3);
}

TEST_F(WalkTest, UnwritableThumbnailFolder) {
  Picture("a.jpg", 64, 48);
  WriteFile("thumbs", "a file where the folder should be");
  std::string page = Walk("%e%3%b %wx%h;%4%f");
  EXPECT_EQ(page, "a.jpg 0x0;");
  EXPECT_NE(ReadFile("log.txt").find("can't open thumbs\\a.jpg for write \r\n"), std::string::npos);
}

TEST_F(WalkTest, DeepTreeAndManyPictures) {
  std::string deep;
  for (int i = 0; i < 50; ++i) deep += (deep.empty() ? "" : "/") + std::string("d") + std::to_string(i);
  Picture(deep + "/bottom.jpg", 16, 16);
  MakeDirs("many");
  PictureSpec recipe;
  recipe.width = 8;
  recipe.height = 8;
  std::vector<unsigned char> bytes;
  ASSERT_EQ(WritePictureToMemory(&bytes, recipe), 0);
  for (int i = 0; i < 300; ++i)
    WriteFile("many/p" + std::to_string(1000 + i) + ".jpg", std::string(bytes.begin(), bytes.end()));
  std::string page = Walk("%e%3%b;%4%f%c");
  EXPECT_NE(page.find("/d49/bottom.jpg;"), std::string::npos);
  EXPECT_NE(page.find("many/p1000.jpg;many/p1001.jpg;"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 3), "301");
}

// --- The same output at every worker count ------------------------------------------

// A tree that gives the workers every kind of trouble: pictures that need a
// second pass, progressive and CMYK and turned ones, broken ones, two names
// that differ only in case (so one thumbnail name finds the other's file), a
// folder reached twice through a link, a link into a thumbnail folder (its
// pictures are thumbnails the walk writes meanwhile), a folder with a
// template of its own, an order file, and many small pictures.
void MakeTroubleTree() {
  auto picture = [](const std::string& path, int width, int height, unsigned seed) {
    Picture(path, width, height, seed);
  };
  auto special = [](const std::string& path, PictureSpec recipe) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    ASSERT_EQ(WritePicture(path, recipe), 0) << path;
  };
  picture("a.jpg", 200, 150, 1);
  picture("B.JPG", 1100, 800, 2);
  PictureSpec recipe;
  recipe.width = 1100;
  recipe.height = 700;
  recipe.progressive = true;
  special("prog.jpg", recipe);
  recipe.progressive = false;
  recipe.colour = PictureColour::Cmyk;
  special("cmyk.jpg", recipe);
  recipe.colour = PictureColour::Rgb;
  recipe.exifOrientation = 6;
  special("turned.jpg", recipe);
  std::string whole = ReadFile("B.JPG");
  WriteFile("cut.jpg", whole.substr(0, whole.size() / 2));
  WriteFile("text.jpg", "not a picture\n");
  WriteFile("empty.jpg", "");
  // Pictures of the other formats, one of them sideways.
  auto other = [](const std::string& path, FormatKind kind, int orientation) {
    FormatPictureSpec recipe;
    recipe.kind = kind;
    recipe.width = 300;
    recipe.height = 200;
    recipe.orientation = orientation;
    recipe.alpha = kind == FormatKind::kPng;
    ASSERT_EQ(WriteFormatPicture(path, recipe), 0) << path;
  };
  picture("sub/one.jpg", 600, 400, 3);
  other("sub/shot.png", FormatKind::kPng, 0);
  other("sub/phone.heic", FormatKind::kHeic, 6);
  other("sub/web.webp", FormatKind::kWebpLossy, 0);
  picture("sub/two.jpg", 64, 48, 4);
  picture("sub/deeper/three.jpg", 900, 900, 5);
  WriteFile("sub/tpl.htm", "SUB%e%3%b %wx%h;%4%fEND");
  picture("cases/A.jpg", 300, 200, 6);
  picture("cases/a.JPG", 200, 300, 7);
  picture("cases/b.jpg", 100, 100, 8);
  for (int i = 0; i < 25; ++i) picture("many/p" + std::to_string(100 + i) + ".jpg", 40 + i, 30, 9 + i);
  ASSERT_EQ(::symlink("sub", "alias"), 0);
  ASSERT_EQ(::symlink("sub/thumbs", "shots"), 0);
  WriteFile("dirlist.dat", "sub\r\nshots\r\nalias\r\ncases\r\nmany\r\nmissing\r\n");
}

// Everything a run leaves: every file of the tree (log.txt without its time
// stamps), what reached the console, standard error and the hook, and the
// counters.
struct RunRecord {
  std::map<std::string, std::string> files;
  std::string console, errors;
  std::vector<std::string> hooked;
  int picturesFound = 0, thumbnailsCreated = 0;
  WalkFigures figures;
};

std::string WithoutTimeStamps(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d )"), "");
}

// Runs three catalogues in the tree "run" (made anew): cold, warm, and with
// every thumbnail made again; everything logged, a catalogue in every folder.
RunRecord RunTroubleTree(int workers,
                         const std::function<void(RunSettings*)>& options = nullptr) {
  RunRecord record;
  fs::remove_all("run");
  MakeDirs("run");
  const fs::path saved = fs::current_path();
  fs::current_path("run");
  MakeTroubleTree();
  SetConsoleEcho(true);
  SetLogLineHook([&record](const std::string& line) { record.hooked.push_back(WithoutTimeStamps(line)); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunSettings settings;
  settings.styleCount = kStyleCount;
  settings.outputName = "index.htm";
  settings.perDirectoryCatalogues = 1;
  settings.verbosity = 0;
  settings.workers = workers;
  if (options) options(&settings);
  for (int run = 0; run < 3; ++run) {
    settings.forceThumbnails = run == 2;
    EXPECT_EQ(RunCatalogueSequence(&settings, false, RunProgressListener(),
                                   run == 0 ? &record.figures : nullptr),
              CatalogueRun::kDone);
  }
  record.errors = testing::internal::GetCapturedStderr();
  record.console = WithoutTimeStamps(testing::internal::GetCapturedStdout());
  SetLogLineHook(nullptr);
  SetConsoleEcho(false);
  record.picturesFound = settings.picturesFound;
  record.thumbnailsCreated = settings.thumbnailsCreated;
  for (auto& e : fs::recursive_directory_iterator(".")) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string name = e.path().lexically_relative(".").string();
    std::string content = ReadFile(name);
    record.files[name] = name.ends_with("log.txt") ? WithoutTimeStamps(content) : content;
  }
  fs::current_path(saved);
  return record;
}

// Two runs left the same files, lines and counters.
void ExpectSameRun(const RunRecord& many, const RunRecord& one) {
  EXPECT_EQ(many.picturesFound, one.picturesFound);
  EXPECT_EQ(many.thumbnailsCreated, one.thumbnailsCreated);
  EXPECT_EQ(many.console, one.console);
  EXPECT_EQ(many.errors, one.errors);
  EXPECT_EQ(many.hooked, one.hooked);
  ASSERT_EQ(many.files.size(), one.files.size());
  for (const auto& [name, content] : one.files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(many.files.count(name));
    EXPECT_TRUE(many.files.at(name) == content);
  }
}

TEST_F(WalkTest, SameOutputAtEveryWorkerCount) {
  RunRecord one = RunTroubleTree(1);
  // The reference run did everything itself.
  EXPECT_EQ(one.figures.workers, 1);
  EXPECT_EQ(one.figures.usedAhead, 0);
  EXPECT_GT(one.figures.gatheredByWalk, 40);
  EXPECT_GT(one.thumbnailsCreated, 40);
  // The library's message reaches the run log, with the picture's name.
  EXPECT_NE(one.console.find(".jpg: Premature end of JPEG file"), std::string::npos);
  EXPECT_NE(one.console.find("Get Size of:(many\\p100.jpg)"), std::string::npos);
  for (int workers : {2, 3, 8}) {
    SCOPED_TRACE(workers);
    RunRecord many = RunTroubleTree(workers);
    EXPECT_EQ(many.figures.workers, workers);
    EXPECT_GT(many.figures.usedAhead, 20);
    // The window: never more than its size per walk, and one walk inside
    // another at most.
    EXPECT_LE(many.figures.window, kWalkWindowPerWorker * workers);
    EXPECT_LE(many.figures.mostInFlight, 2 * kWalkWindowPerWorker * workers);
    ExpectSameRun(many, one);
  }
}

// The same with thumbnails in a box, made at twice the box, with previews,
// and written into an output folder inside the tree: every file, line and
// counter alike at every worker count.
TEST_F(WalkTest, SameOutputAtEveryWorkerCountWithEachOption) {
  struct Option {
    const char* name;
    std::function<void(RunSettings*)> set;
  };
  const Option options[] = {
      {"--thumb-size 100", [](RunSettings* s) { s->thumbBox = 100; }},
      {"--thumb-size 64 --hidpi --quality 50 --previews 256",
       [](RunSettings* s) {
         s->thumbBox = 64;
         s->hidpi = 1;
         s->thumbQuality = 50;
         s->previewBox = 256;
       }},
      {"--quality 40", [](RunSettings* s) { s->thumbQuality = 40; }},
      {"--output site --previews 300",
       [](RunSettings* s) {
         s->outputDirectory = "site";
         s->previewBox = 300;
       }},
  };
  for (const Option& option : options) {
    SCOPED_TRACE(option.name);
    RunRecord one = RunTroubleTree(1, option.set);
    EXPECT_GT(one.thumbnailsCreated, 40);
    for (int workers : {2, 5}) {
      SCOPED_TRACE(workers);
      RunRecord many = RunTroubleTree(workers, option.set);
      EXPECT_GT(many.figures.usedAhead, 20);
      ExpectSameRun(many, one);
    }
  }
}

// The hook sees every line on the walk's own thread, in the walk's order,
// while the workers run ahead: each picture's name, then its freshness test,
// then its making.
TEST_F(WalkTest, HookOnTheWalksThread) {
  auto name = [](int i) { return std::string(i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg"; };
  for (int i = 0; i < 12; ++i) Picture("f" + std::to_string(i % 3) + "/" + name(i), 700, 500, i + 1);
  settings_.workers = 3;
  settings_.verbosity = 0;
  std::vector<std::string> messages;
  bool elsewhere = false;
  const std::thread::id walk = std::this_thread::get_id();
  SetLogLineHook([&](const std::string& line) {
    size_t at = line.find("MOSAIX: ");
    messages.push_back(line.substr(at + 8, line.size() - at - 9));
    if (std::this_thread::get_id() != walk) elsewhere = true;
  });
  Walk();
  SetLogLineHook(nullptr);
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(figures_.workers, 3);
  EXPECT_GT(figures_.usedAhead, 0);

  std::vector<std::string> pictures;
  for (int f = 0; f < 3; ++f)
    for (int i = f; i < 12; i += 3) pictures.push_back("f" + std::to_string(f) + "\\" + name(i));
  size_t next = 0;
  for (size_t m = 0; m < messages.size(); ++m) {
    if (messages[m].rfind("  ", 0) != 0) continue;
    ASSERT_LT(next, pictures.size());
    const std::string& picture = pictures[next++];
    EXPECT_EQ(messages[m], "  " + picture);
    ASSERT_LT(m + 3, messages.size());
    EXPECT_EQ(messages[m + 1], "Get Size of:(" + picture + ")");
    EXPECT_EQ(messages[m + 2].rfind("Creating thumb " + picture + " -> ", 0), 0u) << messages[m + 2];
    EXPECT_EQ(messages[m + 3], "CHTF: mkthumb: 0");
  }
  EXPECT_EQ(next, pictures.size());
}

// The freshness test of the walk, on files whose times are set.
class FreshnessTest : public MosaixTempDirTest {};

std::time_t EvenLocalTime(int year, int month, int day) {
  std::tm when = {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = 12;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

void SetModified(const std::string& path, std::time_t seconds, long nanoseconds = 0) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

TEST_F(FreshnessTest, FreshnessByDosTime) {
  const BaseFolder base{root_};
  const std::time_t t = EvenLocalTime(2021, 6, 15);
  const std::time_t old = EvenLocalTime(1975, 3, 1);
  struct {
    const char* name;
    bool picture, thumbnail;  // which files exist
    std::time_t pictureTime;
    long pictureNanos;
    std::time_t thumbnailTime;
    long thumbnailNanos;
    int expected;
  } cases[] = {
      {"missing thumbnail", true, false, t, 0, t, 0, 1},
      {"missing picture", false, true, t, 0, t, 0, 1},
      {"both missing", false, false, t, 0, t, 0, 1},
      {"same time", true, true, t, 0, t, 0, 0},
      {"thumbnail 1 s later, same step", true, true, t, 0, t + 1, 0, 0},
      {"picture 1.9 s later, same step", true, true, t + 1, 900000000, t, 0, 0},
      {"picture one step later", true, true, t + 2, 0, t, 0, 1},
      {"picture one step earlier", true, true, t, 0, t + 2, 0, -1},
      {"picture a day later", true, true, t + 86400, 0, t, 0, 1},
      {"picture a year earlier", true, true, t - 366 * 86400, 0, t, 0, -1},
      {"before 1980 both count as 1980", true, true, old, 0, old - 86400, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("pic.jpg");
    std::remove("thumb.jpg");
    if (c.picture) {
      WriteFile("pic.jpg", "picture");
      SetModified("pic.jpg", c.pictureTime, c.pictureNanos);
    }
    if (c.thumbnail) {
      WriteFile("thumb.jpg", "thumbnail");
      SetModified("thumb.jpg", c.thumbnailTime, c.thumbnailNanos);
    }
    EXPECT_EQ(CompareFileTimes(base, 5, "pic.jpg", "thumb.jpg"), c.expected);
  }
  EXPECT_FALSE(FileExists("log.txt"));
}

TEST_F(FreshnessTest, CompareFileTimesSaysBelowVerbosityTwo) {
  const BaseFolder base{root_};
  WriteFile("pic.jpg", "picture");
  struct {
    int verbosity;
    bool logged;
  } cases[] = {{0, true}, {1, true}, {2, false}, {5, false}, {9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbosity);
    std::remove("log.txt");
    // Into a sink when one is given: nothing is logged then.
    CapturedLog sink;
    EXPECT_EQ(CompareFileTimes(base, c.verbosity, "pic.jpg", "thumbs\\pic.jpg", &sink), 1);
    EXPECT_EQ(sink.entries.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(sink.entries[0].text, "Get Size of:(pic.jpg)");
    }
    EXPECT_FALSE(FileExists("log.txt"));
    EXPECT_EQ(CompareFileTimes(base, c.verbosity, "pic.jpg", "thumbs\\pic.jpg"), 1);
    std::string log = ReadFile("log.txt");
    if (c.logged) {
      EXPECT_NE(log.find(" MOSAIX: Get Size of:(pic.jpg)\r\n"), std::string::npos) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    } else {
      EXPECT_FALSE(FileExists("log.txt")) << log;
    }
  }
}

// Every JPEG by its name (.jpg, .jpeg, .jpe, any case), and nothing passed
// over in silence: subfolders with a dot, subfolders an order file leaves
// out, and pictures of other kinds are named once per folder, not again by
// the walks of the folders' own catalogues, and counted for the run;
// hidden names are neither walked nor named.  --all-folders walks the
// dotted folders too.
TEST_F(WalkTest, EveryJpegAndNothingPassedOverInSilence) {
  Picture("a.jpg", 64, 48);
  Picture("b.JPEG", 64, 48);
  Picture("c.Jpe", 64, 48);
  WriteFile("a.jpg_original", "a backup");
  WriteFile("shot.gif", "x");
  WriteFile("paint.bmp", "x");
  WriteFile("scan.tif", "x");
  WriteFile(".hidden.gif", "x");
  Picture("2019.06 Trip/d.jpeg", 64, 48);
  Picture(".cache/e.jpg", 64, 48);
  Picture("Listed/f.jpg", 64, 48);
  Picture("Listed/inner/g.jpg", 64, 48);
  Picture("Listed/left.out/h.jpg", 64, 48);
  Picture("Listed/Unlisted/i.jpg", 64, 48);
  WriteFile("Listed/dirlist.dat", "inner\n");
  settings_.perDirectoryCatalogues = 1;
  settings_.outputName = "index.htm";
  struct {
    const char* name;
    int allFolders;
    const char* pictures;
    std::vector<std::string> messages;
    int passedOverFolders;
  } cases[] = {
      {"default", 0, "a.jpg;b.JPEG;c.Jpe;Listed/f.jpg;Listed/inner/g.jpg;",
       {"Folders with a dot in their name passed over in .: 2019.06 Trip (walked with "
        "--all-folders, or when dirlist.dat lists them)",
        "Pictures of other kinds passed over in .: 3 (1 BMP, 1 GIF, 1 TIFF)",
        "Folders not listed in Listed\\dirlist.dat passed over: left.out, Unlisted"},
       3},
      {"--all-folders", 1,
       "a.jpg;b.JPEG;c.Jpe;2019.06 Trip/d.jpeg;Listed/f.jpg;Listed/inner/g.jpg;",
       {"Pictures of other kinds passed over in .: 3 (1 BMP, 1 GIF, 1 TIFF)",
        "Folders not listed in Listed\\dirlist.dat passed over: left.out, Unlisted"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.allFolders = c.allFolders;
    settings_.passedOverFolders = settings_.passedOverPictures = 0;
    MessageCapture log;
    std::string page = Walk("%e%3%b;%4%f");
    EXPECT_EQ(page, c.pictures);
    std::vector<std::string> said;
    for (const std::string& m : log.messages)
      if (m.find("passed over") != std::string::npos) said.push_back(m);
    EXPECT_EQ(said, c.messages);
    EXPECT_EQ(settings_.passedOverPictures, 3);
    EXPECT_EQ(settings_.passedOverFolders, c.passedOverFolders);
  }
}
