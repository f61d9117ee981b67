// The walk over a folder of JPEG, PNG, WebP, HEIC and AVIF pictures: one
// catalogue in name order, every thumbnail a JPEG where no picture's name
// can reach it, upright sizes, HEIF previews for pages that link previews,
// and broken files reported like broken JPEG pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include <jpeglib.h>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "imaging/thumbnail.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/format_gen.h"
#include "tools/picture_gen.h"

namespace fs = std::filesystem;

namespace {

void Make(const std::string& path, FormatKind kind, int width, int height, int orientation = 0,
          bool alpha = false) {
  FormatPictureSpec recipe;
  recipe.kind = kind;
  recipe.width = width;
  recipe.height = height;
  recipe.orientation = orientation;
  recipe.alpha = alpha;
  std::string error;
  ASSERT_EQ(WriteFormatPicture(path, recipe, &error), 0) << path << ": " << error;
}

void Jpeg(const std::string& path, int width, int height) {
  PictureSpec recipe;
  recipe.width = width;
  recipe.height = height;
  ASSERT_EQ(WritePicture(path, recipe), 0) << path;
}

// The size of a JPEG file, "missing" when it cannot be read.
std::string SizeOf(const std::string& path) {
  CapturedLog dropped;
  int width = 0, height = 0;
  std::string mark;
  if (ReadJpegMark(BaseFolder(), path, &width, &height, &mark, &dropped) != 0) return "missing";
  return std::to_string(width) + "x" + std::to_string(height);
}

// The middle pixel of a JPEG file (RGB), read with the library's standard
// error handling (the files are our own thumbnails).
std::vector<int> MiddlePixel(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  jpeg_decompress_struct decoder;
  jpeg_error_mgr errors;
  decoder.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decoder);
  jpeg_stdio_src(&decoder, file);
  jpeg_read_header(&decoder, TRUE);
  decoder.out_color_space = JCS_RGB;
  jpeg_start_decompress(&decoder);
  std::vector<unsigned char> row(decoder.output_width * 3);
  std::vector<int> pixel;
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const bool middle = decoder.output_scanline == decoder.output_height / 2;
    jpeg_read_scanlines(&decoder, rows, 1);
    if (middle) {
      const size_t x = decoder.output_width / 2 * 3;
      pixel = {row[x], row[x + 1], row[x + 2]};
    }
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  std::fclose(file);
  return pixel;
}

class FormatWalkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetConsoleEcho(false);
    settings_.styleCount = kStyleCount;
    settings_.outputName = "index.htm";
    WriteFile(root_ + "/probe.htm",
              "%e%3%d|%b|%l|%{preview}|%wx%h|%xx%z\n%4%f");
    settings_.templateName = root_ + "/probe.htm";
    MakeDirs("photos");
    fs::current_path("photos");
  }
  void TearDown() override {
    fs::current_path(root_);
    SetConsoleEcho(true);
    TempDirTest::TearDown();
  }

  // The catalogue's lines after its two comment lines.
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

