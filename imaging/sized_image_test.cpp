// Tests of the sized images: the Lanczos-3 resampler, the colour profiles,
// and the box thumbnails and previews of the thumbnail maker, with the size
// rules they rest on (FitInBox, DesignedThumbnailSize) and the marks they
// carry (ReadJpegMark).
#include "imaging/colour_profile.h"
#include "imaging/resample.h"
#include "imaging/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

#include "imaging/decoder_budget.h"
#include "imaging/picture_formats.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/format_gen.h"
#include "tools/picture_gen.h"

namespace {

using Bytes = std::vector<unsigned char>;

// --- Pictures in memory -----------------------------------------------------------

// Packed RGB8 pixels.
struct RgbImage {
  int width = 0, height = 0;
  Bytes pixels;
  const unsigned char* At(int x, int y) const {
    return &pixels[3 * (static_cast<size_t>(y) * width + x)];
  }
  RgbView View() const {
    RgbView view;
    view.pixels = pixels.data();
    view.width = width;
    view.height = height;
    view.stride = static_cast<size_t>(width) * 3;
    return view;
  }
};

RgbImage Blank(int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  return image;
}

// Noise with some structure (a gradient under it), from a fixed seed.
RgbImage Busy(int width, int height, unsigned seed) {
  RgbImage image = Blank(width, height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const int gradient = static_cast<int>((i / 3) % static_cast<size_t>(width)) * 160 / width;
    image.pixels[i] = static_cast<unsigned char>(gradient + static_cast<int>((seed >> 16) % 96));
  }
  return image;
}

// --- Reading JPEG files back, independently of the code under test ---------------

struct QuietErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void QuietErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<QuietErrorManager*>(cinfo->err)->jump, 1);
}
void QuietMessage(j_common_ptr) {}

// What a decode found.  Plain data for the setjmp helper below.
struct DecodeFacts {
  int width = 0, height = 0;
  bool jfif = false, progressive = false, arithmetic = false;
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
  int components = 0;
  long warnings = 0;
  UINT16 quant[2][DCTSIZE2] = {};
};

struct DecoderState {
  QuietErrorManager error;
  jpeg_decompress_struct decoder;
};

// Decodes bytes at 1/denom into `pixels` (RGB, or the colour space `out`
// with as many bytes a pixel as it has components) when `pixels` is not
// null.
bool DecodeInto(DecoderState* s, const Bytes* bytes, int denom, DecodeFacts* facts, Bytes* pixels,
                J_COLOR_SPACE out = JCS_RGB) {
  s->decoder.err = jpeg_std_error(&s->error.pub);
  s->error.pub.error_exit = QuietErrorExit;
  s->error.pub.output_message = QuietMessage;
  if (setjmp(s->error.jump)) {
    jpeg_destroy_decompress(&s->decoder);
    return false;
  }
  jpeg_create_decompress(&s->decoder);
  jpeg_mem_src(&s->decoder, bytes->data(), static_cast<unsigned long>(bytes->size()));
  jpeg_read_header(&s->decoder, TRUE);
  facts->jfif = s->decoder.saw_JFIF_marker;
  facts->progressive = s->decoder.progressive_mode;
  facts->arithmetic = s->decoder.arith_code;
  facts->colourSpace = s->decoder.jpeg_color_space;
  facts->components = s->decoder.num_components;
  for (int t = 0; t < 2; ++t)
    if (s->decoder.quant_tbl_ptrs[t])
      std::memcpy(facts->quant[t], s->decoder.quant_tbl_ptrs[t]->quantval, sizeof facts->quant[t]);
  s->decoder.scale_num = 1;
  s->decoder.scale_denom = static_cast<unsigned>(denom);
  s->decoder.out_color_space = out;
  jpeg_start_decompress(&s->decoder);
  facts->width = static_cast<int>(s->decoder.output_width);
  facts->height = static_cast<int>(s->decoder.output_height);
  if (pixels) {
    const size_t rowBytes = static_cast<size_t>(facts->width) * s->decoder.output_components;
    pixels->resize(rowBytes * facts->height);
    while (s->decoder.output_scanline < s->decoder.output_height) {
      JSAMPROW row = &(*pixels)[static_cast<size_t>(s->decoder.output_scanline) * rowBytes];
      jpeg_read_scanlines(&s->decoder, &row, 1);
    }
    jpeg_finish_decompress(&s->decoder);
  }
  facts->warnings = s->error.pub.num_warnings;
  jpeg_destroy_decompress(&s->decoder);
  return true;
}

// Decodes a JPEG at 1/denom to RGB; an empty image when it cannot.
RgbImage Decode(const Bytes& bytes, int denom = 1, DecodeFacts* facts = nullptr) {
  DecoderState state{};
  DecodeFacts found;
  RgbImage image;
  if (!DecodeInto(&state, &bytes, denom, &found, &image.pixels)) return RgbImage();
  image.width = found.width;
  image.height = found.height;
  if (facts) *facts = found;
  return image;
}

// The quantisation tables the library makes for `quality` with baseline
// forcing.
void ExpectQualityTables(const DecodeFacts& facts, int quality) {
  jpeg_compress_struct reference;
  jpeg_error_mgr error;
  reference.err = jpeg_std_error(&error);
  jpeg_create_compress(&reference);
  reference.in_color_space = JCS_RGB;
  reference.input_components = 3;
  jpeg_set_defaults(&reference);
  jpeg_set_quality(&reference, quality, TRUE);
  for (int t = 0; t < 2; ++t)
    EXPECT_EQ(std::memcmp(facts.quant[t], reference.quant_tbl_ptrs[t]->quantval,
                          sizeof facts.quant[t]),
              0)
        << "table " << t << " is not quality " << quality << "'s";
  jpeg_destroy_compress(&reference);
}

// Offset of the first marker segment `marker` (at its 0xFF) before the scan,
// or npos.
size_t FindMarker(const Bytes& bytes, int marker) {
  size_t pos = 2;
  while (pos + 4 <= bytes.size()) {
    if (bytes[pos] != 0xFF) return std::string::npos;
    if (bytes[pos + 1] == marker) return pos;
    if (bytes[pos + 1] == 0xDA) return std::string::npos;
    pos += 2 + ((static_cast<size_t>(bytes[pos + 2]) << 8) | bytes[pos + 3]);
  }
  return std::string::npos;
}

// Checks what every sized image must be: a baseline 3-component JFIF of the
// given size and quality, decoding without a warning.
void ExpectImageFile(const Bytes& jpeg, int width, int height, int quality) {
  DecodeFacts facts;
  const RgbImage decoded = Decode(jpeg, 1, &facts);
  ASSERT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
  EXPECT_TRUE(facts.jfif);
  EXPECT_FALSE(facts.progressive);
  EXPECT_FALSE(facts.arithmetic);
  EXPECT_EQ(facts.components, 3);
  EXPECT_EQ(facts.colourSpace, JCS_YCbCr);
  EXPECT_EQ(facts.warnings, 0);
  EXPECT_NE(FindMarker(jpeg, 0xC0), std::string::npos);  // baseline frame
  ExpectQualityTables(facts, quality);
}

// --- Writing pictures ---------------------------------------------------------------

PictureSpec Recipe(int width, int height, int orientation = 0) {
  PictureSpec recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.exifOrientation = orientation;
  return recipe;
}

