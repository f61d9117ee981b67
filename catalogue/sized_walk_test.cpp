// The walk with thumbnails in a box, previews and an output folder apart:
// what is made, what is kept, what is made again, and where it all goes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "catalogue/catalogue_run.h"
#include "catalogue/image_settings.h"
#include "catalogue/run_settings.h"
#include "catalogue/walk.h"
#include "imaging/thumbnail.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace fs = std::filesystem;

namespace {

void Picture(const std::string& path, int width, int height, int orientation = 0) {
  PictureSpec recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 60;
  recipe.exifOrientation = orientation;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  ASSERT_EQ(WritePicture(path, recipe), 0) << path;
}

// The size and comment of a JPEG file; "missing" when it cannot be read.
std::string Shape(const std::string& path) {
  CapturedLog dropped;
  int width = 0, height = 0;
  std::string mark;
  if (ReadJpegMark(BaseFolder(), path, &width, &height, &mark, &dropped) != 0) return "missing";
  return std::to_string(width) + "x" + std::to_string(height) + (mark.empty() ? "" : " " + mark);
}

// Every file below `dir`, with its modification time, for "nothing changed".
std::map<std::string, fs::file_time_type> Snapshot(const std::string& dir) {
  std::map<std::string, fs::file_time_type> files;
  for (auto& e : fs::recursive_directory_iterator(dir))
    files[e.path().string()] = fs::last_write_time(e.path());
  return files;
}

std::string PercentDecoded(const std::string& link) {
  std::string out;
  for (size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '%' && i + 2 < link.size()) {
      out.push_back(static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(link[i]);
    }
  }
  return out;
}

// Every href and src of the page at `page` that does not lead to a file, and
// the count of those that do.
std::vector<std::string> BrokenLinks(const std::string& page, int* resolved) {
  static const std::regex kLink(R"re((?:href|src)="([^"]*)")re");
  const std::string text = ReadFile(page);
  const fs::path folder = fs::path(page).parent_path();
  std::vector<std::string> broken;
  for (std::sregex_iterator it(text.begin(), text.end(), kLink), end; it != end; ++it) {
    const std::string link = (*it)[1];
    if (link.empty() || link.find("://") != std::string::npos) continue;
    if (fs::is_regular_file(folder / PercentDecoded(link)))
      ++*resolved;
    else
      broken.push_back(page + ": " + link);
  }
  return broken;
}

class SizedWalkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetConsoleEcho(false);
    settings_.styleCount = kStyleCount;
    settings_.outputName = "index.htm";
    WriteFile(root_ + "/probe.htm",
              "H%e%3<a href=\"%b\"><img src=\"%l\" width=\"%w\" height=\"%h\"></a> "
              "<a href=\"%{preview}\">%d</a>\n%4%fF");
    settings_.templateName = root_ + "/probe.htm";
    MakeDirs("photos");
    fs::current_path("photos");
  }
  void TearDown() override {
    fs::current_path(root_);
    SetConsoleEcho(true);
    TempDirTest::TearDown();
  }

  // One run in the current directory; the catalogue's body.
  std::string Run(CatalogueRun expected = CatalogueRun::kDone) {
    settings_.thumbnailsCreated = 0;
    settings_.previewsCreated = 0;
    EXPECT_EQ(RunCatalogueSequence(&settings_, true), expected);
    return ReadFile(settings_.outputDirectory.empty()
                        ? "index.htm"
                        : settings_.outputDirectory + "/index.htm");
  }

  RunSettings settings_;
};

// Switching between the designed sizes and boxes makes each thumbnail again
// once, and only once; every size fits its box exactly.
TEST_F(SizedWalkTest, ThumbnailsFollowTheSettings) {
  Picture("wide.jpg", 800, 600);
  Picture("tall.jpg", 600, 800);
  Picture("square.jpg", 700, 700);
  Picture("small.jpg", 100, 80);
  Picture("turned.jpg", 800, 600, 6);  // shown 600 x 800

  struct Step {
    const char* name;
    int box, quality, hidpi;
    int made;
    std::vector<std::string> shapes;  // wide, tall, square, small, turned
    std::string pageSizes;            // %wx%h of the five, in name order
  };
  const std::string box256 = " Vistarelle thumbnail: box 256, quality 82";
  const std::string q40 = " Vistarelle thumbnail: designed sizes, quality 40";
  const Step steps[] = {
      {"designed sizes", 0, 0, 0, 5,
       {"100x75", "75x100", "88x88", "100x80", "75x100"}, ""},
      {"the same again: all kept", 0, 0, 0, 0,
       {"100x75", "75x100", "88x88", "100x80", "75x100"}, ""},
      {"a box of 256: every one made again", 256, 0, 0, 5,
       {"256x192" + box256, "192x256" + box256, "256x256" + box256, "100x80" + box256,
        "192x256" + box256},
       "100x80 256x256 192x256 192x256 256x192"},
      {"the same box: all kept", 256, 0, 0, 0,
       {"256x192" + box256, "192x256" + box256, "256x256" + box256, "100x80" + box256,
        "192x256" + box256},
       "100x80 256x256 192x256 192x256 256x192"},
      {"another quality", 256, 60, 0, 5,
       {"256x192 Vistarelle thumbnail: box 256, quality 60",
        "192x256 Vistarelle thumbnail: box 256, quality 60",
        "256x256 Vistarelle thumbnail: box 256, quality 60",
        "100x80 Vistarelle thumbnail: box 256, quality 60",
        "192x256 Vistarelle thumbnail: box 256, quality 60"},
       ""},
      {"twice the box for high-density screens, shown at the box", 128, 0, 1, 5,
       {"256x192 Vistarelle thumbnail: box 256, quality 82",
        "192x256 Vistarelle thumbnail: box 256, quality 82",
        "256x256 Vistarelle thumbnail: box 256, quality 82",
        "100x80 Vistarelle thumbnail: box 256, quality 82",
        "192x256 Vistarelle thumbnail: box 256, quality 82"},
       "100x80 128x128 96x128 96x128 128x96"},
      {"back to the designed sizes", 0, 0, 0, 5,
       {"100x75", "75x100", "88x88", "100x80", "75x100"}, ""},
      {"the designed sizes at another quality", 0, 40, 0, 5,
       {"100x75" + q40, "75x100" + q40, "88x88" + q40, "100x80" + q40, "75x100" + q40}, ""},
      {"the same again: all kept", 0, 40, 0, 0,
       {"100x75" + q40, "75x100" + q40, "88x88" + q40, "100x80" + q40, "75x100" + q40}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    settings_.thumbBox = step.box;
    settings_.thumbQuality = step.quality;
    settings_.hidpi = step.hidpi;
    const std::string page = Run();
    EXPECT_EQ(settings_.thumbnailsCreated, step.made);
    const char* names[] = {"wide", "tall", "square", "small", "turned"};
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(Shape(std::string("thumbs/") + names[i] + ".jpg"), step.shapes[i]) << names[i];
    if (*step.pageSizes.c_str()) {
      std::string sizes;
      static const std::regex kSize(R"re(width="(\d+)" height="(\d+)")re");
      for (std::sregex_iterator it(page.begin(), page.end(), kSize), end; it != end; ++it)
        sizes += (sizes.empty() ? "" : " ") + (*it)[1].str() + "x" + (*it)[2].str();
      EXPECT_EQ(sizes, step.pageSizes);
    }
  }
}

// A thumbnail of the designed size made before pictures were turned upright
// is kept (one marked by another setting is made again, as
// ThumbnailsFollowTheSettings shows); an unmarked image of a size this
// program never makes is no thumbnail of ours: it is left as it is, and
// counted.
TEST_F(SizedWalkTest, DesignedThumbnailsKeptOrRemade) {
  Picture("turned.jpg", 800, 600, 6);
  Picture("odd.jpg", 800, 600);
  Run();
  ASSERT_EQ(Shape("thumbs/turned.jpg"), "75x100");
  // Older ones: the size as stored, and a size this program never made.
  PictureSpec old;
  old.width = 100;
  old.height = 75;
  ASSERT_EQ(WritePicture("thumbs/turned.jpg", old), 0);
  old.width = 40;
  old.height = 40;
  ASSERT_EQ(WritePicture("thumbs/odd.jpg", old), 0);
  Run();
  EXPECT_EQ(settings_.thumbnailsCreated, 0);
  EXPECT_EQ(settings_.filesLeftAlone, 1);
  EXPECT_EQ(Shape("thumbs/turned.jpg"), "100x75");
  EXPECT_EQ(Shape("thumbs/odd.jpg"), "40x40");
}

// Previews: made for the pictures larger than their box only, kept while
// fresh and as asked, made again when the picture changes or the box does,
// and never catalogued as pictures.
TEST_F(SizedWalkTest, Previews) {
  Picture("big.jpg", 1200, 900);
  Picture("turned.jpg", 1200, 900, 6);
  Picture("small.jpg", 300, 200);
  settings_.previewBox = 400;
  const std::string first = Run();
  EXPECT_EQ(settings_.previewsCreated, 2);
  EXPECT_EQ(settings_.thumbnailsCreated, 3);
  const std::string mark = " Vistarelle preview: box 400, quality 85";
  EXPECT_EQ(Shape("thumbs/previews/big.jpg"), "400x300" + mark);
  EXPECT_EQ(Shape("thumbs/previews/turned.jpg"), "300x400" + mark);
  EXPECT_FALSE(FileExists("thumbs/previews/small.jpg"));
  EXPECT_NE(ReadFile("log.txt").find("Creating preview big.jpg -> thumbs\\previews\\big.jpg"),
            std::string::npos);
  // %{preview} links the preview, or the picture when none was needed.
  EXPECT_NE(first.find("<a href=\"thumbs/previews/big.jpg\">big.jpg</a>"), std::string::npos)
      << first;
  EXPECT_NE(first.find("<a href=\"small.jpg\">small.jpg</a>"), std::string::npos) << first;

  // Fresh: nothing made, and the previews are not pictures of the catalogue.
  EXPECT_EQ(Run(), first);
  EXPECT_EQ(settings_.previewsCreated, 0);
  EXPECT_EQ(settings_.thumbnailsCreated, 0);
  EXPECT_EQ(settings_.picturesFound, 3);

  // A preview older than its picture, and then another box.
  const auto earlier = fs::last_write_time("big.jpg") - std::chrono::seconds(10);
  fs::last_write_time("thumbs/previews/big.jpg", earlier);
  Run();
  EXPECT_EQ(settings_.previewsCreated, 1);
  EXPECT_EQ(settings_.thumbnailsCreated, 0);
  settings_.previewBox = 600;
  Run();
  EXPECT_EQ(settings_.previewsCreated, 2);
  EXPECT_EQ(Shape("thumbs/previews/big.jpg"), "600x450 Vistarelle preview: box 600, quality 85");
  EXPECT_EQ(settings_.thumbnailsCreated, 0);
}

// Makes `dir` read-only for this process: a read-only bind mount of itself
// when running as root (which permissions do not stop), else no write
// permission on any of its folders.  Answers how, or "" when neither works.
std::string MakeReadOnly(const std::string& dir) {
  if (::geteuid() == 0) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return "";
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount(dir.c_str());
      return "";
    }
    return "mount";
  }
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
  return "permissions";
}