TEST_F(FormatWalkTest, MixedFolder) {
  Jpeg("a.jpg", 800, 600);
  Make("b.png", FormatKind::kPng, 600, 400, 0, true);
  Make("c.webp", FormatKind::kWebpLossy, 640, 480, 6);  // stored turned: shown 640 x 480
  Make("d.heic", FormatKind::kHeic, 640, 480, 6);
  Make("e.avif", FormatKind::kAvif, 500, 300);
  Jpeg("d.heic.jpg", 300, 200);  // a JPEG picture whose name holds another's
  Jpeg("f.png", 64, 48);         // JPEG bytes under a PNG name
  const std::string whole = ReadFile("c.webp");
  WriteFile("g.webp", whole.substr(0, whole.size() / 2));

  MessageCapture log;
  testing::internal::CaptureStderr();
  const std::string page = Run();
  const std::string errors = testing::internal::GetCapturedStderr();
  const char* const kLines =
      "a.jpg|a.jpg|thumbs/a.jpg|a.jpg|100x75|800x600\n"
      "b.png|b.png|thumbs/other/b.png.jpg|b.png|75x50|600x400\n"
      "c.webp|c.webp|thumbs/other/c.webp.jpg|c.webp|80x60|640x480\n"
      "d.heic|d.heic|thumbs/other/d.heic.jpg|thumbs/previews/other/d.heic.jpg|80x60|640x480\n"
      "d.heic.jpg|d.heic.jpg|thumbs/d.heic.jpg|d.heic.jpg|75x50|300x200\n"
      "e.avif|e.avif|thumbs/other/e.avif.jpg|e.avif|125x75|500x300\n"
      // Broken pictures: no thumbnail, so the entry links the picture alone.
      "f.png|f.png|f.png|f.png|";
  EXPECT_EQ(page.substr(0, std::string(kLines).size()), kLines) << page;
  EXPECT_NE(page.find("\ng.webp|g.webp|g.webp|g.webp|"), std::string::npos) << page;
  EXPECT_EQ(settings_.picturesFound, 8);
  EXPECT_EQ(settings_.thumbnailsCreated, 6);
  EXPECT_EQ(settings_.previewsCreated, 1);
  // The readers' messages go through the run log, naming the picture.
  EXPECT_EQ(errors, "");
  std::string messages;
  for (const std::string& m : log.messages) messages += m + "\n";
  EXPECT_NE(messages.find("Picture problem in f.png: Picture file is not PNG as its name says, "
                          "but JPEG"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("Picture without a thumbnail, its entry links the picture alone: g.webp"),
            std::string::npos)
      << messages;
  EXPECT_EQ(SizeOf("thumbs/other/d.heic.jpg"), "80x60");
  EXPECT_EQ(SizeOf("thumbs/d.heic.jpg"), "75x50");
  EXPECT_EQ(SizeOf("thumbs/previews/other/d.heic.jpg"), "640x480");
  EXPECT_EQ(SizeOf("thumbs/other/f.png.jpg"), "missing");

  // A second run keeps every thumbnail and preview.
  EXPECT_EQ(Run(), page);
  EXPECT_EQ(settings_.thumbnailsCreated, 0);
  EXPECT_EQ(settings_.previewsCreated, 0);

  // In a box, and with previews asked for: every picture larger than the
  // box gets one, a HEIF picture always.
  settings_.thumbBox = 200;
  settings_.previewBox = 560;
  const std::string boxed = Run();
  EXPECT_EQ(settings_.thumbnailsCreated, 6);
  EXPECT_EQ(settings_.previewsCreated, 4);  // a, c, d and b (600 wide)
  EXPECT_EQ(SizeOf("thumbs/other/c.webp.jpg"), "200x150");
  EXPECT_EQ(SizeOf("thumbs/previews/other/d.heic.jpg"), "560x420");
  EXPECT_NE(boxed.find("e.avif|e.avif|thumbs/other/e.avif.jpg|e.avif|200x120|500x300"),
            std::string::npos)
      << boxed;
}

// A HEIF picture that names Display P3 by its nclx box alone is converted to
// sRGB like one that carries the profile: its saturated green gets greener
// and its red falls; one in BT.709 keeps its colour.
TEST_F(FormatWalkTest, DisplayP3ByNclxConvertedToSrgb) {
  for (int primaries : {1, 12}) {
    FormatPictureSpec recipe;
    recipe.kind = FormatKind::kHeic;
    recipe.width = 256;
    recipe.height = 192;
    recipe.content = PictureContent::kFlat;
    recipe.flat[0] = 60;
    recipe.flat[1] = 200;
    recipe.flat[2] = 60;
    recipe.nclxPrimaries = primaries;
    recipe.quality = 95;
    std::string error;
    ASSERT_EQ(WriteFormatPicture("p" + std::to_string(primaries) + ".heic", recipe, &error), 0)
        << error;
  }
  Run();
  const std::vector<int> bt709 = MiddlePixel("thumbs/other/p1.heic.jpg");
  const std::vector<int> p3 = MiddlePixel("thumbs/other/p12.heic.jpg");
  ASSERT_EQ(bt709.size(), 3u);
  ASSERT_EQ(p3.size(), 3u);
  EXPECT_NEAR(bt709[0], 60, 8);
  EXPECT_NEAR(bt709[1], 200, 8);
  EXPECT_NEAR(bt709[2], 60, 8);
  EXPECT_LT(p3[0], bt709[0] - 20) << p3[0] << " " << p3[1] << " " << p3[2];
  EXPECT_GT(p3[1], bt709[1] + 5) << p3[0] << " " << p3[1] << " " << p3[2];
}

}  // namespace
