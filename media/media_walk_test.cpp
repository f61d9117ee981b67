// Raw photographs and videos in a catalogue's walk: thumbnails and
// previews in the "other" folders as for every other kind, the recorded
// size upright, the date taken, and a file the helper cannot read (or is
// lost on) reported by name while the rest of the folder is catalogued.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "imaging/thumbnail.h"
#include "media/media_decoder.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/media_gen.h"
#include "tools/picture_gen.h"

namespace fs = std::filesystem;

namespace {

std::string SizeOf(const std::string& path) {
  CapturedLog dropped;
  int width = 0, height = 0;
  std::string mark;
  if (ReadJpegMark(BaseFolder(), path, &width, &height, &mark, &dropped) != 0) return "missing";
  return std::to_string(width) + "x" + std::to_string(height);
}

class MediaWalkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetConsoleEcho(false);
    SetMediaHelperPath(MEDIA_HELPER);
    settings_.styleCount = kStyleCount;
    settings_.outputName = "index.htm";
    WriteFile(root_ + "/probe.htm", "%e%3%d|%l|%{preview}|%wx%h|%xx%z|%{taken}\n%4%f");
    settings_.templateName = root_ + "/probe.htm";
    MakeDirs("photos");
    fs::current_path("photos");
  }
  void TearDown() override {
    fs::current_path(root_);
    EndMediaHelpers();
    SetMediaHelperPath("");
    SetConsoleEcho(true);
    TempDirTest::TearDown();
  }

  std::string Run() {
    settings_.thumbnailsCreated = 0;
    settings_.previewsCreated = 0;
    EXPECT_EQ(RunCatalogueSequence(&settings_, true), CatalogueRun::kDone);
    const std::string page = ReadFile("index.htm");
    const size_t body = page.find("\r\n", page.find("\r\n") + 2);
    return std::regex_replace(page.substr(body + 2), std::regex("\r\n"), "\n");
  }

  RunSettings settings_;
};

TEST_F(MediaWalkTest, RawPhotographsAndVideosBesidePictures) {
  PictureSpec jpeg;
  jpeg.width = 80;
  jpeg.height = 60;
  ASSERT_EQ(WritePicture("a.jpg", jpeg), 0);
  RawFixture raw;
  raw.orientation = 6;  // shown 64 x 96
  ASSERT_EQ(WriteRawFile("b.dng", raw), 0);
  VideoSpec video;
  std::string why;
  ASSERT_EQ(WriteVideoFile(root_ + "/photos/c.mp4", video, &why), 0) << why;
  video.rotation = 90;  // shown 48 x 64
  ASSERT_EQ(WriteVideoFile(root_ + "/photos/d.mov", video, &why), 0) << why;
  WriteFile("e.mkv", std::string(3000, 'x'));  // not a video
  WriteFile("f.gif", "x");

  MessageCapture log;
  testing::internal::CaptureStderr();
  const std::string page = Run();
  const std::string errors = testing::internal::GetCapturedStderr();
  const char* const kLines =
      // At the designed sizes these small pictures keep their own.
      "a.jpg|thumbs/a.jpg|a.jpg|80x60|80x60|\n"
      "b.dng|thumbs/other/b.dng.jpg|thumbs/previews/other/b.dng.jpg|64x96|64x96|2024-07-14 18:30\n"
      "c.mp4|thumbs/other/c.mp4.jpg|c.mp4|64x48|64x48|\n"
      "d.mov|thumbs/other/d.mov.jpg|d.mov|48x64|48x64|\n"
      // Not readable: no thumbnail, the entry links the file alone.
      "e.mkv|e.mkv|e.mkv|";
  EXPECT_EQ(page.substr(0, std::string(kLines).size()), kLines) << page;
  EXPECT_EQ(settings_.picturesFound, 5);
  EXPECT_EQ(settings_.thumbnailsCreated, 4);
  EXPECT_EQ(errors, "");
  std::string messages;
  for (const std::string& m : log.messages) messages += m + "\n";
  EXPECT_NE(messages.find("Picture problem in e.mkv: Video file cannot be read: "),
            std::string::npos)
      << messages;
  // GIF is still passed over; raw files and videos no longer are.
  EXPECT_NE(messages.find("Pictures of other kinds passed over in .: 1 (1 GIF)"),
            std::string::npos)
      << messages;
  EXPECT_EQ(SizeOf("thumbs/other/b.dng.jpg"), "64x96");
  EXPECT_EQ(SizeOf("thumbs/other/c.mp4.jpg"), "64x48");
  EXPECT_EQ(SizeOf("thumbs/other/d.mov.jpg"), "48x64");

  // A second run keeps every thumbnail.
  EXPECT_EQ(Run(), page);
  EXPECT_EQ(settings_.thumbnailsCreated, 0);

  // In a box, with previews: each file larger than the box gets one, a raw
  // file always.
  settings_.thumbBox = 40;
  settings_.previewBox = 56;
  Run();
  EXPECT_EQ(settings_.thumbnailsCreated, 4);
  EXPECT_EQ(SizeOf("thumbs/other/c.mp4.jpg"), "40x30");
  EXPECT_EQ(SizeOf("thumbs/previews/other/c.mp4.jpg"), "56x42");
  EXPECT_EQ(SizeOf("thumbs/previews/other/b.dng.jpg"), "37x56");
  EXPECT_EQ(SizeOf("thumbs/previews/other/d.mov.jpg"), "42x56");
}