Bytes PictureBytes(const PictureSpec& recipe) {
  Bytes bytes;
  EXPECT_EQ(WritePictureToMemory(&bytes, recipe), 0);
  return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// Plain data for the setjmp helper below.
struct EncoderState {
  QuietErrorManager error;
  jpeg_compress_struct encoder;
  unsigned char* output;
  unsigned long outputSize;
};

bool EncodeInto(EncoderState* s, const unsigned char* samples, int width, int height,
                int components, J_COLOR_SPACE space, int quality, const Bytes* profile,
                J_COLOR_SPACE stored) {
  s->encoder.err = jpeg_std_error(&s->error.pub);
  s->error.pub.error_exit = QuietErrorExit;
  s->error.pub.output_message = QuietMessage;
  if (setjmp(s->error.jump)) {
    jpeg_destroy_compress(&s->encoder);
    return false;
  }
  jpeg_create_compress(&s->encoder);
  jpeg_mem_dest(&s->encoder, &s->output, &s->outputSize);
  s->encoder.image_width = static_cast<JDIMENSION>(width);
  s->encoder.image_height = static_cast<JDIMENSION>(height);
  s->encoder.input_components = components;
  s->encoder.in_color_space = space;
  jpeg_set_defaults(&s->encoder);
  if (stored != JCS_UNKNOWN) jpeg_set_colorspace(&s->encoder, stored);
  jpeg_set_quality(&s->encoder, quality, TRUE);
  jpeg_start_compress(&s->encoder, TRUE);
  if (!profile->empty())
    jpeg_write_icc_profile(&s->encoder, profile->data(),
                           static_cast<unsigned int>(profile->size()));
  while (s->encoder.next_scanline < s->encoder.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        samples + static_cast<size_t>(s->encoder.next_scanline) * width * components);
    jpeg_write_scanlines(&s->encoder, &row, 1);
  }
  jpeg_finish_compress(&s->encoder);
  jpeg_destroy_compress(&s->encoder);
  return true;
}

// A JPEG of `samples` (RGB, gray, or CMYK with the Adobe marker), with
// `profile` embedded as APP2 chunks by the library when not empty; stored
// in the library's default colour space for `space`, or in `stored` (YCCK
// for CMYK samples).
Bytes EncodePicture(const Bytes& samples, int width, int height, J_COLOR_SPACE space,
                    const Bytes& profile = Bytes(), int quality = 95,
                    J_COLOR_SPACE stored = JCS_UNKNOWN) {
  EncoderState state{};
  const int components = space == JCS_CMYK ? 4 : space == JCS_GRAYSCALE ? 1 : 3;
  Bytes bytes;
  if (EncodeInto(&state, samples.data(), width, height, components, space, quality, &profile,
                 stored))
    bytes.assign(state.output, state.output + state.outputSize);
  std::free(state.output);
  return bytes;
}

// --- Lanczos-3 in double precision, written plainly ---------------------------------

double Lanczos3(double x) {
  x = std::fabs(x);
  if (x == 0.0) return 1.0;
  if (x >= 3.0) return 0.0;
  return 3.0 * std::sin(M_PI * x) * std::sin(M_PI * x / 3.0) / (M_PI * M_PI * x * x);
}

// The taps of output pixel `o` of an axis: each source pixel within reach
// (its index clamped into the source) with its normalised weight.
std::vector<std::pair<int, double>> ReferenceTaps(int source, double extent, int target, int o) {
  std::map<int, double> weights;
  const double scale = extent / target;
  const double stretch = std::max(scale, 1.0);
  const double centre = (o + 0.5) * scale;
  double total = 0.0;
  for (long i = static_cast<long>(std::floor(centre - 3 * stretch)) - 1;
       i <= static_cast<long>(std::ceil(centre + 3 * stretch)) + 1; ++i) {
    const double w = Lanczos3((i + 0.5 - centre) / stretch);
    weights[static_cast<int>(std::clamp<long>(i, 0, source - 1))] += w;
    total += w;
  }
  std::vector<std::pair<int, double>> taps;
  for (const auto& [index, w] : weights) taps.emplace_back(index, w / total);
  return taps;
}

// Resamples with the taps above, across then down, in doubles, rounding once
// at the end.
RgbImage ReferenceResample(const RgbImage& in, double extentWidth, double extentHeight, int width,
                           int height) {
  std::vector<double> across(static_cast<size_t>(in.height) * width * 3, 0.0);
  for (int x = 0; x < width; ++x)
    for (const auto& [i, w] : ReferenceTaps(in.width, extentWidth, width, x))
      for (int y = 0; y < in.height; ++y)
        for (int c = 0; c < 3; ++c)
          across[(static_cast<size_t>(y) * width + x) * 3 + c] += w * in.At(i, y)[c];
  RgbImage out = Blank(width, height);
  for (int y = 0; y < height; ++y) {
    const std::vector<std::pair<int, double>> taps =
        ReferenceTaps(in.height, extentHeight, height, y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (const auto& [j, w] : taps)
          sum += w * across[(static_cast<size_t>(j) * width + x) * 3 + c];
        out.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
            static_cast<unsigned char>(std::clamp<long>(std::lround(sum), 0, 255));
      }
  }
  return out;
}

int MaxDifference(const RgbImage& a, const RgbImage& b) {
  int most = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    most = std::max(most, std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i])));
  return most;
}

// PSNR of the luma (Rec. 601 weights) of two pictures of one size, in dB.
// Luma alone, because the encoder subsamples chroma 2 x 2: colour detail
// below that is lost to every JPEG image alike and says nothing of the
// resampling.
double LumaPsnr(const RgbImage& a, const RgbImage& b) {
  double squares = 0.0;
  const size_t count = static_cast<size_t>(a.width) * a.height;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* p = &a.pixels[3 * i];
    const unsigned char* q = &b.pixels[3 * i];
    const double d = 0.299 * (p[0] - q[0]) + 0.587 * (p[1] - q[1]) + 0.114 * (p[2] - q[2]);
    squares += d * d;
  }
  if (squares == 0.0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * count / squares);
}

// The average colour of a square of side 2 * half + 1 around (x, y).
void AverageAround(const RgbImage& image, int x, int y, int half, double rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0.0;
  int count = 0;
  for (int j = y - half; j <= y + half; ++j)
    for (int i = x - half; i <= x + half; ++i, ++count)
      for (int c = 0; c < 3; ++c) rgb[c] += image.At(i, j)[c];
  for (int c = 0; c < 3; ++c) rgb[c] /= count;
}

// --- Fixtures -------------------------------------------------------------------

class SizedImageTest : public MosaixTempDirTest {
 protected:
  // MakeSizedImages of a file in the current directory, its messages
  // collected.
  static int Make(const std::string& picture, const std::vector<SizedTarget>& targets,
                  std::vector<SizedImage>* images, CapturedLog* messages = nullptr,
                  bool scanFilter = true) {
    CapturedLog own;
    return MakeSizedImages(BaseFolder{}, picture, targets, images, scanFilter,
                           messages ? messages : &own);
  }
};

SizedTarget Target(int box, int quality = 82, std::string mark = std::string()) {
  SizedTarget target;
  target.box = box;
  target.quality = quality;
  target.mark = std::move(mark);
  return target;
}

// --- The resampler ----------------------------------------------------------------