void MakeWritable(const std::string& dir, const std::string& how) {
  if (how == "mount") {
    ::umount(dir.c_str());
    return;
  }
  fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
}

// With an output folder apart, a read-only photo tree gets its catalogues,
// thumbnails, previews and log in the output folder, mirrored, and every
// link of every catalogue reaches its file.
TEST_F(SizedWalkTest, OutputFolderApartFromAReadOnlyTree) {
  Picture("a.jpg", 900, 600);
  Picture("Sub Folder/b #1.jpg", 600, 900);
  Picture("Sub Folder/deeper/c%.jpg", 300, 200);
  WriteFile("Sub Folder/deeper/notes.txt", "x");
  const std::string photos = fs::current_path().string();
  const std::string how = MakeReadOnly(photos);
  if (how.empty()) GTEST_SKIP() << "no way to make a read-only tree here: " << std::strerror(errno);
  const auto before = Snapshot(photos);

  settings_.perDirectoryCatalogues = 1;
  settings_.thumbBox = 200;
  settings_.previewBox = 500;
  settings_.outputDirectory = "../site";
  Run();
  MakeWritable(photos, how);
  EXPECT_EQ(Snapshot(photos), before);
  EXPECT_EQ(settings_.thumbnailsCreated, 3);
  EXPECT_EQ(settings_.previewsCreated, 2);

  const std::string site = root_ + "/site";
  for (const char* file : {"index.htm", "log.txt", "thumbs/a.jpg", "thumbs/previews/a.jpg",
                           "Sub Folder/index.htm", "Sub Folder/thumbs/b #1.jpg",
                           "Sub Folder/thumbs/previews/b #1.jpg",
                           "Sub Folder/deeper/index.htm", "Sub Folder/deeper/thumbs/c%.jpg"})
    EXPECT_TRUE(fs::is_regular_file(site + "/" + file)) << file;
  EXPECT_NE(ReadFile(site + "/log.txt").find("Creating thumb a.jpg -> " + site + "/thumbs"),
            std::string::npos);
  int resolved = 0;
  for (const char* page : {"index.htm", "Sub Folder/index.htm", "Sub Folder/deeper/index.htm"})
    EXPECT_EQ(BrokenLinks(site + "/" + page, &resolved), std::vector<std::string>{}) << page;
  // A link, a thumbnail and a preview (or the picture again) a picture, in
  // each catalogue.
  EXPECT_EQ(resolved, 3 * (3 + 2 + 1));
  EXPECT_NE(ReadFile(site + "/index.htm").find("href=\"../photos/a.jpg\""), std::string::npos);
  const std::string subPage = ReadFile(site + "/Sub Folder/index.htm");
  EXPECT_NE(subPage.find("href=\"../../photos/Sub Folder/b %231.jpg\""), std::string::npos)
      << subPage;

  // A second run finds everything fresh.
  ASSERT_EQ(MakeReadOnly(photos), how);
  Run();
  MakeWritable(photos, how);
  EXPECT_EQ(settings_.thumbnailsCreated, 0);
  EXPECT_EQ(settings_.previewsCreated, 0);
}