// A helper that crashes on one file and hangs on another (the test build
// of the helper does so for names holding ".crash." and ".hang.") costs
// those two files, each reported by name; the rest of the folder is
// catalogued, and the run ends as it would.
TEST_F(MediaWalkTest, AHelperLostOnAFileCostsThatFileAlone) {
  SetMediaHelperPath(MEDIA_TEST_HELPER);
  const int timeout = SetMediaTimeout(500);
  VideoSpec video;
  std::string why;
  for (const char* name : {"a.mp4", "b.crash.mp4", "c.hang.dng", "d.mp4"})
    WriteFile(name, "placeholder");
  ASSERT_EQ(WriteVideoFile(root_ + "/photos/a.mp4", video, &why), 0) << why;
  ASSERT_EQ(WriteVideoFile(root_ + "/photos/d.mp4", video, &why), 0) << why;
  MessageCapture log;
  const std::string page = Run();
  SetMediaTimeout(timeout);
  EXPECT_NE(page.find("a.mp4|thumbs/other/a.mp4.jpg|a.mp4|64x48|64x48|\n"), std::string::npos)
      << page;
  EXPECT_NE(page.find("b.crash.mp4|b.crash.mp4|b.crash.mp4|"), std::string::npos) << page;
  EXPECT_NE(page.find("c.hang.dng|c.hang.dng|c.hang.dng|"), std::string::npos) << page;
  EXPECT_NE(page.find("d.mp4|thumbs/other/d.mp4.jpg|d.mp4|64x48|64x48|\n"), std::string::npos)
      << page;
  EXPECT_EQ(settings_.picturesFound, 4);
  EXPECT_EQ(settings_.thumbnailsCreated, 2);
  std::string messages;
  for (const std::string& m : log.messages) messages += m + "\n";
  for (const char* said :
       {"Picture problem in b.crash.mp4: The helper decoding this file died of signal 11\n",
        "Picture problem in c.hang.dng: The helper decoding this file took more than 500 ms and "
        "was stopped\n",
        "Picture without a thumbnail, its entry links the picture alone: b.crash.mp4\n",
        "Picture without a thumbnail, its entry links the picture alone: c.hang.dng\n"}) {
    SCOPED_TRACE(said);
    EXPECT_NE(messages.find(said), std::string::npos) << messages;
  }
}

}  // namespace
