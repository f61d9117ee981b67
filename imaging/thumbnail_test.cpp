#include "imaging/thumbnail.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "imaging/decoder_budget.h"
#include "imaging/thumbnail_test_util.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace fs = std::filesystem;

namespace {

// --- Reading JPEG files back, independently of the code under test ---------

struct QuietErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void QuietErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<QuietErrorManager*>(cinfo->err)->jump, 1);
}
void QuietMessage(j_common_ptr) {}

struct JpegFacts {
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
  bool progressive = false, arithmetic = false, jfif = false;
  bool hasQuant[2] = {false, false};
  UINT16 quant[2][DCTSIZE2] = {};
};

// Plain data for the setjmp helpers below (nothing with a destructor there).
struct ReaderState {
  std::FILE* file;
  QuietErrorManager error;
  jpeg_decompress_struct decoder;
};

bool ReadFactsFrom(ReaderState* s, JpegFacts* facts) {
  s->decoder.err = jpeg_std_error(&s->error.pub);
  s->error.pub.error_exit = QuietErrorExit;
  s->error.pub.output_message = QuietMessage;
  if (setjmp(s->error.jump)) {
    jpeg_destroy_decompress(&s->decoder);
    return false;
  }
  jpeg_create_decompress(&s->decoder);
  jpeg_stdio_src(&s->decoder, s->file);
  jpeg_read_header(&s->decoder, TRUE);
  facts->width = static_cast<int>(s->decoder.image_width);
  facts->height = static_cast<int>(s->decoder.image_height);
  facts->components = s->decoder.num_components;
  facts->colourSpace = s->decoder.jpeg_color_space;
  facts->progressive = s->decoder.progressive_mode;
  facts->arithmetic = s->decoder.arith_code;
  facts->jfif = s->decoder.saw_JFIF_marker;
  for (int t = 0; t < 2; ++t) {
    if (!s->decoder.quant_tbl_ptrs[t]) continue;
    facts->hasQuant[t] = true;
    std::memcpy(facts->quant[t], s->decoder.quant_tbl_ptrs[t]->quantval, sizeof facts->quant[t]);
  }
  jpeg_destroy_decompress(&s->decoder);
  return true;
}

bool ReadFacts(const std::string& path, JpegFacts* facts) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  ReaderState s{};
  s.file = f;
  bool ok = ReadFactsFrom(&s, facts);
  std::fclose(f);
  return ok;
}

// Decodes a whole file to RGB rows.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  const unsigned char* At(int x, int y) const { return &pixels[3 * (static_cast<size_t>(y) * width + x)]; }
};

bool DecodeRgbFrom(ReaderState* s, RgbImage* image) {
  s->decoder.err = jpeg_std_error(&s->error.pub);
  s->error.pub.error_exit = QuietErrorExit;
  s->error.pub.output_message = QuietMessage;
  if (setjmp(s->error.jump)) {
    jpeg_destroy_decompress(&s->decoder);
    return false;
  }
  jpeg_create_decompress(&s->decoder);
  jpeg_stdio_src(&s->decoder, s->file);
  jpeg_read_header(&s->decoder, TRUE);
  s->decoder.out_color_space = JCS_RGB;
  jpeg_start_decompress(&s->decoder);
  image->width = static_cast<int>(s->decoder.output_width);
  image->height = static_cast<int>(s->decoder.output_height);
  image->pixels.resize(static_cast<size_t>(image->width) * image->height * 3);
  while (s->decoder.output_scanline < s->decoder.output_height) {
    JSAMPROW row = &image->pixels[static_cast<size_t>(s->decoder.output_scanline) * image->width * 3];
    jpeg_read_scanlines(&s->decoder, &row, 1);
  }
  jpeg_finish_decompress(&s->decoder);
  jpeg_destroy_decompress(&s->decoder);
  return true;
}

bool DecodeRgb(const std::string& path, RgbImage* image) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  ReaderState s{};
  s.file = f;
  bool ok = DecodeRgbFrom(&s, image);
  std::fclose(f);
  return ok;
}

// True when the whole file decodes without an error or a warning: every
// byte of the coded data is where the decoder expects it.
bool DecodesCleanly(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  ReaderState s{};
  s.file = f;
  RgbImage image;
  bool ok = DecodeRgbFrom(&s, &image) && s.error.pub.num_warnings == 0;
  std::fclose(f);
  return ok;
}

// A picture of flat 8 x 8 blocks of random colours, written straight
// through the library.  Decoded at 1/8 each block is one pixel, so the
// thumbnail is noise at full strength: the largest thumbnail a picture of
// that size can give (about 0.6 bits a pixel at quality 15).
void WriteBlockNoise(const std::string& path, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  jpeg_compress_struct encoder;
  jpeg_error_mgr error;
  encoder.err = jpeg_std_error(&error);
  jpeg_create_compress(&encoder);
  jpeg_stdio_dest(&encoder, f);
  encoder.image_width = static_cast<JDIMENSION>(width);
  encoder.image_height = static_cast<JDIMENSION>(height);
  encoder.input_components = 3;
  encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, 75, TRUE);
  jpeg_start_compress(&encoder, TRUE);
  std::vector<unsigned char> blocks(static_cast<size_t>(width + 7) / 8 * 3);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  unsigned seed = 1;
  for (int y = 0; y < height; ++y) {
    if (y % 8 == 0) {
      for (unsigned char& b : blocks) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 24);
      }
    }
    for (int x = 0; x < width; ++x)
      std::memcpy(&row[3 * static_cast<size_t>(x)], &blocks[3 * static_cast<size_t>(x / 8)], 3);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  std::fclose(f);
}

// The frame marker of a JPEG file (0xC0 for baseline), found by walking the
// marker segments from the start; 0 when there is none before the scan.
int FrameMarker(const std::string& bytes) {
  size_t pos = 2;
  while (pos + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) != 0xFF) return 0;
    int marker = static_cast<unsigned char>(bytes[pos + 1]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return marker;
    if (marker == 0xDA) return 0;
    size_t length = (static_cast<unsigned char>(bytes[pos + 2]) << 8) | static_cast<unsigned char>(bytes[pos + 3]);
    pos += 2 + length;
  }
  return 0;
}

// Offset of the first byte of a marker segment (at its 0xFF), or npos.
size_t FindMarker(const std::string& bytes, int marker) {
  size_t pos = 2;
  while (pos + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) != 0xFF) return std::string::npos;
    if (static_cast<unsigned char>(bytes[pos + 1]) == marker) return pos;
    size_t length = (static_cast<unsigned char>(bytes[pos + 2]) << 8) | static_cast<unsigned char>(bytes[pos + 3]);
    pos += 2 + length;
  }
  return std::string::npos;
}