// Against the plain double-precision filter: within one level everywhere,
// for shrinking by small and large factors, enlarging, one-pixel sides, and
// a source that the picture covers only in part.
TEST(ResampleTest, MatchesDoublePrecisionLanczos) {
  struct {
    const char* name;
    int width, height;
    double extentWidth, extentHeight;
    int targetWidth, targetHeight;
  } cases[] = {
      {"slightly smaller", 160, 120, 160, 120, 128, 96},
      {"a quarter", 160, 120, 160, 120, 40, 30},
      {"an eleventh, odd sizes", 161, 119, 161, 119, 15, 11},
      {"across only", 160, 120, 160, 120, 57, 120},
      {"down only", 160, 120, 160, 120, 160, 47},
      {"enlarged", 40, 30, 40, 30, 97, 71},
      {"to one pixel", 50, 40, 50, 40, 1, 1},
      {"from one column", 1, 60, 1, 60, 3, 20},
      // A decode at 1/8 of a 1001 x 803 picture: 126 x 101 pixels, the last
      // column and row covering only part of a pixel.
      {"partial last pixels", 126, 101, 125.125, 100.375, 50, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbImage source = Busy(c.width, c.height, 7);
    RgbImage made = Blank(c.targetWidth, c.targetHeight);
    ASSERT_TRUE(ResampleLanczos3(source.View(), c.extentWidth, c.extentHeight, made.pixels.data(),
                                 c.targetWidth, c.targetHeight));
    const RgbImage reference =
        ReferenceResample(source, c.extentWidth, c.extentHeight, c.targetWidth, c.targetHeight);
    EXPECT_LE(MaxDifference(made, reference), 1);
  }
}

// Weights that sum to exactly one leave a flat picture exactly flat, at every
// scale (a sum one step off would darken or lighten it by a level); the
// same size copies the picture unchanged.
TEST(ResampleTest, FlatStaysFlatAndSameSizeCopies) {
  RgbImage flat = Blank(97, 61);
  for (size_t i = 0; i < flat.pixels.size(); i += 3) {
    flat.pixels[i] = 255;
    flat.pixels[i + 1] = 1;
    flat.pixels[i + 2] = 128;
  }
  const int sizes[][2] = {{96, 60}, {50, 31}, {13, 9}, {1, 1}, {200, 130}, {97, 20}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
    RgbImage made = Blank(size[0], size[1]);
    ASSERT_TRUE(ResampleLanczos3(flat.View(), 97, 61, made.pixels.data(), size[0], size[1]));
    for (size_t i = 0; i < made.pixels.size(); i += 3) {
      ASSERT_EQ(made.pixels[i], 255) << i;
      ASSERT_EQ(made.pixels[i + 1], 1) << i;
      ASSERT_EQ(made.pixels[i + 2], 128) << i;
    }
  }
  const RgbImage busy = Busy(33, 17, 3);
  RgbImage copy = Blank(33, 17);
  ASSERT_TRUE(ResampleLanczos3(busy.View(), 33, 17, copy.pixels.data(), 33, 17));
  EXPECT_TRUE(copy.pixels == busy.pixels);
}

// Arguments it cannot work with: false, and the target untouched.
TEST(ResampleTest, RefusesWhatItCannotDo) {
  const RgbImage source = Busy(20, 10, 1);
  RgbView noPixels = source.View();
  noPixels.pixels = nullptr;
  RgbView shortStride = source.View();
  shortStride.stride = 59;
  struct {
    const char* name;
    RgbView view;
    double extentWidth, extentHeight;
    int width, height;
  } cases[] = {
      {"no pixels", noPixels, 20, 10, 5, 5},
      {"rows overlap", shortStride, 20, 10, 5, 5},
      {"no target width", source.View(), 20, 10, 0, 5},
      {"negative target height", source.View(), 20, 10, 5, -1},
      {"extent past the source", source.View(), 20.5, 10, 5, 5},
      {"extent a whole pixel short", source.View(), 19, 10, 5, 5},
      {"extent not a number", source.View(), 20, std::nan(""), 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes target(75, 0xA5);
    EXPECT_FALSE(ResampleLanczos3(c.view, c.extentWidth, c.extentHeight, target.data(), c.width,
                                  c.height));
    EXPECT_TRUE(
        std::all_of(target.begin(), target.end(), [](unsigned char b) { return b == 0xA5; }));
  }
}

// --- Size rules -------------------------------------------------------------------

TEST(FitInBoxTest, LongerSideToTheBox) {
  struct {
    int width, height, box;
    int fitWidth, fitHeight;
  } cases[] = {
      {4000, 3000, 256, 256, 192},   // landscape
      {3000, 4000, 256, 192, 256},   // portrait
      {5000, 5000, 300, 300, 300},   // square
      {640, 480, 800, 640, 480},     // inside the box: kept, not enlarged
      {640, 480, 640, 640, 480},     // the longer side is the box
      {641, 480, 640, 640, 479},     // 479.25
      {1000, 333, 100, 100, 33},     // 33.3 rounds down
      {1000, 335, 100, 100, 34},     // 33.5 rounds up
      {335, 1000, 100, 34, 100},
      {20000, 10, 100, 100, 1},      // 0.05: never below one pixel
      {65500, 65499, 1600, 1600, 1600},  // 1599.98, in 64 bits
      {0, 100, 50, 0, 0},
      {100, -1, 50, 0, 0},
      {100, 100, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.box);
    int width = -7, height = -7;
    FitInBox(c.width, c.height, c.box, &width, &height);
    EXPECT_EQ(width, c.fitWidth);
    EXPECT_EQ(height, c.fitHeight);
  }
}

// DesignedThumbnailSize against what MakeThumbnailImage really makes.
TEST_F(SizedImageTest, DesignedThumbnailSizeMatchesTheMaker) {
  struct {
    int width, height, orientation;
    int thumbWidth, thumbHeight;  // as stored
  } cases[] = {
      {100, 80, 0, 100, 80},      // not reduced
      {128, 50, 0, 128, 50},
      {129, 10, 0, 65, 5},        // 1/2, rounding up
      {257, 3, 0, 65, 1},         // 1/4
      {1024, 768, 0, 128, 96},    // 1/8, one pass
      {1025, 768, 0, 65, 48},     // 1/8 gives 129 x 96, then 1/2
      {2049, 1537, 0, 65, 49},    // 257 x 193, then 1/4
      {4001, 3001, 0, 126, 94},   // 501 x 376, then 1/4
      {1300, 900, 6, 82, 57},     // 163 x 113, then 1/2; shown 57 x 82
      {1, 600, 0, 1, 75},         // one pass: ChooseScale(1, 75) is 1
      {0, 600, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    int width = -7, height = -7;
    DesignedThumbnailSize(c.width, c.height, &width, &height);
    EXPECT_EQ(width, c.thumbWidth);
    EXPECT_EQ(height, c.thumbHeight);
    if (c.width < 1) continue;
    WriteBytes("pic.jpg", PictureBytes(Recipe(c.width, c.height, c.orientation)));
    ThumbnailImage image;
    ASSERT_EQ(MakeThumbnailImage("pic.jpg", &image), 0);
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(image.width, turned ? height : width);
    EXPECT_EQ(image.height, turned ? width : height);
  }
}

// --- Sizes, scales and orientation ------------------------------------------------

// Every image has exactly its fitted size.  Where the picture's sides divide
// by the scale the box calls for (the largest that keeps 1.5 times the
// image's size), the image is byte for byte what the resample-and-encode
// step makes of the test's own decode at that scale, so the scale itself is
// checked: another would give other pixels.
TEST_F(SizedImageTest, SizesAndScales) {
  struct {
    const char* name;
    PictureSpec recipe;
    int box;
    int width, height;  // of the image, upright
    int scale;          // the DCT scale's denominator, when checked; 0: not
  } cases[] = {
      {"landscape, 1/8 keeps 1.5 times", Recipe(2048, 1536), 170, 170, 128, 8},
      {"landscape, 1/8 would keep less: 1/4", Recipe(2048, 1536), 200, 200, 150, 4},
      {"landscape, 1/4", Recipe(2048, 1536), 340, 340, 255, 4},
      {"landscape, 1/2", Recipe(2048, 1536), 680, 680, 510, 2},
      {"landscape, 1/2 would keep less: 1", Recipe(2048, 1536), 800, 800, 600, 1},
      {"landscape, 1", Recipe(2048, 1536), 1500, 1500, 1125, 1},
      {"landscape, 1/8 gives only the size: 1/4", Recipe(2048, 1536), 256, 256, 192, 4},
      {"portrait, 1/4", Recipe(1536, 2048), 300, 225, 300, 4},
      {"square, 1/8", Recipe(1024, 1024), 85, 85, 85, 8},
      {"inside the box", Recipe(640, 480), 800, 640, 480, 1},
      {"the longer side is the box", Recipe(640, 480), 640, 640, 480, 1},
      // One row: 1/8 leaves 1 of the 1.5 it needs.
      {"one pixel high", Recipe(2000, 8), 100, 100, 1, 4},
      // 187.53 rounds to 188 rows; 1/8 keeps 187.625 of 1501, far less
      // than 1.5 times that: decoded at 1/4, resampled from a part-filled
      // last row and column.
      {"odd size", Recipe(2001, 1501), 250, 250, 188, 0},
      {"turned sideways (6)", Recipe(2048, 1536, 6), 400, 300, 400, 0},
      {"upside down (3)", Recipe(2048, 1536, 3), 200, 200, 150, 0},
  };
  std::map<std::string, Bytes> pictures;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("pic.jpg", PictureBytes(c.recipe));
    std::vector<SizedImage> images;
    CapturedLog messages;
    ASSERT_EQ(Make("pic.jpg", {Target(c.box, 82)}, &images, &messages), 0);
    EXPECT_TRUE(messages.entries.empty());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, c.width);
    EXPECT_EQ(images[0].height, c.height);
    ExpectImageFile(images[0].jpeg, c.width, c.height, 82);
    if (c.scale == 0) continue;
    EXPECT_EQ(SizedDecodingScale(c.recipe.width, c.recipe.height, c.box), c.scale);
    const RgbImage decoded = Decode(ReadBytes("pic.jpg"), c.scale);
    std::vector<SizedImage> expected;
    ASSERT_EQ(EncodeSizedImages(decoded.pixels.data(), decoded.width, decoded.height,
                                {Target(c.box, 82)}, &expected),
              0);
    EXPECT_TRUE(images[0].jpeg == expected[0].jpeg);
  }
}

// The generator's red square sits at the stored picture's top left; each
// orientation shows it in its corner of the upright image, as viewers show
// it (see UprightRow in thumbnail.cpp).
TEST_F(SizedImageTest, TurnedUprightByExifOrientation) {
  struct {
    int orientation;
    bool right, bottom;  // where the square shows
  } cases[] = {
      {1, false, false}, {2, true, false}, {3, true, true},  {4, false, true},
      {5, false, false}, {6, true, false}, {7, true, true},  {8, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    PictureSpec recipe = Recipe(800, 400, c.orientation);
    recipe.mark = true;  // a 100-pixel square
    WriteBytes("pic.jpg", PictureBytes(recipe));
    std::vector<SizedImage> images;
    ASSERT_EQ(Make("pic.jpg", {Target(160, 90)}, &images), 0);
    const bool swaps = c.orientation >= 5;
    ASSERT_EQ(images[0].width, swaps ? 80 : 160);
    ASSERT_EQ(images[0].height, swaps ? 160 : 80);
    const RgbImage image = Decode(images[0].jpeg);
    // The square is 20 pixels wide here: its middle lies 10 in from the
    // corner's sides.
    const int x = c.right ? image.width - 11 : 10;
    const int y = c.bottom ? image.height - 11 : 10;
    double rgb[3];
    AverageAround(image, x, y, 3, rgb);
    EXPECT_GT(rgb[0], 200) << rgb[0] << " " << rgb[1] << " " << rgb[2];
    EXPECT_LT(rgb[1], 60);
    // And nowhere else: the opposite corner holds the generator's picture.
    AverageAround(image, image.width - 1 - x, image.height - 1 - y, 3, rgb);
    EXPECT_LT(rgb[0] - std::max(rgb[1], rgb[2]), 80);
  }
}

// --- Sharpness --------------------------------------------------------------------

// Our box thumbnail against a reference made from the full-resolution decode
// (scale 1) resampled by the plain double-precision filter above.  Measured
// on this picture (luma PSNR in dB; images at quality 100, so that the
// encoder adds little), beside faults made from the same decode at the same
// scale and encoded the same way:
//                    ours   box filter  nearest  shifted a pixel
//   200 x 150, 1/8   48.9      44.3       39.5        32.6
//   300 x 225, 1/4   51.9      47.0       40.3        33.3
//   800 x 600, 1/2   49.3      46.6       41.2        35.2
// Ours falls short of the reference by what the DCT scaling costs (the
// library's reduced inverse DCTs filter each 8 x 8 block on its own): the
// same images from a full decode reach about 55 dB, the most quality 100
// leaves.  The threshold, 48 dB, lies between ours and the nearest fault, a
// box filter (area average) in place of Lanczos-3.  The same faults put into
// the resampler itself gave 42-44 dB (box kernel), 39-41 (nearest), 31-33
// (centre one output pixel off), 35-37 (centre half a pixel off), and a
// decode at too small a scale 42-44.
TEST_F(SizedImageTest, SharpAsTheFullResolutionReference) {
  constexpr double kThreshold = 48.0;
  PictureSpec recipe = Recipe(2048, 1536);
  recipe.quality = 95;
  const Bytes picture = PictureBytes(recipe);
  WriteBytes("pic.jpg", picture);
  const RgbImage full = Decode(picture, 1);
  ASSERT_EQ(full.width, 2048);

  // The faults, each made from the decode at the scale ours uses.
  auto boxFilter = [](const RgbImage& in, int width, int height) {
    RgbImage out = Blank(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const double x0 = static_cast<double>(x) * in.width / width;
        const double x1 = static_cast<double>(x + 1) * in.width / width;
        const double y0 = static_cast<double>(y) * in.height / height;
        const double y1 = static_cast<double>(y + 1) * in.height / height;
        double sum[3] = {0, 0, 0}, area = 0;
        for (int j = static_cast<int>(y0); j < std::min<double>(y1, in.height); ++j)
          for (int i = static_cast<int>(x0); i < std::min<double>(x1, in.width); ++i) {
            const double a = (std::min(x1, i + 1.0) - std::max(x0, double(i))) *
                             (std::min(y1, j + 1.0) - std::max(y0, double(j)));
            area += a;
            for (int c = 0; c < 3; ++c) sum[c] += a * in.At(i, j)[c];
          }
        for (int c = 0; c < 3; ++c)
          out.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
              static_cast<unsigned char>(std::lround(sum[c] / area));
      }
    return out;
  };
  auto nearest = [](const RgbImage& in, int width, int height) {
    RgbImage out = Blank(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        std::memcpy(&out.pixels[(static_cast<size_t>(y) * width + x) * 3],
                    in.At((2 * x + 1) * in.width / (2 * width),
                          (2 * y + 1) * in.height / (2 * height)),
                    3);
    return out;
  };
  auto shifted = [](const RgbImage& in, int width, int height) {
    RgbImage resampled = Blank(width, height);
    EXPECT_TRUE(ResampleLanczos3(in.View(), in.width, in.height, resampled.pixels.data(), width,
                                 height));
    RgbImage out = resampled;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x + 1 < width; ++x)
        std::memcpy(&out.pixels[(static_cast<size_t>(y) * width + x) * 3],
                    resampled.At(x + 1, y), 3);
    return out;
  };
  struct Fault {
    const char* name;
    RgbImage (*make)(const RgbImage&, int, int);
  } faults[] = {{"box filter", +boxFilter}, {"nearest neighbour", +nearest}, {"shifted", +shifted}};

  struct {
    int box, width, height, scale;
  } cases[] = {{200, 200, 150, 8}, {300, 300, 225, 4}, {800, 800, 600, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    const RgbImage reference = ReferenceResample(full, full.width, full.height, c.width, c.height);
    std::vector<SizedImage> images;
    ASSERT_EQ(Make("pic.jpg", {Target(c.box, 100)}, &images), 0);
    const double ours = LumaPsnr(Decode(images[0].jpeg), reference);
    EXPECT_GE(ours, kThreshold);

    const RgbImage scaled = Decode(picture, c.scale);
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.name);
      const RgbImage made = fault.make(scaled, c.width, c.height);
      std::vector<SizedImage> encoded;
      ASSERT_EQ(EncodeSizedImages(made.pixels.data(), c.width, c.height, {Target(c.box, 100)},
                                  &encoded),
                0);
      const double psnr = LumaPsnr(Decode(encoded[0].jpeg), reference);
      EXPECT_LT(psnr, kThreshold);
    }
  }
}

// --- Several images from one decode -------------------------------------------------

// Images that need the same scale are the same made together as alone; with
// a larger one beside them, the larger one is (it chooses the scale).
TEST_F(SizedImageTest, SeveralTargetsFromOneDecode) {
  WriteBytes("pic.jpg", PictureBytes(Recipe(2048, 1536, 8)));
  auto alone = [](const SizedTarget& target) {
    std::vector<SizedImage> images;
    EXPECT_EQ(Make("pic.jpg", {target}, &images), 0);
    return images.empty() ? SizedImage() : images[0];
  };
  const std::vector<SizedTarget> sameScale = {Target(200, 82, "thumb"), Target(240, 60, "small"),
                                              Target(180, 95)};
  std::vector<SizedImage> together;
  ASSERT_EQ(Make("pic.jpg", sameScale, &together), 0);
  ASSERT_EQ(together.size(), 3u);
  for (size_t i = 0; i < sameScale.size(); ++i) {
    SCOPED_TRACE(i);
    const SizedImage single = alone(sameScale[i]);
    EXPECT_TRUE(together[i].jpeg == single.jpeg);
    EXPECT_EQ(together[i].width, single.width);
    EXPECT_EQ(together[i].height, single.height);
  }

  const std::vector<SizedTarget> mixed = {Target(256, 82, "thumb"), Target(1200, 85, "preview")};
  ASSERT_EQ(Make("pic.jpg", mixed, &together), 0);
  ASSERT_EQ(together.size(), 2u);
  EXPECT_TRUE(together[1].jpeg == alone(mixed[1]).jpeg);
  EXPECT_EQ(together[0].width, 192);  // turned: 1536 x 2048 shown
  EXPECT_EQ(together[0].height, 256);
  ExpectImageFile(together[0].jpeg, 192, 256, 82);
  ExpectImageFile(together[1].jpeg, 900, 1200, 85);
}

// --- Marks --------------------------------------------------------------------------

TEST_F(SizedImageTest, MarksRoundTripThroughReadJpegMark) {
  WriteBytes("pic.jpg", PictureBytes(Recipe(640, 480)));
  struct {
    const char* name;
    std::string mark;
  } cases[] = {
      {"none", ""},
      {"text", "vistarelle 1 640x480 2024-05-01T10:00:00 88213"},
      {"bytes of every kind", std::string("a\0b\xFF\xFE\r\n", 7)},
      {"the longest a segment holds", std::string(65533, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SizedImage> images;
    ASSERT_EQ(Make("pic.jpg", {Target(100, 82, c.mark), Target(50, 82, "second")}, &images), 0);
    WriteBytes("thumb.jpg", images[0].jpeg);
    int width = -7, height = -7;
    std::string mark = "earlier";
    CapturedLog messages;
    ASSERT_EQ(ReadJpegMark(BaseFolder{}, "thumb.jpg", &width, &height, &mark, &messages), 0);
    EXPECT_TRUE(messages.entries.empty());
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 75);
    EXPECT_TRUE(mark == c.mark) << mark.size();
    // An empty mark writes no comment at all.
    EXPECT_EQ(FindMarker(images[0].jpeg, 0xFE) == std::string::npos, c.mark.empty());
  }

  // Only the first comment counts.
  std::vector<SizedImage> images;
  ASSERT_EQ(Make("pic.jpg", {Target(100, 82, "first")}, &images), 0);
  Bytes twice = images[0].jpeg;
  const size_t comment = FindMarker(twice, 0xFE);
  ASSERT_NE(comment, std::string::npos);
  const unsigned char second[] = {0xFF, 0xFE, 0, 8, 'l', 'a', 't', 'e', 'r', '!'};
  // After FF FE, the length and "first".
  twice.insert(twice.begin() + static_cast<long>(comment) + 2 + 2 + 5, second,
               second + sizeof second);
  WriteBytes("twice.jpg", twice);
  int width = 0, height = 0;
  std::string mark;
  CapturedLog messages;
  ASSERT_EQ(ReadJpegMark(BaseFolder{}, "twice.jpg", &width, &height, &mark, &messages), 0);
  EXPECT_EQ(mark, "first");

  // A mark longer than a segment holds is the library's error.
  ASSERT_EQ(Make("pic.jpg", {Target(100, 82, std::string(65534, 'm'))}, &images, &messages), 1);
  ASSERT_EQ(messages.entries.size(), 1u);
  EXPECT_TRUE(messages.entries[0].standardError);
  EXPECT_NE(messages.entries[0].text.find("Bogus marker length"), std::string::npos);
  EXPECT_TRUE(images[0].jpeg.empty());
}

TEST_F(SizedImageTest, ReadJpegMarkFailures) {
  WriteFile("text.jpg", "Just some words, no picture.\n");
  WriteBytes("plain.jpg", PictureBytes(Recipe(64, 48)));
  struct {
    const char* name;
    const char* path;
    bool markWanted;
    int result;
    const char* message;  // nullptr: none
    bool standardError;
  } cases[] = {
      {"no comment", "plain.jpg", true, 0, nullptr, false},
      {"missing", "missing.jpg", true, 2, "can't open missing.jpg for reading\n", false},
      {"not a JPEG", "text.jpg", true, 3, "Not a JPEG file: starts with 0x4a 0x75", true},
      {"no mark to fill", "plain.jpg", false, 1, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int width = -7, height = -7;
    std::string mark = "earlier";
    CapturedLog messages;
    EXPECT_EQ(ReadJpegMark(BaseFolder{}, c.path, &width, &height, c.markWanted ? &mark : nullptr,
                           &messages),
              c.result);
    EXPECT_EQ(mark, c.markWanted ? "" : "earlier");
    EXPECT_EQ(width, c.result == 0 ? 64 : -7);
    EXPECT_EQ(height, c.result == 0 ? 48 : -7);
    if (!c.message) {
      EXPECT_TRUE(messages.entries.empty());
      continue;
    }
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_EQ(messages.entries[0].text, c.message);
    EXPECT_EQ(messages.entries[0].standardError, c.standardError);
  }
}

// --- Colour profiles --------------------------------------------------------------

// An ICC profile saved to bytes.
Bytes SavedProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  Bytes bytes;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

// A wide-gamut RGB profile: the primaries of ITU-R BT.2020 and D65 white,
// with a plain 2.2 gamma.
Bytes WideGamutProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  const Bytes bytes = SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return bytes;
}

// What a colour stored in the wide-gamut space above is in sRGB, worked out
// here without lcms: the 2.2 gamma undone, the linear BT.2020 to BT.709
// matrix of ITU-R BT.2087 (both spaces have D65 white and sRGB has BT.709's
// primaries), then sRGB's own curve.
void WideGamutToSrgb(const double in[3], double out[3]) {
  const double m[3][3] = {
      {1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
  double linear[3];
  for (int c = 0; c < 3; ++c) linear[c] = std::pow(in[c] / 255.0, 2.2);
  for (int r = 0; r < 3; ++r) {
    double v = m[r][0] * linear[0] + m[r][1] * linear[1] + m[r][2] * linear[2];
    v = std::clamp(v, 0.0, 1.0);
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[r] = 255.0 * v;
  }
}

// A 256 x 128 picture: the left half one saturated colour, the right half
// gray 128.
Bytes Patches(const Bytes& profile, const unsigned char colour[3]) {
  Bytes samples(256 * 128 * 3);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c)
        samples[(static_cast<size_t>(y) * 256 + x) * 3 + c] = x < 128 ? colour[c] : 128;
  return EncodePicture(samples, 256, 128, JCS_RGB, profile);
}

// What a gray level under a plain `gamma` curve is in sRGB, worked out here
// without lcms: the same luminance through sRGB's own curve.
double GrayToSrgb(double level, double gamma) {
  const double v = std::pow(level / 255.0, gamma);
  return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

// A gray profile of a plain gamma curve.
Bytes GrayProfile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  const Bytes bytes = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return bytes;
}

// A gray profile with sRGB's own tone curve.
Bytes SrgbGrayProfile() {
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
  const Bytes bytes = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return bytes;
}

// ConvertToSrgb on a buffer: what it did, and the pixels it left.  RGB
// profiles of other spaces and gray profiles of other curves convert; CMYK
// profiles do not apply to RGB pixels.
TEST(ColourProfileTest, ConvertsOtherRgbSpacesOnly) {
  const Bytes wide = WideGamutProfile();
  const Bytes srgb = SavedProfile(cmsCreate_sRGBProfile());
  const Bytes gray = GrayProfile(2.2);
  const Bytes srgbGray = SrgbGrayProfile();
  const Bytes cmyk = SavedProfile(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300));
  ASSERT_FALSE(wide.empty());
  ASSERT_FALSE(srgb.empty());
  ASSERT_FALSE(gray.empty());
  ASSERT_FALSE(srgbGray.empty());
  ASSERT_FALSE(cmyk.empty());
  Bytes cut = wide;
  cut.resize(cut.size() / 2);
  Bytes scrambled = wide;
  for (size_t i = 128; i < scrambled.size(); i += 3) scrambled[i] ^= 0x5A;

  const unsigned char colours[][3] = {
      {200, 80, 60}, {60, 170, 90}, {128, 128, 128}, {0, 0, 0}, {255, 255, 255}};
  struct {
    const char* name;
    Bytes profile;
    ProfileOutcome outcome;
  } cases[] = {
      {"wide gamut", wide, ProfileOutcome::kConverted},
      {"sRGB", srgb, ProfileOutcome::kAlreadySrgb},
      {"gray profile, gamma 2.2", gray, ProfileOutcome::kConverted},
      {"gray profile, sRGB curve", srgbGray, ProfileOutcome::kAlreadySrgb},
      {"a CMYK device link", cmyk, ProfileOutcome::kNotUsable},
      {"cut short", cut, ProfileOutcome::kNotUsable},
      {"scrambled", scrambled, ProfileOutcome::kNotUsable},
      {"not a profile", Bytes(300, 'x'), ProfileOutcome::kNotUsable},
      {"empty", Bytes(), ProfileOutcome::kNotUsable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels(&colours[0][0], &colours[0][0] + sizeof colours);
    const Bytes before = pixels;
    EXPECT_EQ(ConvertToSrgb(c.profile.data(), c.profile.size(), pixels.data(), 5), c.outcome);
    if (c.outcome != ProfileOutcome::kConverted) {
      EXPECT_TRUE(pixels == before);
      continue;
    }
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const double in[3] = {double(before[3 * i]), double(before[3 * i + 1]),
                            double(before[3 * i + 2])};
      double expected[3];
      if (c.profile == gray)
        for (int ch = 0; ch < 3; ++ch) expected[ch] = GrayToSrgb(in[ch], 2.2);
      else
        WideGamutToSrgb(in, expected);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(pixels[3 * i + ch], expected[ch], 1.5) << ch;
    }
  }
}

// Through the whole pipeline: a picture with a wide-gamut profile gives an
// image in sRGB (its saturated patch more saturated, as sRGB must write the
// same colour; its gray still gray); an sRGB profile, an unusable one, or
// none leave the pixels alone: the same bytes as the picture without one,
// for the sized images and the designed thumbnail alike (which the
// wide-gamut profile changes).
// A CMYK picture ignores an RGB profile, which cannot describe its inks (its
// conversion to RGB is then the plain one of the designed thumbnails).
TEST_F(SizedImageTest, ColourProfilesOfPictures) {
  const unsigned char colour[3] = {200, 80, 60};
  auto make = [](const Bytes& picture) {
    WriteBytes("pic.jpg", picture);
    std::vector<SizedImage> images;
    CapturedLog messages;
    EXPECT_EQ(Make("pic.jpg", {Target(128, 95)}, &images, &messages), 0);
    EXPECT_TRUE(messages.entries.empty());
    return images.empty() ? Bytes() : images[0].jpeg;
  };
  const Bytes plain = make(Patches(Bytes(), colour));
  ASSERT_FALSE(plain.empty());

  // The wide-gamut picture: (200, 80, 60) there is about (246, 33, 46) in
  // sRGB.
  const RgbImage converted = Decode(make(Patches(WideGamutProfile(), colour)));
  ASSERT_EQ(converted.width, 128);
  double patch[3], gray[3], expected[3];
  AverageAround(converted, 32, 32, 4, patch);
  AverageAround(converted, 96, 32, 4, gray);
  const double stored[3] = {200, 80, 60};
  WideGamutToSrgb(stored, expected);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(patch[c], expected[c], 4.0) << c;
    EXPECT_NEAR(gray[c], 128.0, 2.0) << c;
  }
  EXPECT_GT(patch[0] - stored[0], 40.0);
  EXPECT_LT(patch[1], stored[1] - 40.0);

  Bytes cut = WideGamutProfile();
  cut.resize(200);
  struct {
    const char* name;
    Bytes profile;
  } untouched[] = {
      {"sRGB profile", SavedProfile(cmsCreate_sRGBProfile())},
      {"not a profile", Bytes(400, 'x')},
      {"profile cut short", cut},
  };
  // The designed thumbnail (quality 15, as the walk makes it) of each.
  auto designed = [](const Bytes& picture) {
    WriteBytes("pic.jpg", picture);
    ThumbnailImage image;
    EXPECT_EQ(MakeThumbnailImage("pic.jpg", &image), 0);
    return image.jpeg;
  };
  const Bytes plainDesigned = designed(Patches(Bytes(), colour));
  ASSERT_FALSE(plainDesigned.empty());
  EXPECT_FALSE(designed(Patches(WideGamutProfile(), colour)) == plainDesigned);
  for (const auto& c : untouched) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(make(Patches(c.profile, colour)) == plain);
    EXPECT_TRUE(designed(Patches(c.profile, colour)) == plainDesigned);
  }

  // CMYK (Adobe's inverted form) with and without a profile.
  Bytes cmyk(256 * 128 * 4);
  for (size_t i = 0; i < cmyk.size(); i += 4) {
    cmyk[i] = 40;
    cmyk[i + 1] = 200;
    cmyk[i + 2] = 230;
    cmyk[i + 3] = 250;
  }
  EXPECT_TRUE(make(EncodePicture(cmyk, 256, 128, JCS_CMYK, WideGamutProfile())) ==
              make(EncodePicture(cmyk, 256, 128, JCS_CMYK)));
}