// An output folder inside the photo tree is passed over by the walk; the
// photo folder itself, or one above it, is refused before anything is
// written.
TEST_F(SizedWalkTest, OutputFolderInsideOrAboveTheTree) {
  Picture("a.jpg", 300, 200);
  Picture("sub/b.jpg", 300, 200);
  settings_.outputDirectory = "sub/site";
  settings_.perDirectoryCatalogues = 1;
  Run();
  const std::string page = Run();
  // The main catalogue and the one of sub: nothing of the output folder.
  EXPECT_EQ(settings_.picturesFound, 3) << page;
  EXPECT_EQ(page.find("site"), std::string::npos) << page;
  EXPECT_TRUE(FileExists("sub/site/sub/thumbs/b.jpg"));
  EXPECT_FALSE(FileExists("sub/site/sub/site/index.htm"));
  EXPECT_FALSE(FileExists("thumbs/a.jpg"));

  for (const char* refused : {".", "..", "/", "sub/.."}) {
    SCOPED_TRACE(refused);
    MessageCapture log;
    settings_.outputDirectory = refused;
    Run(CatalogueRun::kBadOutputFolder);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.back(),
              std::string("Error - The output folder is the photo folder or one above it(") +
                  refused + ")");
  }
  EXPECT_FALSE(FileExists("index.htm"));
}