// Checks that a file is what every thumbnail must be: a baseline JFIF JPEG
// of three components (YCbCr) at quality 15, of the given size.
void ExpectThumbnailFile(const std::string& path, int width, int height) {
  SCOPED_TRACE(path);
  JpegFacts facts;
  ASSERT_TRUE(ReadFacts(path, &facts));
  EXPECT_EQ(facts.width, width);
  EXPECT_EQ(facts.height, height);
  EXPECT_EQ(facts.components, 3);
  EXPECT_EQ(facts.colourSpace, JCS_YCbCr);
  EXPECT_TRUE(facts.jfif);
  EXPECT_FALSE(facts.progressive);
  EXPECT_FALSE(facts.arithmetic);
  EXPECT_EQ(FrameMarker(ReadFile(path)), 0xC0);

  // The tables the library makes for quality 15 with baseline forcing.
  jpeg_compress_struct reference;
  jpeg_error_mgr error;
  reference.err = jpeg_std_error(&error);
  jpeg_create_compress(&reference);
  reference.in_color_space = JCS_RGB;
  reference.input_components = 3;
  jpeg_set_defaults(&reference);
  jpeg_set_quality(&reference, 15, TRUE);
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(facts.hasQuant[t]);
    for (int i = 0; i < DCTSIZE2; ++i)
      EXPECT_EQ(facts.quant[t][i], reference.quant_tbl_ptrs[t]->quantval[i]) << "entry " << i;
  }
  jpeg_destroy_compress(&reference);
}

// --- Fixtures ------------------------------------------------------------------

PictureSpec Recipe(int width, int height, PictureColour colour = PictureColour::Rgb) {
  PictureSpec recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colour = colour;
  return recipe;
}

std::string PictureBytes(const PictureSpec& recipe) {
  std::vector<unsigned char> bytes;
  EXPECT_EQ(WritePictureToMemory(&bytes, recipe), 0);
  return std::string(bytes.begin(), bytes.end());
}

// Every entry of a directory, sorted, hidden ones included.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Names(std::initializer_list<const char*> list) {
  std::vector<std::string> names(list.begin(), list.end());
  std::sort(names.begin(), names.end());
  return names;
}

class ThumbnailTest : public MosaixTempDirTest {
 protected:
  static void Picture(const std::string& path, const PictureSpec& recipe) {
    ASSERT_EQ(WritePicture(path, recipe), 0) << path;
  }
};

// --- Scale rule ----------------------------------------------------------------

TEST(ThumbnailScaleTest, LargerSideDecides) {
  struct {
    int width, height, scale;
  } cases[] = {
      {128, 50, 1}, {129, 10, 2},  {256, 256, 2}, {257, 1, 4},     {512, 100, 4},
      {513, 1, 8},  {10, 600, 8},  {0, 0, 1},     {128, 128, 1},   {1, 129, 2},
      {100, 512, 4}, {65500, 65500, 8},  // the library's largest picture
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(ChooseScale(c.width, c.height), c.scale);
  }
}

// --- Sizes, with the second pass done as the walk does it ----------------------