// ProPhoto (ROMM RGB): its primaries, D50 white and a 1.8 gamma.
Bytes ProPhotoProfile() {
  const cmsCIExyY white = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  const Bytes bytes = SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return bytes;
}

// The ink model of CmykProfile: ink amounts (0..1, dot gain applied) to
// linear sRGB light, each ink taking some of the other primaries too, then
// to D50 XYZ (sRGB's matrix adapted to D50) and Lab in the v4 encoding.
int SampleInks(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  double ink[4];
  for (int i = 0; i < 4; ++i) ink[i] = std::pow(in[i] / 65535.0, 0.8);
  const double absorb[4][3] = {
      {0.93, 0.25, 0.10}, {0.12, 0.90, 0.35}, {0.02, 0.08, 0.90}, {0.88, 0.88, 0.88}};
  double linear[3] = {1, 1, 1};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) linear[c] *= 1 - absorb[i][c] * ink[i];
  cmsCIEXYZ xyz;
  xyz.X = 0.4360747 * linear[0] + 0.3850649 * linear[1] + 0.1430804 * linear[2];
  xyz.Y = 0.2225045 * linear[0] + 0.7168786 * linear[1] + 0.0606169 * linear[2];
  xyz.Z = 0.0139322 * linear[0] + 0.0971045 * linear[1] + 0.7141733 * linear[2];
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  cmsFloat2LabEncoded(out, &lab);
  return TRUE;
}