// The plan each setting gives, and the rule that keeps a thumbnail.
TEST(ImageSettingsTest, PlansAndMatches) {
  RunSettings settings;
  EXPECT_EQ(PlanThumbnail(settings).mark, "");
  EXPECT_EQ(PlanThumbnail(settings).box, 0);
  settings.thumbQuality = 15;
  EXPECT_EQ(PlanThumbnail(settings).mark, "");
  settings.thumbQuality = 40;
  EXPECT_EQ(PlanThumbnail(settings).mark, "Vistarelle thumbnail: designed sizes, quality 40");
  settings.thumbBox = 300;
  settings.hidpi = 1;
  const ThumbnailPlan plan = PlanThumbnail(settings);
  EXPECT_EQ(plan.box, 600);
  EXPECT_EQ(plan.pageBox, 300);
  EXPECT_EQ(plan.quality, 40);
  EXPECT_EQ(plan.mark, "Vistarelle thumbnail: box 600, quality 40");
  EXPECT_EQ(PlanPreview(settings).box, 0);
  settings.previewBox = 1600;
  EXPECT_EQ(PlanPreview(settings).mark, "Vistarelle preview: box 1600, quality 85");

  const ThumbnailPlan designed;
  struct Case {
    const char* name;
    const ThumbnailPlan* plan;
    std::string mark;
    int width, height;
    bool known;
    bool kept;
  };
  const Case cases[] = {
      {"designed size of 4000 x 3000", &designed, "", 125, 94, true, true},
      {"turned", &designed, "", 94, 125, true, true},
      {"another size", &designed, "", 124, 94, true, false},
      {"a mark of ours", &designed, "Vistarelle thumbnail: box 125, quality 82", 125, 94, true, false},
      {"another program's comment", &designed, "made by hand", 125, 94, true, true},
      {"picture not readable: kept as before", &designed, "", 10, 10, false, true},
      {"the mark asked for", &plan, plan.mark, 1, 1, true, true},
      {"another mark", &plan, "Vistarelle thumbnail: box 600, quality 82", 600, 450, true, false},
      {"no mark", &plan, "", 600, 450, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThumbnailMatches(*c.plan, c.mark, c.width, c.height, c.known, 4000, 3000), c.kept);
  }
}

// Folder paths: made with every folder above, and the way from one to another.
TEST(OutputPathsTest, RelativeFolderPaths) {
  struct Case {
    const char* from;
    const char* to;
    const char* path;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", "."},          {"/a/site", "/a/photos", "../photos"},
      {"/a/site/x", "/a/photos/x", "../../photos/x"},
      {"/", "/photos", "photos"},     {"/a/b/c", "/", "../../.."},
      {"/ab", "/a", "../a"},
  };
  for (const Case& c : cases) EXPECT_EQ(RelativeFolderPath(c.from, c.to), c.path) << c.from;
}

}  // namespace