TEST_F(ThumbnailTest, SizesWithSecondPass) {
  struct {
    int width, height;
    int firstWidth, firstHeight;  // after MakeThumbnail(picture, thumbnail)
    int finalWidth, finalHeight;  // after the second pass, when there is one
  } cases[] = {
      {100, 80, 100, 80, 100, 80},      // not reduced, no second pass
      {128, 50, 128, 50, 128, 50},
      {1024, 768, 128, 96, 128, 96},    // one pass
      {1025, 768, 129, 96, 65, 48},     // 1/8 rounds up; the second pass halves
      {2048, 1536, 256, 192, 128, 96},
      {1600, 1200, 200, 150, 100, 75},
      {9000, 6000, 1125, 750, 141, 94},  // still above 128; no third pass
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    fs::remove_all("thumbs");
    MakeDirs("thumbs");
    Picture("pic.jpg", Recipe(c.width, c.height));

    int width = -1, height = -1;
    ASSERT_EQ(MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
    EXPECT_EQ(width, c.firstWidth);
    EXPECT_EQ(height, c.firstHeight);
    ExpectThumbnailFile("thumbs/pic.jpg", c.firstWidth, c.firstHeight);

    bool second = ChooseScale(width, height) != 1;
    EXPECT_EQ(second, c.finalWidth != c.firstWidth);
    if (second) {
      ASSERT_EQ(MakeThumbnail("thumbs\\pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
      EXPECT_EQ(width, c.finalWidth);
      EXPECT_EQ(height, c.finalHeight);
    }
    ExpectThumbnailFile("thumbs/pic.jpg", c.finalWidth, c.finalHeight);

    // Both passes in memory give the same file, byte for byte.
    ThumbnailImage image;
    ASSERT_EQ(MakeThumbnailImage("pic.jpg", &image), 0);
    EXPECT_TRUE(image.sized);
    EXPECT_EQ(image.secondPass, second);
    EXPECT_EQ(image.width, c.finalWidth);
    EXPECT_EQ(image.height, c.finalHeight);
    std::string file = ReadFile("thumbs/pic.jpg");
    EXPECT_TRUE(image.jpeg == std::vector<unsigned char>(file.begin(), file.end()));

    int readWidth = 0, readHeight = 0;
    EXPECT_EQ(ReadJpegSize("pic.jpg", &readWidth, &readHeight), 0);
    EXPECT_EQ(readWidth, c.width);
    EXPECT_EQ(readHeight, c.height);

    // Nothing but the thumbnail in its directory, and nothing new in the
    // current one.
    EXPECT_EQ(Entries("thumbs"), Names({"pic.jpg"}));
    EXPECT_EQ(Entries("."), Names({"pic.jpg", "thumbs"}));
  }
}

// The second pass from memory writes what the second pass from the first
// thumbnail's file wrote, for every kind of picture: turned, CMYK, gray,
// progressive, arithmetic.
TEST_F(ThumbnailTest, SecondPassInMemoryMatchesTwoFilePasses) {
  struct {
    const char* name;
    PictureSpec recipe;
  } cases[] = {
      {"4:2:0", Recipe(1300, 900)},
      {"turned sideways", Recipe(1300, 900)},
      {"CMYK", Recipe(1100, 1500, PictureColour::Cmyk)},
      {"YCCK", Recipe(1100, 1500, PictureColour::Ycck)},
      {"gray", Recipe(3000, 700, PictureColour::Gray)},
      {"progressive", Recipe(2100, 1400)},
      {"progressive 4:4:4 arithmetic", Recipe(1400, 2100)},
      {"one pass only", Recipe(1000, 700)},
  };
  cases[1].recipe.exifOrientation = 6;
  cases[5].recipe.progressive = true;
  cases[6].recipe.progressive = true;
  cases[6].recipe.arithmetic = true;
  cases[6].recipe.lumaH = cases[6].recipe.lumaV = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("thumbs");
    MakeDirs("thumbs");
    Picture("pic.jpg", c.recipe);
    int width = 0, height = 0;
    ASSERT_EQ(MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
    if (ChooseScale(width, height) != 1) {
      ASSERT_EQ(MakeThumbnail("thumbs\\pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
    }
    std::string file = ReadFile("thumbs/pic.jpg");

    ThumbnailImage image;
    ASSERT_EQ(MakeThumbnailImage("pic.jpg", &image), 0);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_TRUE(image.jpeg == std::vector<unsigned char>(file.begin(), file.end()));
    ASSERT_EQ(WriteThumbnailImage("thumbs\\again.jpg", image), 0);
    EXPECT_EQ(ReadFile("thumbs/again.jpg"), file);
    EXPECT_EQ(Entries("thumbs"), Names({"again.jpg", "pic.jpg"}));
  }
}

// A thumbnail name near the file-system limit still gets a temporary file.
TEST_F(ThumbnailTest, LongThumbnailName) {
  std::string name(240, 'n');
  name += ".jpg";
  Picture("pic.jpg", Recipe(300, 200));
  MakeDirs("thumbs");
  int width = 0, height = 0;
  ASSERT_EQ(MakeThumbnail("pic.jpg", "thumbs\\" + name, &width, &height), 0);
  EXPECT_EQ(width, 75);
  EXPECT_EQ(height, 50);
  EXPECT_EQ(Entries("thumbs"), std::vector<std::string>{name});
}

// A thumbnail directory found with case ignored, as the platform seam does.
TEST_F(ThumbnailTest, ThumbnailDirectoryCaseIgnored) {
  Picture("pic.jpg", Recipe(200, 100));
  MakeDirs("Thumbs");
  int width = 0, height = 0;
  ASSERT_EQ(MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
  EXPECT_EQ(Entries("Thumbs"), Names({"pic.jpg"}));
  EXPECT_EQ(Entries("."), Names({"Thumbs", "pic.jpg"}));
}

// --- Colour kinds and codings ----------------------------------------------------

struct Mean {
  double r = 0, g = 0, b = 0;
};

// Mean colour outside the mark's corner.
Mean MeanOutsideMark(const RgbImage& image, int markSide) {
  Mean mean;
  long count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      if (x < markSide + 4 && y < markSide + 4) continue;
      const unsigned char* p = image.At(x, y);
      mean.r += p[0];
      mean.g += p[1];
      mean.b += p[2];
      ++count;
    }
  mean.r /= count;
  mean.g /= count;
  mean.b /= count;
  return mean;
}

// Mean colour well inside the mark.
Mean MeanInsideMark(const RgbImage& image, int markSide) {
  Mean mean;
  long count = 0;
  for (int y = 3; y < markSide - 3; ++y)
    for (int x = 3; x < markSide - 3; ++x) {
      const unsigned char* p = image.At(x, y);
      mean.r += p[0];
      mean.g += p[1];
      mean.b += p[2];
      ++count;
    }
  mean.r /= count;
  mean.g /= count;
  mean.b /= count;
  return mean;
}

TEST_F(ThumbnailTest, ColourKindsAndCodings) {
  // The same picture content in every kind: 640 x 480 gives an 80 x 60
  // thumbnail whose top-left 15 x 15 pixels are the generator's mark (pure
  // red, or black in gray).  The RGB thumbnail is the reference colour.
  auto recipe = [](PictureColour colour, bool progressive = false, bool arithmetic = false) {
    PictureSpec s = Recipe(640, 480, colour);
    s.mark = true;
    s.progressive = progressive;
    s.arithmetic = arithmetic;
    return s;
  };
  Picture("reference.jpg", recipe(PictureColour::Rgb));
  MakeDirs("thumbs");
  int width = 0, height = 0;
  ASSERT_EQ(MakeThumbnail("reference.jpg", "thumbs\\reference.jpg", &width, &height), 0);
  RgbImage reference;
  ASSERT_TRUE(DecodeRgb("thumbs/reference.jpg", &reference));
  const int markSide = 15;
  Mean referenceMean = MeanOutsideMark(reference, markSide);
  double referenceLuma = 0.299 * referenceMean.r + 0.587 * referenceMean.g + 0.114 * referenceMean.b;

  struct {
    const char* name;
    PictureSpec recipe;
    J_COLOR_SPACE pictureSpace;  // as the library reads the picture
  } cases[] = {
      {"rgb", recipe(PictureColour::Rgb), JCS_YCbCr},
      {"gray", recipe(PictureColour::Gray), JCS_GRAYSCALE},
      {"cmyk", recipe(PictureColour::Cmyk), JCS_CMYK},  // Adobe inverted
      {"ycck", recipe(PictureColour::Ycck), JCS_YCCK},
      {"progressive", recipe(PictureColour::Rgb, true), JCS_YCbCr},
      {"arithmetic", recipe(PictureColour::Rgb, false, true), JCS_YCbCr},
      {"progressive-gray", recipe(PictureColour::Gray, true), JCS_GRAYSCALE},
      {"progressive-cmyk", recipe(PictureColour::Cmyk, true), JCS_CMYK},
      {"arithmetic-ycck", recipe(PictureColour::Ycck, false, true), JCS_YCCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string picture = std::string(c.name) + ".jpg";
    Picture(picture, c.recipe);
    JpegFacts facts;
    ASSERT_TRUE(ReadFacts(picture, &facts));
    ASSERT_EQ(facts.colourSpace, c.pictureSpace);

    width = height = 0;
    ASSERT_EQ(MakeThumbnail(picture, "thumbs\\" + picture, &width, &height), 0);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
    ExpectThumbnailFile("thumbs/" + picture, 80, 60);

    RgbImage thumb;
    ASSERT_TRUE(DecodeRgb("thumbs/" + picture, &thumb));
    Mean inside = MeanInsideMark(thumb, markSide);
    Mean outside = MeanOutsideMark(thumb, markSide);
    if (c.recipe.colour == PictureColour::Gray) {
      EXPECT_LT(inside.r, 40);  // the mark is black
      EXPECT_NEAR(outside.r, outside.g, 2);
      EXPECT_NEAR(outside.g, outside.b, 2);
      EXPECT_NEAR(outside.g, referenceLuma, 6);
    } else {
      // Red stays red: a wrong inversion or channel order would not.
      EXPECT_GT(inside.r, 200);
      EXPECT_LT(inside.g, 60);
      EXPECT_LT(inside.b, 60);
      // The rest keeps the reference's colour and lightness.
      EXPECT_NEAR(outside.r, referenceMean.r, 6);
      EXPECT_NEAR(outside.g, referenceMean.g, 6);
      EXPECT_NEAR(outside.b, referenceMean.b, 6);
    }
  }
}

// --- EXIF orientation -------------------------------------------------------------

enum class Corner { kTopLeft, kTopRight, kBottomRight, kBottomLeft };

const char* CornerName(Corner corner) {
  static const char* const names[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
  return names[static_cast<int>(corner)];
}

// Mean colour of the `side` x `side` square set `inset` pixels in from a
// corner.
Mean CornerMean(const RgbImage& image, Corner corner, int inset, int side) {
  const bool right = corner == Corner::kTopRight || corner == Corner::kBottomRight;
  const bool bottom = corner == Corner::kBottomLeft || corner == Corner::kBottomRight;
  const int x0 = right ? image.width - inset - side : inset;
  const int y0 = bottom ? image.height - inset - side : inset;
  Mean mean;
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) {
      const unsigned char* p = image.At(x, y);
      mean.r += p[0];
      mean.g += p[1];
      mean.b += p[2];
    }
  mean.r /= side * side;
  mean.g /= side * side;
  mean.b /= side * side;
  return mean;
}

// Every orientation, in both byte orders, for a picture whose thumbnail is
// made in one pass and one that takes a second pass: the thumbnail stands as
// a viewer shows the picture.  The tag tells how the stored picture must be
// transformed to stand upright, so the generator's mark (the stored top-left
// corner) shows where that transform takes it.
TEST_F(ThumbnailTest, TurnedUpright) {
  struct {
    int orientation;
    bool sidesExchanged;
    Corner mark;
  } orientations[] = {
      {1, false, Corner::kTopLeft},      // as stored
      {2, false, Corner::kTopRight},     // mirrored left to right
      {3, false, Corner::kBottomRight},  // rotated 180 degrees
      {4, false, Corner::kBottomLeft},   // mirrored top to bottom
      {5, true, Corner::kTopLeft},       // transposed
      {6, true, Corner::kTopRight},      // rotated 90 degrees clockwise
      {7, true, Corner::kBottomRight},   // transverse
      {8, true, Corner::kBottomLeft},    // rotated 90 degrees counter-clockwise
  };
  struct {
    int width, height;
    bool secondPass;
    PictureColour colour;
  } sizes[] = {
      {512, 256, false, PictureColour::Rgb},   // 1/4: 128 x 64
      {2048, 1024, true, PictureColour::Rgb},  // 1/8: 256 x 128, then 128 x 64
      // CMYK rows are turned into RGB before they are held.
      {512, 256, false, PictureColour::Cmyk},
  };
  const Corner corners[] = {Corner::kTopLeft, Corner::kTopRight, Corner::kBottomRight,
                            Corner::kBottomLeft};
  MakeDirs("thumbs");
  for (const auto& size : sizes) {
    for (bool bigEndian : {false, true}) {
      for (const auto& o : orientations) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height
                                        << (size.colour == PictureColour::Cmyk ? " CMYK" : "")
                                        << (bigEndian ? " MM" : " II") << " orientation " << o.orientation);
        PictureSpec recipe = Recipe(size.width, size.height, size.colour);
        recipe.mark = true;
        recipe.exifOrientation = o.orientation;
        recipe.exifBigEndian = bigEndian;
        Picture("pic.jpg", recipe);

        // The header gives the stored size and the tag.
        int width = 0, height = 0, orientation = 0;
        ASSERT_EQ(ReadJpegSize("pic.jpg", &width, &height, &orientation), 0);
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        EXPECT_EQ(orientation, o.orientation);

        ASSERT_EQ(MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
        const bool second = ChooseScale(width, height) != 1;
        EXPECT_EQ(second, size.secondPass);
        if (second) {
          ASSERT_EQ(MakeThumbnail("thumbs\\pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
        }
        const int expectedWidth = o.sidesExchanged ? 64 : 128;
        const int expectedHeight = o.sidesExchanged ? 128 : 64;
        EXPECT_EQ(width, expectedWidth);
        EXPECT_EQ(height, expectedHeight);
        ExpectThumbnailFile("thumbs/pic.jpg", expectedWidth, expectedHeight);

        // The thumbnail holds no tag: it is upright as stored.
        orientation = 0;
        ASSERT_EQ(ReadJpegSize("thumbs\\pic.jpg", &width, &height, &orientation), 0);
        EXPECT_EQ(orientation, 1);

        // The mark (16 pixels) in its corner and in no other.
        RgbImage thumb;
        ASSERT_TRUE(DecodeRgb("thumbs/pic.jpg", &thumb));
        for (Corner corner : corners) {
          SCOPED_TRACE(CornerName(corner));
          Mean mean = CornerMean(thumb, corner, 3, 10);
          if (corner == o.mark) {
            EXPECT_GT(mean.r, 180);
            EXPECT_LT(mean.g, 80);
            EXPECT_LT(mean.b, 80);
          } else {
            EXPECT_FALSE(mean.r > mean.g + 60 && mean.r > mean.b + 60)
                << mean.r << " " << mean.g << " " << mean.b;
          }
        }
      }
    }
  }
}

// The segment (marker, length field, payload) that begins at `segment`.
std::string SegmentAt(const std::string& bytes, size_t segment) {
  size_t length = (static_cast<unsigned char>(bytes[segment + 2]) << 8) |
                  static_cast<unsigned char>(bytes[segment + 3]);
  return bytes.substr(segment, 2 + length);
}

// A tag that cannot be trusted leaves the picture as stored: the thumbnail is
// byte for byte that of the same picture without any EXIF block.  A good tag
// is found in either byte order and after other APP1 blocks, and only the
// first EXIF block counts.
TEST_F(ThumbnailTest, UntrustedExifLeavesPictureAsStored) {
  // Orientation 0: no EXIF block at all.
  auto tagged = [](int orientation, bool bigEndian = false) {
    PictureSpec recipe = Recipe(512, 256);
    recipe.mark = true;
    recipe.exifOrientation = orientation;
    recipe.exifBigEndian = bigEndian;
    return PictureBytes(recipe);
  };
  // The generator's block: "Exif\0\0", the TIFF header, IFD0 with one entry
  // and the next-IFD link, 32 bytes in all.
  const std::string good = tagged(6);
  const size_t app1 = FindMarker(good, 0xE1);
  ASSERT_NE(app1, std::string::npos);
  ASSERT_EQ(SegmentAt(good, app1).size(), 4u + 32u);
  const size_t payload = app1 + 4;

  // Little-endian offsets in the payload: byte order 6, magic 8, IFD0
  // offset 10, entry count 14, tag 16, type 18, count 20, value 24.
  auto patched = [&](size_t offset, std::string_view with) {
    std::string bytes = good;
    bytes.replace(payload + offset, with.size(), with);
    return bytes;
  };
  // The block cut to `length` bytes, its length field set to match.
  auto cut = [&](size_t length) {
    std::string bytes = good.substr(0, app1 + 2);
    bytes += static_cast<char>((length + 2) >> 8);
    bytes += static_cast<char>((length + 2) & 0xFF);
    return bytes + good.substr(payload, length) + good.substr(payload + 32);
  };
  // Another segment placed in front of the EXIF block.
  auto before = [&](const std::string& segment) {
    return good.substr(0, app1) + segment + good.substr(app1);
  };
  const std::string xmpBody = std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42);
  const std::string xmp = std::string("\xFF\xE1\x00", 3) + static_cast<char>(xmpBody.size() + 2) + xmpBody;
  const std::string threeBytes = tagged(3);
  const std::string exifThree = SegmentAt(threeBytes, FindMarker(threeBytes, 0xE1));

  // Reference thumbnails: as stored (from the picture without any EXIF
  // block), rotated 180 degrees, and rotated 90 degrees clockwise.
  MakeDirs("thumbs");
  std::map<int, std::string> reference;
  for (int orientation : {0, 3, 6}) {
    WriteFile("pic.jpg", tagged(orientation));
    int width = 0, height = 0;
    ASSERT_EQ(MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
    reference[orientation == 0 ? 1 : orientation] = ReadFile("thumbs/pic.jpg");
  }
  ASSERT_NE(reference[1], reference[6]);
  ASSERT_NE(reference[1], reference[3]);

  struct {
    const char* name;
    std::string bytes;
    int shown;  // the orientation the thumbnail follows; 1 = as stored
  } cases[] = {
      {"good", good, 6},
      {"good, big-endian", tagged(6, true), 6},
      {"value 1", tagged(1), 1},
      {"value 1, big-endian", tagged(1, true), 1},
      {"value 9", tagged(9), 1},
      {"value 9, big-endian", tagged(9, true), 1},
      {"value 0xFFFF", tagged(0xFFFF), 1},
      {"value 0xFFFF, big-endian", tagged(0xFFFF, true), 1},
      {"value 0", patched(24, std::string_view("\0\0", 2)), 1},
      {"no Exif identifier", patched(0, "Exix"), 1},
      {"byte order XX", patched(6, "XX"), 1},
      {"magic 43", patched(8, "\x2B"), 1},
      {"IFD0 in the header", patched(10, "\x02"), 1},
      {"IFD0 past the end", patched(10, "\xFF\xFF\xFF\x7F"), 1},
      {"entry count 0xFFFF", patched(14, "\xFF\xFF"), 1},
      {"type LONG", patched(18, "\x04"), 1},
      {"count 2", patched(20, "\x02"), 1},
      {"cut to nothing", cut(0), 1},
      {"cut to the identifier", cut(6), 1},
      {"cut in the TIFF header", cut(13), 1},
      {"cut after the entry count", cut(16), 1},
      {"cut one byte into the value", cut(27), 1},
      // The link to the next IFD is not needed.
      {"cut after the entry", cut(28), 6},
      {"XMP block first", before(xmp), 6},
      {"an earlier EXIF block decides", before(exifThree), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("pic.jpg", c.bytes);
    int width = 0, height = 0, orientation = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(ReadJpegSize("pic.jpg", &width, &height, &orientation), 0);
    EXPECT_EQ(orientation, c.shown);
    ASSERT_EQ(MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const bool exchanged = c.shown >= 5;
    EXPECT_EQ(width, exchanged ? 64 : 128);
    EXPECT_EQ(height, exchanged ? 128 : 64);
    // Compared whole (a mismatch is not printed: the bytes are binary).
    EXPECT_TRUE(ReadFile("thumbs/pic.jpg") == reference[c.shown]);
  }
}

// --- Bad pictures ---------------------------------------------------------------

// The generator's 64 x 64 picture with the frame header claiming
// 65000 x 65000 pixels, cut a little way into its scan: about 1 KB, or with
// `padded` about 1 MB, long enough for that claim (4096 pixels a byte), by
// comment segments before the frame header.
std::string ForgedHuge(bool progressive, int exifOrientation = 0, bool padded = false) {
  PictureSpec recipe = Recipe(64, 64);
  recipe.progressive = progressive;
  recipe.exifOrientation = exifOrientation;
  std::string bytes = PictureBytes(recipe);
  size_t sof = FindMarker(bytes, progressive ? 0xC2 : 0xC0);
  size_t sos = FindMarker(bytes, 0xDA);
  if (sof == std::string::npos || sos == std::string::npos) return std::string();
  // Segment: FF Cx, length(2), precision(1), height(2), width(2).
  bytes[sof + 5] = static_cast<char>(65000 >> 8);
  bytes[sof + 6] = static_cast<char>(65000 & 0xFF);
  bytes[sof + 7] = static_cast<char>(65000 >> 8);
  bytes[sof + 8] = static_cast<char>(65000 & 0xFF);
  bytes.resize(sos + 200);
  if (padded) {
    const std::string comment = "\xFF\xFE\xFF\xFF" + std::string(65533, 'c');
    for (int i = 0; i < 16; ++i) bytes.insert(sof, comment);
  }
  return bytes;
}

std::string Truncated() {
  std::string bytes = PictureBytes(Recipe(640, 480));
  return bytes.substr(0, bytes.size() / 2);
}

// Scan data overwritten in the middle with bytes that are no marker.
std::string CorruptScan(int restartInterval) {
  PictureSpec recipe = Recipe(640, 480);
  recipe.restartInterval = restartInterval;
  std::string bytes = PictureBytes(recipe);
  size_t middle = bytes.size() / 2;
  for (size_t i = 0; i < 256; ++i) bytes[middle + i] = static_cast<char>((i * 37 + 11) % 255);
  return bytes;
}

// A second frame header where the scan data should go on: the library
// reports it only when it finishes the picture, after every row was written.
std::string TwoFrames() {
  std::string bytes = PictureBytes(Recipe(640, 480));
  size_t sof = FindMarker(bytes, 0xC0);
  if (sof == std::string::npos) return std::string();
  size_t length = (static_cast<unsigned char>(bytes[sof + 2]) << 8) | static_cast<unsigned char>(bytes[sof + 3]);
  std::string frame = bytes.substr(sof, 2 + length);
  size_t middle = bytes.size() / 2;
  return bytes.substr(0, middle) + frame + bytes.substr(middle);
}

// A progressive scan with a spectral selection the standard forbids.
std::string BadProgression() {
  PictureSpec recipe = Recipe(640, 480);
  recipe.progressive = true;
  std::string bytes = PictureBytes(recipe);
  // The second scan header: after the first SOS, find the next FF DA.
  size_t first = FindMarker(bytes, 0xDA);
  size_t second = bytes.find("\xFF\xDA", first + 2);
  if (second == std::string::npos) return std::string();
  size_t length = (static_cast<unsigned char>(bytes[second + 2]) << 8) | static_cast<unsigned char>(bytes[second + 3]);
  // Ss and Se are the third- and second-to-last bytes of the segment.
  bytes[second + 2 + length - 3] = 40;
  bytes[second + 2 + length - 2] = 20;
  return bytes;
}

// A progressive gray picture with `extra` more scans of the DC coefficients,
// each without data, before its end.
std::string ManyScans(int extra) {
  PictureSpec recipe = Recipe(64, 64);
  recipe.progressive = true;
  recipe.colour = PictureColour::Gray;
  std::string bytes = PictureBytes(recipe);
  size_t sof = FindMarker(bytes, 0xC2);
  if (sof == std::string::npos || bytes.size() < 2) return std::string();
  // Segment: FF DA, length 8, one component (the frame's first), tables 0,
  // spectral selection 0..0, no successive approximation.
  const char scan[] = {'\xFF', '\xDA', 0, 8, 1, bytes[sof + 10], 0, 0, 0, 0};
  std::string scans;
  for (int i = 0; i < extra; ++i) scans.append(scan, sizeof scan);
  return bytes.insert(bytes.size() - 2, scans);
}

std::string SourceDir() {
  // The source folder, set by CMake: __FILE__ may be relative under a
  // compiler cache, and the tests run in temporary folders.
  return IMAGING_SOURCE_DIR;
}

TEST_F(ThumbnailTest, BadPictures) {
  struct {
    const char* name;
    std::string bytes;
    int makeResult;         // MakeThumbnail
    int sizeResult;         // ReadJpegSize
    int width, height;      // from MakeThumbnail; -7 = left as it was
    const char* message;    // the library's message on standard error, or none
  } cases[] = {
      {"empty", "", 1, 3, -7, -7, "Empty input file"},
      {"text", "Just some words, no picture.\n", 1, 3, -7, -7, "Not a JPEG file"},
      {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 1, 3, -7, -7, "Not a JPEG file"},
      // Cut short: filler rows, one warning, a thumbnail of the usual size.
      {"truncated", Truncated(), 0, 0, 80, 60, "Premature end of JPEG file"},
      // Garbage that still decodes: nothing for the library to notice.
      {"corrupt scan", CorruptScan(0), 0, 0, 80, 60, nullptr},
      // With restart markers the damage is found and decoding resumes at
      // the next marker.
      {"corrupt scan with restarts", CorruptScan(4), 0, 0, 80, 60, "Corrupt JPEG data"},
      // Fails only at the end: the size was already given out.
      {"two frames", TwoFrames(), 1, 0, 80, 60, "two SOF markers"},
      {"bad progression", BadProgression(), 1, 0, -7, -7, "Invalid progressive parameters"},
      // A picture claiming far more pixels than its bytes can hold: the
      // decoder would make up all but a sliver of it, for as long as a real
      // picture of that size takes.  Refused from its header.
      {"huge baseline", ForgedHuge(false), 1, 0, -7, -7,
       "Picture file too short for the 65000 x 65000 pixels it claims"},
      {"huge progressive", ForgedHuge(true), 1, 0, -7, -7, "Picture file too short"},
      {"huge, 12 bytes of scan data", ReadFile(SourceDir() + "/testdata/claims_51472x65475.jpg"),
       1, 0, -7, -7, "Picture file too short for the 51472 x 65475 pixels it claims"},
      // Long enough for its claim, a baseline picture needs a few rows only:
      // decoded at 1/8 from the library's filler data.
      {"huge baseline, padded", ForgedHuge(false, 0, true), 0, 0, 8125, 8125,
       "Premature end of JPEG file"},
      // The same picture tagged as stored sideways would have to be held
      // whole at 1/8 (8125 x 8125 x 3 bytes) to be turned: refused.
      {"huge baseline, padded, turned", ForgedHuge(false, 6, true), 1, 0, -7, -7,
       "Insufficient memory"},
      // A progressive one would need its whole coefficient buffer (about
      // 12 GB): refused by the memory cap.
      {"huge progressive, padded", ForgedHuge(true, 0, true), 1, 0, -7, -7,
       "Backing store not supported"},
      // Every scan goes over the whole picture: a few bytes each, and the
      // decoder works as long as for that many pictures.
      {"too many scans", ManyScans(600), 1, 0, -7, -7, "Picture has more than 500 scans"},
      // 12-bit samples, which the 8-bit library rejects in the header
      // (ljt-monkey12.jpg from libjpeg-turbo's test images; see testdata/).
      {"12-bit", ReadFile(SourceDir() + "/testdata/ljt-monkey12.jpg"), 1, 3, -7, -7,
       "Unsupported JPEG data precision 12"},
  };

  // An earlier thumbnail that every failure must leave as it was.
  Picture("good.jpg", Recipe(320, 240));
  MakeDirs("thumbs");
  int width = 0, height = 0;
  ASSERT_EQ(MakeThumbnail("good.jpg", "thumbs\\good.jpg", &width, &height), 0);
  const std::string earlier = ReadFile("thumbs/good.jpg");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.name == std::string("empty") || !c.bytes.empty());
    WriteFile("pic.jpg", c.bytes);
    WriteFile("thumbs/pic.jpg", earlier);

    width = height = -7;
    testing::internal::CaptureStderr();
    int result = MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.makeResult);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    if (c.message) {
      EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
    if (result == 0) {
      ExpectThumbnailFile("thumbs/pic.jpg", c.width, c.height);
    } else {
      EXPECT_EQ(ReadFile("thumbs/pic.jpg"), earlier);
    }
    EXPECT_EQ(Entries("thumbs"), Names({"good.jpg", "pic.jpg"}));
    EXPECT_FALSE(FileExists("log.txt"));  // library messages stay on stderr

    width = height = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadJpegSize("pic.jpg", &width, &height), c.sizeResult);
    errors = testing::internal::GetCapturedStderr();
    if (c.sizeResult == 0) {
      EXPECT_GT(width, 0);
      EXPECT_GT(height, 0);
    } else {
      EXPECT_EQ(width, -7);
      EXPECT_EQ(height, -7);
      EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
  }
}

// --- Files that cannot be opened ----------------------------------------------

TEST_F(ThumbnailTest, MissingPicture) {
  MakeDirs("thumbs");
  WriteFile("thumbs/pic.jpg", "earlier");
  int width = -7, height = -7;
  EXPECT_EQ(MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height), 1);
  EXPECT_EQ(ReadJpegSize("pic.jpg", &width, &height), 2);
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_EQ(ReadFile("thumbs/pic.jpg"), "earlier");
  EXPECT_EQ(Entries("thumbs"), Names({"pic.jpg"}));

  // Each message is followed by an empty line in the log.
  std::string log = ReadFile("log.txt");
  const std::string line = " MOSAIX: can't open pic.jpg for reading\r\n\r\n";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + line.size()), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

TEST_F(ThumbnailTest, MissingArguments) {
  Picture("pic.jpg", Recipe(64, 64));
  int width = -7, height = -7;
  EXPECT_EQ(MakeThumbnail("", "thumb.jpg", &width, &height), 1);
  EXPECT_EQ(MakeThumbnail("pic.jpg", "", &width, &height), 1);
  EXPECT_EQ(MakeThumbnail("pic.jpg", "thumb.jpg", nullptr, &height), 1);
  EXPECT_EQ(MakeThumbnail("pic.jpg", "thumb.jpg", &width, nullptr), 1);
  EXPECT_EQ(ReadJpegSize("", &width, &height), 1);
  EXPECT_EQ(ReadJpegSize("pic.jpg", nullptr, &height), 1);
  EXPECT_EQ(ReadJpegSize("pic.jpg", &width, nullptr), 1);
  EXPECT_EQ(width, -7);
  EXPECT_EQ(height, -7);
  EXPECT_EQ(Entries("."), Names({"pic.jpg"}));
}

// True when this process may write into a directory whatever its mode says
// (running as root, say); the read-only case cannot be made then.
bool WritesIgnoreModes(const std::string& dir) {
  std::string probe = dir + "/probe";
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) return false;
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

TEST_F(ThumbnailTest, ThumbnailCannotBeWritten) {
  Picture("pic.jpg", Recipe(320, 240));
  WriteFile("plain", "a file, not a directory");
  MakeDirs("readonly");
  WriteFile("readonly/pic.jpg", "earlier");
  ::chmod("readonly", 0555);
  MakeDirs("isdir/pic.jpg");  // the thumbnail's name is taken by a directory
  const bool readOnlyHolds = !WritesIgnoreModes("readonly");

  struct {
    const char* thumbnail;
    const char* dir;        // the thumbnail's directory, to check for leftovers
    std::vector<std::string> entries;
    bool skip;
  } cases[] = {
      {"missing\\pic.jpg", nullptr, {}, false},
      {"plain\\pic.jpg", nullptr, {}, false},
      {"readonly\\pic.jpg", "readonly", {"pic.jpg"}, !readOnlyHolds},
      {"isdir\\pic.jpg", "isdir", {"pic.jpg"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thumbnail);
    if (c.skip) {
      std::printf("read-only directory not checked: this process writes into it anyway\n");
      continue;
    }
    std::remove("log.txt");
    int width = -7, height = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MakeThumbnail("pic.jpg", c.thumbnail, &width, &height), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -7);
    std::string log = ReadFile("log.txt");
    std::string expected = std::string(" MOSAIX: can't open ") + c.thumbnail + " for write \r\n\r\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    if (c.dir) {
      EXPECT_EQ(Entries(c.dir), c.entries);
    }
  }
  if (readOnlyHolds) {
    EXPECT_EQ(ReadFile("readonly/pic.jpg"), "earlier");
  }
  EXPECT_FALSE(FileExists("missing"));
  EXPECT_EQ(Entries("."), Names({"isdir", "log.txt", "pic.jpg", "plain", "readonly"}));
}

// A write that fails (here beyond the file-size limit, as on a full disk) is
// reported like any thumbnail that cannot be written: the earlier thumbnail
// stays, no temporary file is left, and the run goes on.  (The thumbnail is
// encoded into memory, so the encoder itself never meets the full disk.)
TEST_F(ThumbnailTest, FullDiskIsAWriteFailure) {
  Picture("pic.jpg", Recipe(1024, 768));
  MakeDirs("thumbs");
  WriteFile("thumbs/pic.jpg", "earlier");
  auto writeBeyondLimit = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {200, 200};  // room for the log line, not for a thumbnail
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int width = 7, height = 9;
    int result = MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", &width, &height);
    std::_Exit(result == 1 && width == 7 && height == 9 ? 0 : 2);
  };
  EXPECT_EXIT(writeBeyondLimit(), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile("thumbs/pic.jpg"), "earlier");
  EXPECT_EQ(Entries("thumbs"), Names({"pic.jpg"}));
  EXPECT_NE(ReadFile("log.txt").find("can't open thumbs\\pic.jpg for write \r\n"), std::string::npos);
}

// --- Errors inside the encoder ------------------------------------------------

// The encoder running out of memory for the thumbnail (its output buffer
// cannot grow) is reported like a broken picture, on the walk's thread or a
// worker's: the library's message on standard error, result 1, the earlier
// thumbnail left as it was, nothing else written, and the pass's share of
// the decoder budget handed back.  Nothing ends the process.  A thumbnail
// larger than the first output buffer (64 KiB) is whole after the buffer
// grew, and a failure after growing frees what was grown (which the
// sanitizer build checks).
TEST_F(ThumbnailTest, EncoderErrorsAreRecovered) {
  struct {
    const char* name;
    PictureSpec recipe;
    uint64_t outputLimit;  // 0: none
    bool onWorker;         // made on a thread of its own
    int result;
    int width, height;     // of the thumbnail; given out once decoding started
    bool blockNoise = false;  // the picture is WriteBlockNoise's of the recipe's size
  } cases[] = {
      // The file's header and tables alone take more than 256 bytes.
      {"no room for the header", Recipe(2048, 1536), 256, false, 1, 256, 192},
      {"no room for the rows", Recipe(2048, 1536), 1024, false, 1, 256, 192},
      // The scaled picture is held whole while it is turned.
      {"turned sideways", Recipe(1300, 900), 1024, false, 1, 113, 163},
      {"CMYK", Recipe(1100, 1500, PictureColour::Cmyk), 1024, false, 1, 138, 188},
      // Read through the scan filter, with the file held whole.
      {"progressive", Recipe(2100, 1400), 1024, false, 1, 263, 175},
      {"progressive, on a worker", Recipe(2100, 1400), 1024, true, 1, 263, 175},
      {"room enough", Recipe(2048, 1536), 1024 * 1024, true, 0, 256, 192},
      // About 80 KB of thumbnail: the buffer grows once.
      {"grown", Recipe(8192, 4096), 0, false, 0, 1024, 512, true},
      // About 160 KB: grown from 64 KiB to 128 KiB, then no room.
      {"grown, then no room", Recipe(8192, 8192), 128 * 1024, false, 1, 1024, 1024, true},
  };
  cases[2].recipe.exifOrientation = 6;
  cases[4].recipe.progressive = true;
  cases[5].recipe.progressive = true;

  MakeDirs("thumbs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.blockNoise) {
      WriteBlockNoise("pic.jpg", c.recipe.width, c.recipe.height);
    } else {
      Picture("pic.jpg", c.recipe);
    }
    WriteFile("thumbs/pic.jpg", "earlier");
    int width = -7, height = -7, result = -7;
    testing::internal::CaptureStderr();
    auto make = [&] {
      result = MakeThumbnail("pic.jpg", "thumbs\\pic.jpg", c.outputLimit, &width, &height);
    };
    if (c.onWorker) {
      std::thread worker(make);
      worker.join();
    } else {
      make();
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    if (c.result == 0) {
      EXPECT_EQ(errors, "");
      ExpectThumbnailFile("thumbs/pic.jpg", c.width, c.height);
      EXPECT_TRUE(DecodesCleanly("thumbs/pic.jpg"));
    } else {
      EXPECT_NE(errors.find("Insufficient memory"), std::string::npos) << errors;
      EXPECT_EQ(ReadFile("thumbs/pic.jpg"), "earlier");
    }
    EXPECT_EQ(Entries("thumbs"), Names({"pic.jpg"}));
    EXPECT_FALSE(FileExists("log.txt"));  // library messages stay on stderr
    EXPECT_EQ(GetDecoderBudgetFigures(SharedDecoderBudget()).inUse, 0u);
  }
}

// --- The decoder budget shared by the passes ------------------------------------

// Sets the shared decoder budget's limit for one scope.
struct BudgetLimitScope {
  explicit BudgetLimitScope(uint64_t limit)
      : previous(SetDecoderBudgetLimit(SharedDecoderBudget(), limit)) {}
  ~BudgetLimitScope() { SetDecoderBudgetLimit(SharedDecoderBudget(), previous); }
  uint64_t previous;
};

// The budget only decides when a pass runs: several threads making the same
// thumbnails under a budget that lets one decoder run at a time, or a few,
// make every thumbnail byte for byte as one thread does, and the decoders
// never hold more than the budget together.  A pass whose share does not
// fit waits until the budget is handed back.
TEST_F(ThumbnailTest, BudgetLeavesThumbnailsAsTheyAre) {
  std::vector<PictureSpec> recipes = {
      Recipe(2100, 1400),                          // progressive, scan filter
      Recipe(1400, 2100),                          // progressive 4:4:4
      Recipe(2048, 1536),                          // baseline
      Recipe(1300, 900),                           // progressive, turned
      Recipe(1100, 1500, PictureColour::Cmyk),
      Recipe(3000, 700, PictureColour::Gray),
  };
  recipes[0].progressive = true;
  recipes[1].progressive = true;
  recipes[1].lumaH = recipes[1].lumaV = 1;
  recipes[3].progressive = true;
  recipes[3].exifOrientation = 8;
  const size_t count = recipes.size();
  std::vector<std::string> names;
  std::vector<ThumbnailImage> reference(count);
  for (size_t i = 0; i < count; ++i) {
    names.push_back("pic" + std::to_string(i) + ".jpg");
    Picture(names[i], recipes[i]);
    ASSERT_EQ(MakeThumbnailImage(names[i], &reference[i]), 0) << names[i];
  }

  const uint64_t machine = GetDecoderBudgetFigures(SharedDecoderBudget()).limit;
  struct {
    const char* name;
    uint64_t limit;
  } limits[] = {
      {"one decoder at a time", 1},
      {"a few at a time", 4 * 1024 * 1024},
      {"the machine's budget", machine},
  };
  constexpr int kThreads = 4;
  for (const auto& l : limits) {
    SCOPED_TRACE(l.name);
    BudgetLimitScope budget(l.limit);
    std::vector<std::vector<ThumbnailImage>> made(kThreads, std::vector<ThumbnailImage>(count));
    std::vector<std::vector<int>> results(kThreads, std::vector<int>(count, -7));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread starts at another picture.
        for (size_t k = 0; k < count; ++k) {
          const size_t i = (k + static_cast<size_t>(t)) % count;
          results[t][i] = MakeThumbnailImage(names[i], &made[t][i]);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "thread " << t << ", " << names[i]);
        EXPECT_EQ(results[t][i], 0);
        EXPECT_EQ(made[t][i].width, reference[i].width);
        EXPECT_EQ(made[t][i].height, reference[i].height);
        EXPECT_TRUE(made[t][i].jpeg == reference[i].jpeg);
      }
    }
    const DecoderBudgetFigures figures = GetDecoderBudgetFigures(SharedDecoderBudget());
    EXPECT_LE(figures.mostInUse, l.limit);
    EXPECT_EQ(figures.inUse, 0u);
  }

  // While the whole budget is held elsewhere, a pass waits for it, then
  // makes the same thumbnail.
  const uint64_t held = ReserveDecoderMemory(SharedDecoderBudget(), machine);
  std::atomic<bool> done{false};
  ThumbnailImage late;
  int lateResult = -7;
  std::thread waiting([&] {
    lateResult = MakeThumbnailImage(names[0], &late);
    done = true;
  });
  WaitForDecoderBudgetWaiters(SharedDecoderBudget(), 1);
  EXPECT_FALSE(done.load());
  ReleaseDecoderMemory(SharedDecoderBudget(), held);
  waiting.join();
  EXPECT_EQ(lateResult, 0);
  EXPECT_TRUE(late.jpeg == reference[0].jpeg);
  EXPECT_EQ(GetDecoderBudgetFigures(SharedDecoderBudget()).inUse, 0u);
}

// --- Freshness -------------------------------------------------------------------

// A local time on an even second, so that +1 s stays in the same DOS step.

// --- Where messages go -----------------------------------------------------------

// A message as "log: <text>" or "library: <text>", so that lists of them
// compare and print whole.
std::vector<std::string> EntryTexts(const std::vector<CapturedLog::Entry>& entries) {
  std::vector<std::string> texts;
  for (const CapturedLog::Entry& entry : entries)
    texts.push_back((entry.standardError ? "library: " : "log: ") + entry.text);
  return texts;
}

// Collects the message of every line logged while it lives (the text after
// the time stamp and tag, without the line's own end).
struct LoggedLines {
  LoggedLines() {
    SetLogLineHook([this](const std::string& line) {
      const std::string tag = " MOSAIX: ";
      const size_t at = line.find(tag);
      const size_t from = at == std::string::npos ? 0 : at + tag.size();
      messages.push_back(line.substr(from, line.size() - from - 1));
    });
  }
  ~LoggedLines() { SetLogLineHook(nullptr); }
  std::vector<std::string> messages;
};

// Every function that reports, given a sink, puts exactly its messages in it,
// in order, and writes nothing: no line is logged (console, hook, log.txt)
// and nothing reaches standard error.  Given none, the same messages are
// reported at once: its own as lines of the log, the library's on standard
// error.
TEST_F(ThumbnailTest, MessagesGoToTheSinkWhenGiven) {
  Picture("pic.jpg", Recipe(320, 240));
  WriteFile("cut.jpg", Truncated());
  WriteFile("text.jpg", "Just some words, no picture.\n");
  WriteFile("plain", "a file, not a directory");
  MakeDirs("thumbs");
  ThumbnailImage made;
  ASSERT_EQ(MakeThumbnailImage("pic.jpg", &made), 0);

  auto makeImage = [](const char* picture, uint64_t outputLimit = 0) {
    return [picture, outputLimit](CapturedLog* messages) {
      ThumbnailImage image;
      ThumbnailOptions options;
      options.outputLimit = outputLimit;
      return MakeThumbnailImage(picture, &image, options, messages);
    };
  };
  auto write = [&made](const char* thumbnail) {
    return [&made, thumbnail](CapturedLog* messages) {
      return WriteThumbnailImage(thumbnail, made, nullptr, nullptr, messages);
    };
  };
  auto readSize = [](const char* path) {
    return [path](CapturedLog* messages) {
      int width = 0, height = 0;
      return ReadJpegSize(path, &width, &height, nullptr, messages);
    };
  };
  auto makeFile = [](const char* picture, const char* thumbnail) {
    return [picture, thumbnail](CapturedLog* messages) {
      int width = 0, height = 0;
      return MakeThumbnail(picture, thumbnail, &width, &height, messages);
    };
  };
  const std::string notJpeg = "Not a JPEG file: starts with 0x4a 0x75";  // "Ju"

  struct {
    const char* name;
    std::function<int(CapturedLog*)> call;
    int result;
    std::vector<CapturedLog::Entry> messages;
  } cases[] = {
      {"MakeThumbnailImage, missing picture", makeImage("missing.jpg"), 1,
       {{false, "can't open missing.jpg for reading\n"}}},
      {"MakeThumbnailImage, not a JPEG", makeImage("text.jpg"), 1, {{true, notJpeg}}},
      // Recovered from: a thumbnail and the library's warning.
      {"MakeThumbnailImage, cut short", makeImage("cut.jpg"), 0,
       {{true, "Premature end of JPEG file"}}},
      {"MakeThumbnailImage, no room for the thumbnail", makeImage("pic.jpg", 256), 1,
       {{true, "Insufficient memory (case 11)"}}},
      {"MakeThumbnailImage, good picture", makeImage("pic.jpg"), 0, {}},
      {"WriteThumbnailImage, cannot be written", write("plain\\pic.jpg"), 1,
       {{false, "can't open plain\\pic.jpg for write \n"}}},
      {"WriteThumbnailImage, written", write("thumbs\\pic.jpg"), 0, {}},
      {"ReadJpegSize, missing file", readSize("missing.jpg"), 2,
       {{false, "can't open missing.jpg for reading\n"}}},
      {"ReadJpegSize, not a JPEG", readSize("text.jpg"), 3, {{true, notJpeg}}},
      {"ReadJpegSize, good picture", readSize("pic.jpg"), 0, {}},
      {"MakeThumbnail, missing picture", makeFile("missing.jpg", "thumbs\\pic.jpg"), 1,
       {{false, "can't open missing.jpg for reading\n"}}},
      // The library's warning and then the failed write, in that order.
      {"MakeThumbnail, cut short, cannot be written", makeFile("cut.jpg", "plain\\pic.jpg"), 1,
       {{true, "Premature end of JPEG file"}, {false, "can't open plain\\pic.jpg for write \n"}}},
      {"MakeThumbnail, good picture", makeFile("pic.jpg", "thumbs\\pic.jpg"), 0, {}},
  };

  LoggedLines logged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);

    std::remove("log.txt");
    logged.messages.clear();
    CapturedLog sink;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(&sink), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(EntryTexts(sink.entries), EntryTexts(c.messages));
    EXPECT_EQ(logged.messages, std::vector<std::string>());
    EXPECT_FALSE(FileExists("log.txt"));

    std::vector<std::string> lines;
    std::string standardError;
    for (const CapturedLog::Entry& entry : c.messages) {
      if (entry.standardError)
        standardError += entry.text + "\n";
      else
        lines.push_back(entry.text);
    }
    std::remove("log.txt");
    logged.messages.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(nullptr), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), standardError);
    EXPECT_EQ(logged.messages, lines);
    EXPECT_EQ(FileExists("log.txt"), !lines.empty());
  }
}

}  // namespace