// A printer's CMYK profile, made here (a system may have none installed): an
// output profile whose AToB0 is a 9-point grid sampled from SampleInks.
Bytes CmykProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  if (!profile) return Bytes();
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  // lutAtoBType keeps a grid between curves: identity ones here.
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  bool made = lut && grid && cmsStageSampleCLut16bit(grid, SampleInks, nullptr, 0) &&
              cmsPipelineInsertStage(lut, cmsAT_BEGIN, grid);
  if (!made && grid) cmsStageFree(grid);
  made = made && cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr)) &&
         cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  made = made && cmsWriteTag(profile, cmsSigAToB0Tag, lut) &&
         cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  if (lut) cmsPipelineFree(lut);
  if (!made) {
    cmsCloseProfile(profile);
    return Bytes();
  }
  return SavedProfile(profile);
}

// Smooth samples of `components` channels, each a slow wave of its own (so
// that a thumbnail at quality 15 keeps them well), within 30..225.
Bytes SmoothSamples(int width, int height, int components) {
  Bytes samples(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        samples[(static_cast<size_t>(y) * width + x) * components + c] =
            static_cast<unsigned char>(
                128 + 97 * std::sin(2 * M_PI * x / (190 + 40 * c) + c) *
                          std::cos(2 * M_PI * y / (150 + 30 * c) + 0.5 * c));
  return samples;
}

// The mean CIEDE2000 difference of two RGB images of one size, both sRGB.
double MeanDeltaE(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1e9;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, 0);
  const size_t count = a.pixels.size() / 3;
  std::vector<cmsCIELab> labA(count), labB(count);
  cmsDoTransform(toLab, a.pixels.data(), labA.data(), static_cast<cmsUInt32Number>(count));
  cmsDoTransform(toLab, b.pixels.data(), labB.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  double total = 0;
  for (size_t i = 0; i < count; ++i) total += cmsCIE2000DeltaE(&labA[i], &labB[i], 1, 1, 1);
  return total / static_cast<double>(count);
}

// A picture as it should show, width x height: `samples` (gray, RGB, or
// CMYK in Adobe's inverted form, `components` a pixel) converted to sRGB
// through `profile` by lcms as a colour-managed viewer converts them
// (relative colorimetric; CMYK with black point compensation), and
// resampled by the project's Lanczos-3.  With an empty profile, the
// picture as shown when its profile is ignored: gray and RGB as they are,
// CMYK through the plain formula.
RgbImage Reference(const Bytes& samples, int sourceWidth, int sourceHeight, int components,
                   const Bytes& profile, int width, int height) {
  const size_t count = static_cast<size_t>(sourceWidth) * sourceHeight;
  RgbImage full = Blank(sourceWidth, sourceHeight);
  if (profile.empty()) {
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* in = &samples[i * components];
      for (int c = 0; c < 3; ++c)
        full.pixels[3 * i + c] = static_cast<unsigned char>(
            components == 1   ? in[0]
            : components == 3 ? in[c]
                              : (in[c] * in[3] + 127) / 255);
    }
  } else {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number format = components == 1   ? TYPE_GRAY_8
                                   : components == 3 ? TYPE_RGB_8
                                                     : TYPE_CMYK_8_REV;
    cmsHTRANSFORM transform = cmsCreateTransform(
        source, format, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
        components == 4 ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
    EXPECT_NE(transform, nullptr);
    if (transform) {
      cmsDoTransform(transform, samples.data(), full.pixels.data(),
                     static_cast<cmsUInt32Number>(count));
      cmsDeleteTransform(transform);
    }
    cmsCloseProfile(srgb);
    if (source) cmsCloseProfile(source);
  }
  RgbImage shown = Blank(width, height);
  EXPECT_TRUE(ResampleLanczos3(full.View(), sourceWidth, sourceHeight, shown.pixels.data(), width,
                               height));
  return shown;
}

// Every image of a picture with a profile of another space than sRGB shows
// its colours as the profile means them: a CMYK and a YCCK picture with a
// printer's CMYK profile, a gray JPEG and PNG with a gamma 1.8 gray profile,
// a ProPhoto JPEG.  Each image (the designed thumbnail, a box thumbnail and
// a preview, all at quality 95, or the PNG's images as the walk makes
// them) is within a mean CIEDE2000 of the honoured reference, made
// here from the picture's own decoded samples through lcms and the
// project's resampler; and each picture's profile matters: ignoring it
// would miss that reference by several times as much.
TEST_F(SizedImageTest, EveryImageHonoursItsProfile) {
  const int kWidth = 512, kHeight = 384;
  const Bytes cmykProfile = CmykProfile();
  const Bytes grayProfile = GrayProfile(1.8);
  const Bytes proPhoto = ProPhotoProfile();
  ASSERT_FALSE(cmykProfile.empty());
  ASSERT_FALSE(grayProfile.empty());
  ASSERT_FALSE(proPhoto.empty());
  const Bytes cmyk = SmoothSamples(kWidth, kHeight, 4);
  const Bytes gray = SmoothSamples(kWidth, kHeight, 1);
  const Bytes rgb = SmoothSamples(kWidth, kHeight, 3);

  FormatPictureSpec png;
  png.width = kWidth;
  png.height = kHeight;
  png.pngLayout = PngLayout::kGrey;
  png.icc = grayProfile;
  std::string error;
  ASSERT_EQ(WriteFormatPicture("gray.png", png, &error), 0) << error;

  enum class Path { kJpeg, kWalk };
  struct {
    const char* name;
    Path path;
    Bytes picture;    // a JPEG's bytes (the PNG is gray.png)
    J_COLOR_SPACE samples;
    Bytes profile;
    double limit;     // mean CIEDE2000 to the reference
  } cases[] = {
      {"CMYK", Path::kJpeg, EncodePicture(cmyk, kWidth, kHeight, JCS_CMYK, cmykProfile), JCS_CMYK,
       cmykProfile, 1.5},
      {"YCCK", Path::kJpeg,
       EncodePicture(cmyk, kWidth, kHeight, JCS_CMYK, cmykProfile, 95, JCS_YCCK), JCS_CMYK,
       cmykProfile, 1.5},
      {"gray JPEG, gamma 1.8", Path::kJpeg,
       EncodePicture(gray, kWidth, kHeight, JCS_GRAYSCALE, grayProfile), JCS_GRAYSCALE,
       grayProfile, 1.5},
      {"ProPhoto JPEG", Path::kJpeg, EncodePicture(rgb, kWidth, kHeight, JCS_RGB, proPhoto),
       JCS_RGB, proPhoto, 1.5},
      {"gray PNG, gamma 1.8", Path::kWalk, Bytes(), JCS_GRAYSCALE, grayProfile, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture's samples as stored (a JPEG's decoded whole, the PNG's
    // from the reader, its gray level in every channel).
    Bytes samples;
    int components = c.samples == JCS_CMYK ? 4 : c.samples == JCS_GRAYSCALE ? 1 : 3;
    struct Made {
      const char* what;
      Bytes jpeg;
      double limit;
    };
    std::vector<Made> made;
    if (c.path == Path::kJpeg) {
      ASSERT_FALSE(c.picture.empty());
      DecoderState state{};
      DecodeFacts facts;
      ASSERT_TRUE(DecodeInto(&state, &c.picture, 1, &facts, &samples, c.samples));
      WriteBytes("pic.jpg", c.picture);
      // The designed thumbnail's own quality 15 blurs colour more than any
      // profile could (its chroma alone misses by about 5): at quality 95
      // its colours show.
      ThumbnailImage designed;
      ThumbnailOptions options;
      options.quality = 95;
      CapturedLog messages;
      ASSERT_EQ(MakeThumbnailImage("pic.jpg", &designed, options, &messages), 0);
      made.push_back({"designed thumbnail", designed.jpeg, c.limit});
      std::vector<SizedImage> images;
      ASSERT_EQ(Make("pic.jpg", {Target(128, 95), Target(400, 95)}, &images, &messages), 0);
      EXPECT_TRUE(messages.entries.empty());
      made.push_back({"box thumbnail", images[0].jpeg, c.limit});
      made.push_back({"preview", images[1].jpeg, c.limit});
    } else {
      // As the walk makes a picture of another format's images.
      DecodedPicture decoded;
      CapturedLog messages;
      ASSERT_EQ(DecodePicture(BaseFolder(), "gray.png", 400, &decoded, &messages), 0);
      ASSERT_EQ(decoded.icc, c.profile);
      components = 1;
      for (size_t i = 0; i < decoded.rgb.size(); i += 3) samples.push_back(decoded.rgb[i]);
      EXPECT_EQ(ConvertToSrgb(decoded.icc.data(), decoded.icc.size(), decoded.rgb.data(),
                              decoded.rgb.size() / 3),
                ProfileOutcome::kConverted);
      std::vector<SizedImage> images;
      ASSERT_EQ(EncodeSizedImages(decoded.rgb.data(), decoded.width, decoded.height,
                                  {Target(128, 95), Target(400, 95)}, &images, &messages),
                0);
      made.push_back({"box thumbnail", images[0].jpeg, c.limit});
      made.push_back({"preview", images[1].jpeg, c.limit});
    }
    for (const Made& image : made) {
      SCOPED_TRACE(image.what);
      const RgbImage shown = Decode(image.jpeg);
      ASSERT_GT(shown.width, 0);
      const double honoured = MeanDeltaE(
          shown, Reference(samples, kWidth, kHeight, components, c.profile, shown.width,
                           shown.height));
      const double ignored = MeanDeltaE(
          shown, Reference(samples, kWidth, kHeight, components, Bytes(), shown.width,
                           shown.height));
      EXPECT_LT(honoured, image.limit) << "with the profile ignored: " << ignored;
      EXPECT_GT(ignored, 3 * image.limit) << "honoured: " << honoured;
    }
  }
}

// --- Bad pictures -----------------------------------------------------------------

// The generator's 64 x 64 picture with its frame header claiming
// 65000 x 65000 pixels, and (with `padded`) comment segments enough for that
// claim.
Bytes ForgedHuge(bool padded) {
  Bytes bytes = PictureBytes(Recipe(64, 64));
  const size_t sof = FindMarker(bytes, 0xC0);
  const size_t sos = FindMarker(bytes, 0xDA);
  if (sof == std::string::npos || sos == std::string::npos) return Bytes();
  bytes[sof + 5] = bytes[sof + 7] = static_cast<unsigned char>(65000 >> 8);
  bytes[sof + 6] = bytes[sof + 8] = static_cast<unsigned char>(65000 & 0xFF);
  bytes.resize(sos + 200);
  if (padded) {
    Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};
    comment.resize(4 + 65533, 'c');
    for (int i = 0; i < 16; ++i)
      bytes.insert(bytes.begin() + static_cast<long>(sof), comment.begin(), comment.end());
  }
  return bytes;
}

std::string SourceDir() {
  // The source folder, set by CMake: __FILE__ may be relative under a
  // compiler cache, and the tests run in temporary folders.
  return IMAGING_SOURCE_DIR;
}

// Broken and cut pictures go as for the designed thumbnail: the library's
// message, images or none, never a crash; every failure leaves every image
// empty, and the decoder budget is handed back.
TEST_F(SizedImageTest, BadPictures) {
  const Bytes good = PictureBytes(Recipe(640, 480));
  Bytes truncated = good;
  truncated.resize(truncated.size() / 2);
  Bytes twelveBit = ReadBytes(SourceDir() + "/testdata/ljt-monkey12.jpg");
  ASSERT_FALSE(twelveBit.empty());
  struct {
    const char* name;
    Bytes bytes;
    int result;
    bool sized;           // sizes given out
    const char* message;  // the library's, or none
    uint64_t firstLimit = 0, secondLimit = 0;  // the images' output limits; 0: none
  } cases[] = {
      {"empty", Bytes(), 1, false, "Empty input file"},
      {"text", Bytes{'J', 'u', 's', 't', ' ', 'w', 'o', 'r', 'd', 's'}, 1, false,
       "Not a JPEG file"},
      // Cut short: the library makes up the rest, with a warning.
      {"truncated", truncated, 0, true, "Premature end of JPEG file"},
      {"claims far more than it holds", ForgedHuge(false), 1, false,
       "Picture file too short for the 65000 x 65000 pixels it claims"},
      // Long enough for its claim, but the 8125 x 8125 decode at 1/8 would be
      // held whole: more than 128 MiB.
      {"huge, padded", ForgedHuge(true), 1, false, "Insufficient memory"},
      {"12-bit", twelveBit, 1, false, "Unsupported JPEG data precision 12"},
      // The encoder out of memory for the images.
      {"no room for the images", good, 1, true, "Insufficient memory (case 11)", 256, 256},
      // The first image made, then the second fails: neither is given.
      {"no room for the second image", good, 1, true, "Insufficient memory (case 11)", 0, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("pic.jpg", c.bytes);
    std::vector<SizedImage> images;
    CapturedLog messages;
    SizedTarget first = Target(100), second = Target(300, 85);
    first.outputLimit = c.firstLimit;
    second.outputLimit = c.secondLimit;
    const int result = Make("pic.jpg", {first, second}, &images, &messages);
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, c.sized ? 100 : 0);
    EXPECT_EQ(images[1].height, c.sized ? 225 : 0);
    for (const SizedImage& image : images) {
      if (c.result == 0)
        ExpectImageFile(image.jpeg, image.width, image.height, &image == &images[0] ? 82 : 85);
      else
        EXPECT_TRUE(image.jpeg.empty());
    }
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_TRUE(messages.entries[0].standardError);
    EXPECT_NE(messages.entries[0].text.find(c.message), std::string::npos)
        << messages.entries[0].text;
    EXPECT_EQ(GetDecoderBudgetFigures(SharedDecoderBudget()).inUse, 0u);
  }
}

// What is reported where: our own messages as logged ones, nothing for
// arguments that cannot be used, and *images left alone then.
TEST_F(SizedImageTest, MissingPictureAndUnusableArguments) {
  WriteBytes("pic.jpg", PictureBytes(Recipe(64, 48)));
  const std::vector<SizedImage> earlier = {SizedImage{{1, 2, 3}, 5, 6}};
  struct {
    const char* name;
    const char* picture;
    std::vector<SizedTarget> targets;
    bool imagesGiven;
    const char* message;  // logged, or none
  } cases[] = {
      {"missing picture", "missing.jpg", {Target(100)}, true,
       "can't open missing.jpg for reading\n"},
      {"no picture name", "", {Target(100)}, true, nullptr},
      {"no images to fill", "pic.jpg", {Target(100)}, false, nullptr},
      {"no targets", "pic.jpg", {}, true, nullptr},
      {"a box of 0", "pic.jpg", {Target(100), Target(0)}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SizedImage> images = earlier;
    CapturedLog messages;
    EXPECT_EQ(MakeSizedImages(BaseFolder{}, c.picture, c.targets, c.imagesGiven ? &images : nullptr,
                              true, &messages),
              1);
    if (c.message) {
      ASSERT_EQ(messages.entries.size(), 1u);
      EXPECT_FALSE(messages.entries[0].standardError);
      EXPECT_EQ(messages.entries[0].text, c.message);
      EXPECT_EQ(images.size(), 1u);
      EXPECT_TRUE(images[0].jpeg.empty());
    } else {
      EXPECT_TRUE(messages.entries.empty());
      ASSERT_EQ(images.size(), 1u);
      EXPECT_TRUE(images[0].jpeg == earlier[0].jpeg);
    }
  }

  const RgbImage pixels = Busy(40, 30, 2);
  std::vector<SizedImage> images = earlier;
  EXPECT_EQ(EncodeSizedImages(nullptr, 40, 30, {Target(10)}, &images), 1);
  EXPECT_EQ(EncodeSizedImages(pixels.pixels.data(), 0, 30, {Target(10)}, &images), 1);
  EXPECT_EQ(EncodeSizedImages(pixels.pixels.data(), 40, 30, {Target(-1)}, &images), 1);
  EXPECT_EQ(EncodeSizedImages(pixels.pixels.data(), 40, 30, {Target(10)}, nullptr), 1);
  EXPECT_TRUE(images[0].jpeg == earlier[0].jpeg);
  ASSERT_EQ(EncodeSizedImages(pixels.pixels.data(), 40, 30, {Target(10), Target(50)}, &images), 0);
  ExpectImageFile(images[0].jpeg, 10, 8, 82);  // 7.5 rounds up
  ExpectImageFile(images[1].jpeg, 40, 30, 82);
}

// --- Threads --------------------------------------------------------------------

// Workers making images at once make the same bytes as one thread does:
// nothing is shared between calls (lcms transforms included).
TEST_F(SizedImageTest, SameImagesOnManyThreads) {
  const unsigned char colour[3] = {60, 170, 90};
  WriteBytes("wide.jpg", Patches(WideGamutProfile(), colour));
  PictureSpec progressive = Recipe(1200, 900, 6);
  progressive.progressive = true;
  WriteBytes("progressive.jpg", PictureBytes(progressive));
  PictureSpec cmyk = Recipe(700, 500);
  cmyk.colour = PictureColour::Cmyk;
  WriteBytes("cmyk.jpg", PictureBytes(cmyk));
  const char* pictures[] = {"wide.jpg", "progressive.jpg", "cmyk.jpg"};
  const std::vector<SizedTarget> targets = {Target(120, 82, "a"), Target(64, 70)};

  std::vector<std::vector<SizedImage>> single(3);
  for (int p = 0; p < 3; ++p) ASSERT_EQ(Make(pictures[p], targets, &single[p]), 0);
  std::vector<std::vector<SizedImage>> made(12);
  std::vector<int> results(12, -1);
  std::vector<std::thread> workers;
  for (int i = 0; i < 12; ++i)
    workers.emplace_back([&, i] { results[i] = Make(pictures[i % 3], targets, &made[i]); });
  for (std::thread& worker : workers) worker.join();
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], 0);
    ASSERT_EQ(made[i].size(), 2u);
    for (int t = 0; t < 2; ++t) EXPECT_TRUE(made[i][t].jpeg == single[i % 3][t].jpeg);
  }
}

}  // namespace
