/*
 * Checks the picture generator by its results: recipes are encoded in memory and read back with
 * libjpeg, and the header fields, markers and pixels are compared with what the recipe asked for.
 * ReadJpeg does the reading for both ReadHeader and Decode; Decode needs two passes because the
 * pixel buffer is sized from the first. The EXIF layout is checked byte by byte on the raw
 * payload. Tests that write files work in a fresh temporary directory, and the command-line tool
 * is run through the shell and its output compared with the bytes from the library call.
 */
#include "tools/picture_gen.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

namespace {

// What the tests look at in a written picture, as libjpeg reads it back.
struct JpegInfo {
  int width, height, components;
  J_COLOR_SPACE colorSpace;
  bool adobe, progressive, arithmetic;
  int h0, v0;  // sampling of component 0
  unsigned restart;
  int exifBlocks;  // number of APP1 "Exif" markers
  // Filled only when the payload fits; a larger block is still counted in exifBlocks but leaves
  // exifLength at 0.
  unsigned char exif[128];
  unsigned exifLength;  // of the first one
  // Set only when the pixels are decoded; after a header-only read it is 0.
  long warnings;        // corrupt-data warnings seen while decoding
};

// `pub` has to stay the first member: libjpeg hands back a pointer to it, and OnError casts that
// pointer to the whole struct to reach `jump`.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg's default handler ends the process and its callers do not expect error_exit to return,
// so this one jumps back to the setjmp in ReadJpeg.
void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// Keeps libjpeg from printing to stderr. Corrupt-data warnings are still counted in num_warnings,
// which the tests check.
void OnMessage(j_common_ptr) {}

// Reads the header and markers of `data` into *info and, when `rgb` is not
// null, decodes the whole picture into it as RGB (width*height*3 bytes,
// sized from a previous header-only call). Inverted CMYK, and YCCK through
// it, becomes R = C*K/255 and so on. Returns false on a library error.
bool ReadJpeg(const unsigned char* data, size_t size, JpegInfo* info, unsigned char* rgb) {
  jpeg_decompress_struct d;
  ErrorManager err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.output_message = OnMessage;
  // An error in the calls below comes back here with a nonzero value. The jump runs no
  // destructors, so this function holds only plain C data and leaves the pixel buffer to its
  // caller; a std::vector created further down would make the jump undefined behaviour.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, size);
  // Has to come before jpeg_read_header, which otherwise skips APP1 markers without keeping them.
  // The limit of 0xFFFF is above the largest possible marker payload, so nothing is cut off.
  jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d, TRUE);

  // Everything is reset on each call, so the second pass of Decode does not count the EXIF blocks
  // twice. When the header cannot be read, *info keeps its old contents.
  std::memset(info, 0, sizeof *info);
  info->width = static_cast<int>(d.image_width);
  info->height = static_cast<int>(d.image_height);
  info->components = d.num_components;
  // This is the colour space stored in the file, not the one decoded to, and so it tells YCCK from
  // CMYK.
  info->colorSpace = d.jpeg_color_space;
  info->adobe = d.saw_Adobe_marker;
  info->progressive = d.progressive_mode;
  info->arithmetic = d.arith_code;
  info->h0 = d.comp_info[0].h_samp_factor;
  info->v0 = d.comp_info[0].v_samp_factor;
  info->restart = d.restart_interval;
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    // The length is tested before the comparison so that a short APP1 marker is not read past its
    // end. APP1 blocks without the Exif signature are passed over.
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
      continue;
    if (info->exifBlocks++ == 0 && m->data_length <= sizeof info->exif) {
      std::memcpy(info->exif, m->data, m->data_length);
      info->exifLength = m->data_length;
    }
  }

  if (rgb) {
    bool cmyk = d.num_components == 4;
    // libjpeg expands gray and YCbCr to RGB itself and turns YCCK into CMYK, but it has no
    // conversion from CMYK to RGB, so that step is done by hand below.
    d.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d);
    // Room for one CMYK row of the widest picture the generator accepts, 65500 pixels of 4 bytes.
    unsigned char row[4 * 65500];
    while (d.output_scanline < d.output_height) {
      // Worked out before the read, because jpeg_read_scanlines advances output_scanline.
      unsigned char* out = rgb + static_cast<size_t>(d.output_scanline) * d.output_width * 3;
      JSAMPROW rows[1] = {cmyk ? row : out};
      jpeg_read_scanlines(&d, rows, 1);
      if (cmyk) {
        // The samples are inverted, so 255 means no ink and the product with K darkens the colour.
        // Adding 127 rounds to nearest: C = 200 and K = 128 give 25600, then 25727 / 255 = 100.
        for (JDIMENSION x = 0; x < d.output_width; ++x)
          for (int c = 0; c < 3; ++c)
            out[3 * x + c] = static_cast<unsigned char>((row[4 * x + c] * row[4 * x + 3] + 127) / 255);
      }
    }
    jpeg_finish_decompress(&d);
    // Read after jpeg_finish_decompress, which may still meet bad data on its way to the end of
    // the file.
    info->warnings = err.pub.num_warnings;
  }
  jpeg_destroy_decompress(&d);
  return true;
}

bool ReadHeader(const std::vector<unsigned char>& jpeg, JpegInfo* info) {
  return ReadJpeg(jpeg.data(), jpeg.size(), info, nullptr);
}

// Decodes to RGB; on failure *pixels is empty.
bool Decode(const std::vector<unsigned char>& jpeg, JpegInfo* info, std::vector<unsigned char>* pixels) {
  pixels->clear();
  if (!ReadHeader(jpeg, info)) return false;
  // The first pass supplied the dimensions; three bytes per pixel is what ReadJpeg writes for
  // every colour kind, gray and CMYK included.
  pixels->resize(static_cast<size_t>(info->width) * info->height * 3);
  if (ReadJpeg(jpeg.data(), jpeg.size(), info, pixels->data())) return true;
  // An error can strike halfway through the rows, so the partly filled buffer is dropped.
  pixels->clear();
  return false;
}

// ASSERT_EQ cannot be used in a function that returns a value, so a failure is only recorded here
// and the test goes on with whatever is in the vector.
std::vector<unsigned char> Encode(const PictureSpec& recipe) {
  std::vector<unsigned char> out;
  EXPECT_EQ(0, WritePictureToMemory(&out, recipe));
  return out;
}

// A file that cannot be opened gives an empty vector, which then differs from the encoded picture
// it is compared with.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

// True for directories and devices as well as for regular files.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class PictureGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "picture_gen_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // `pattern` holds the real name only after the call.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload is used so that a failed cleanup does not throw out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST(PictureGen, HeaderMatchesSettings) {
  // Fields not named in a recipe keep the PictureSpec defaults, so a case without lumaH and lumaV
  // expects 2x2 sampling, even for gray and CMYK. Designators have to follow the order of
  // declaration.
  struct Case {
    const char* name;
    PictureSpec recipe;
    int components;
    J_COLOR_SPACE colorSpace;
    bool adobe;
  } cases[] = {
      {"default rgb", {}, 3, JCS_YCbCr, false},
      {"gray 4:4:4", {.width = 320, .height = 200, .colour = PictureColour::Gray, .lumaH = 1, .lumaV = 1},
       1, JCS_GRAYSCALE, false},
      {"cmyk 4:4:4", {.width = 200, .height = 120, .colour = PictureColour::Cmyk, .lumaH = 1, .lumaV = 1},
       4, JCS_CMYK, true},
      {"ycck 4:2:0 progressive", {.width = 200, .height = 120, .colour = PictureColour::Ycck, .progressive = true},
       4, JCS_YCCK, true},
      {"rgb 4:2:2 progressive", {.width = 333, .height = 101, .progressive = true, .lumaH = 2, .lumaV = 1},
       3, JCS_YCbCr, false},
      {"rgb 4:4:0 arithmetic restart 7",
       {.width = 250, .height = 90, .lumaH = 1, .lumaV = 2, .arithmetic = true, .restartInterval = 7},
       3, JCS_YCbCr, false},
      {"rgb 4:4:4 progressive arithmetic restart 1",
       {.width = 64, .height = 64, .progressive = true, .lumaH = 1, .lumaV = 1, .arithmetic = true,
        .restartInterval = 1},
       3, JCS_YCbCr, false},
      {"cmyk arithmetic restart 65535",
       {.width = 40, .height = 30, .colour = PictureColour::Cmyk, .arithmetic = true, .restartInterval = 65535},
       4, JCS_CMYK, true},
      {"1x1 quality 100", {.width = 1, .height = 1, .quality = 100}, 3, JCS_YCbCr, false},
      {"17x9 quality 1 gray", {.width = 17, .height = 9, .colour = PictureColour::Gray, .quality = 1},
       1, JCS_GRAYSCALE, false},
      {"wide 4000x2", {.width = 4000, .height = 2, .mark = true}, 3, JCS_YCbCr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> jpeg = Encode(c.recipe);
    JpegInfo info;
    std::vector<unsigned char> pixels;
    // A full decode and not just the header, because the warnings checked at the end of the loop
    // come from decoding the pixel data.
    ASSERT_TRUE(Decode(jpeg, &info, &pixels));
    EXPECT_EQ(c.recipe.width, info.width);
    EXPECT_EQ(c.recipe.height, info.height);
    EXPECT_EQ(c.components, info.components);
    EXPECT_EQ(c.colorSpace, info.colorSpace);
    EXPECT_EQ(c.adobe, info.adobe);
    EXPECT_EQ(c.recipe.progressive, info.progressive);
    EXPECT_EQ(c.recipe.arithmetic, info.arithmetic);
    EXPECT_EQ(c.recipe.lumaH, info.h0);
    EXPECT_EQ(c.recipe.lumaV, info.v0);
    EXPECT_EQ(static_cast<unsigned>(c.recipe.restartInterval), info.restart);
    // None of these recipes asks for an EXIF field, so no block may appear.
    EXPECT_EQ(0, info.exifBlocks);
    EXPECT_EQ(0, info.warnings);
  }
}

TEST(PictureGen, SameSeedSameBytesOtherSeedOtherBytes) {
  const PictureSpec recipes[] = {
      {},
      {.width = 300, .height = 200, .colour = PictureColour::Cmyk, .progressive = true, .seed = 99},
      {.width = 123, .height = 45, .colour = PictureColour::Gray, .arithmetic = true, .mark = true,
       .exifOrientation = 6},
  };
  for (const PictureSpec& recipe : recipes) {
    SCOPED_TRACE(testing::Message() << recipe.width << "x" << recipe.height << " seed " << recipe.seed);
    std::vector<unsigned char> a = Encode(recipe), b = Encode(recipe);
    // Two failed encodings would both be empty and compare equal, so that is ruled out first.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    PictureSpec other = recipe;
    // Only the seed differs, so any change in the bytes comes from the generated content.
    other.seed = recipe.seed + 1;
    EXPECT_NE(a, Encode(other));
  }
}

TEST_F(PictureGenTest, FileHoldsTheSameBytesAsMemory) {
  PictureSpec recipe{.width = 210, .height = 150, .colour = PictureColour::Ycck, .seed = 5, .mark = true};
  ASSERT_EQ(0, WritePicture(Path("a.jpg"), recipe));
  EXPECT_EQ(Encode(recipe), ReadFile(Path("a.jpg")));
}

// A photograph at quality 85 takes roughly 1..4 bits per pixel; a flat or
// smooth synthetic picture far less (a flat one about 0.05). The content must also vary on a large
// scale and in detail, as a photograph's does.
TEST(PictureGen, CompressesLikeAPhotograph) {
  const PictureSpec recipe;  // 640x480 RGB, quality 85
  std::vector<unsigned char> jpeg = Encode(recipe);
  // The picture has 307200 pixels, so the limits below correspond to 30720 bytes at 0.8 bits per
  // pixel and 153600 bytes at 4.0.
  double bpp = 8.0 * jpeg.size() / (recipe.width * recipe.height);
  std::printf("640x480 RGB quality 85: %zu bytes, %.2f bits per pixel\n", jpeg.size(), bpp);
  EXPECT_GE(bpp, 0.8);
  EXPECT_LE(bpp, 4.0);

  JpegInfo info;
  std::vector<unsigned char> px;
  ASSERT_TRUE(Decode(jpeg, &info, &px));
  const size_t n = static_cast<size_t>(recipe.width) * recipe.height;
  std::set<int> levels;
  double sum = 0, sum2 = 0, neighbour = 0;
  for (size_t i = 0; i < n; ++i) {
    // Integer luma: the weights add up to 256, so the shift brings the result back to 0..255.
    int y = (77 * px[3 * i] + 150 * px[3 * i + 1] + 29 * px[3 * i + 2]) >> 8;
    levels.insert(y);
    sum += y;
    sum2 += static_cast<double>(y) * y;
    // The first pixel of a row is left out, since the one before it in memory is the end of the
    // row above. That is why the average below divides by n minus one pixel per row, 306720 steps
    // here.
    if (i % recipe.width != 0) neighbour += std::abs(px[3 * i + 1] - px[3 * (i - 1) + 1]);
  }
  // The variance is the mean of the squares minus the square of the mean, so one pass over the
  // pixels is enough.
  double mean = sum / n, spread = std::sqrt(sum2 / n - mean * mean);
  double detail = neighbour / (n - recipe.height);
  std::printf("luma: %zu levels, standard deviation %.1f, mean neighbour step %.2f\n", levels.size(),
              spread, detail);
  EXPECT_GE(levels.size(), 100u);
  EXPECT_GE(spread, 15.0);  // large-scale variation
  EXPECT_GE(detail, 2.0);   // texture and noise
}

TEST(PictureGen, ExifOrientationBlock) {
  struct Case {
    PictureColour colour;
    int orientation;
    bool bigEndian;
  } cases[] = {
      {PictureColour::Rgb, 1, false},  {PictureColour::Rgb, 2, true},   {PictureColour::Rgb, 3, false},
      {PictureColour::Rgb, 4, true},   {PictureColour::Rgb, 5, false},  {PictureColour::Rgb, 6, true},
      {PictureColour::Rgb, 7, false},  {PictureColour::Rgb, 8, true},   {PictureColour::Rgb, 6, false},
      {PictureColour::Rgb, 8, false},  {PictureColour::Rgb, 1, true},
      {PictureColour::Rgb, 9, false},       // out of range, as written by a broken camera
      {PictureColour::Rgb, 0xFFFF, true},   // the largest SHORT
      {PictureColour::Rgb, 0x1234, false},  // byte order shows in the value
      {PictureColour::Rgb, 0x1234, true},
      {PictureColour::Gray, 3, false}, {PictureColour::Cmyk, 6, true},  {PictureColour::Ycck, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << static_cast<int>(c.colour) << " orientation "
                                    << c.orientation << (c.bigEndian ? " MM" : " II"));
    PictureSpec recipe{.width = 48, .height = 32, .colour = c.colour, .exifOrientation = c.orientation,
                     .exifBigEndian = c.bigEndian};
    JpegInfo info;
    ASSERT_TRUE(ReadHeader(Encode(recipe), &info));
    ASSERT_EQ(1, info.exifBlocks);
    const unsigned char* t = info.exif + 6;  // the TIFF header
    // 32 bytes: signature, TIFF header, entry count, one entry and the offset of the next IFD.
    // Anything shorter would make the reads below run past the data.
    ASSERT_GE(info.exifLength, 6u + 8u + 2u + 12u + 4u);
    // Offsets count from the TIFF header, as they do in the file. The byte order comes from the
    // case and not from the block, so a value written in the wrong order shows: 0x1234 would read
    // back as 0x3412.
    auto get16 = [&](unsigned at) {
      return c.bigEndian ? (t[at] << 8) | t[at + 1] : t[at] | (t[at + 1] << 8);
    };
    auto get32 = [&](unsigned at) {
      return c.bigEndian ? (get16(at) << 16) | get16(at + 2) : get16(at) | (get16(at + 2) << 16);
    };
    EXPECT_EQ(c.bigEndian ? 'M' : 'I', t[0]);
    EXPECT_EQ(t[0], t[1]);
    EXPECT_EQ(42, get16(2));
    const unsigned ifd = static_cast<unsigned>(get32(4));
    // The offset comes from the block itself, so it is checked against the payload before it is
    // followed.
    ASSERT_LE(ifd + 2 + 12 + 4, info.exifLength - 6);
    EXPECT_EQ(1, get16(ifd));           // entries
    EXPECT_EQ(0x0112, get16(ifd + 2));  // Orientation
    EXPECT_EQ(3, get16(ifd + 4));       // SHORT
    EXPECT_EQ(1, get32(ifd + 6));       // count
    // The entry starts at ifd + 2 and its value field 8 bytes later. A SHORT occupies the first
    // two bytes of that field in either byte order.
    EXPECT_EQ(c.orientation, get16(ifd + 10));
    EXPECT_EQ(0, get32(ifd + 14));      // no next IFD
  }
}

// The mark must still stand out after compression, so that a test can tell
// which corner it ended up in.
TEST(PictureGen, MarkSitsInTheTopLeftCorner) {
  enum Look { Red, Black };
  struct Case {
    const char* name;
    PictureSpec recipe;
    Look look;
  } cases[] = {
      {"rgb landscape", {.mark = true}, Red},
      {"rgb portrait 4:4:4", {.width = 300, .height = 500, .seed = 3, .lumaH = 1, .lumaV = 1, .mark = true}, Red},
      {"rgb small quality 30", {.width = 64, .height = 48, .quality = 30, .seed = 8, .mark = true}, Red},
      {"cmyk", {.width = 320, .height = 240, .colour = PictureColour::Cmyk, .seed = 4, .mark = true}, Red},
      {"ycck progressive",
       {.width = 240, .height = 320, .colour = PictureColour::Ycck, .progressive = true, .seed = 5, .mark = true},
       Red},
      {"gray", {.width = 320, .height = 240, .colour = PictureColour::Gray, .seed = 6, .mark = true}, Black},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegInfo info;
    std::vector<unsigned char> px;
    ASSERT_TRUE(Decode(Encode(c.recipe), &info, &px));
    const int w = info.width, h = info.height;
    // The same rule as in PictureSpec: 640x480 gives a side of 120 and 64x48 one of 12, so the
    // centre of the mark lies at 60,60 and 6,6.
    const int side = (w < h ? w : h) / 4;
    // Mean colour of the 3x3 block centred on (cx, cy).
    auto mean = [&](int cx, int cy, int* rgb) {
      // Averaging nine pixels evens out compression noise. The centre must be at least one pixel
      // away from every edge, because the block is not clipped.
      for (int ch = 0; ch < 3; ++ch) {
        int s = 0;
        for (int y = cy - 1; y <= cy + 1; ++y)
          for (int x = cx - 1; x <= cx + 1; ++x) s += px[(static_cast<size_t>(y) * w + x) * 3 + ch];
        rgb[ch] = s / 9;
      }
    };
    auto isRed = [](const int* p) { return p[0] >= 200 && p[1] <= 60 && p[2] <= 60; };
    // Looser than isRed, so that its negation is the stronger claim. Unmarked content keeps red
    // within 60 levels of the larger of green and blue, which leaves 40 levels for compression
    // error.
    auto isReddish = [](const int* p) { return p[0] - (p[1] > p[2] ? p[1] : p[2]) >= 100; };
    auto isBlack = [](const int* p) { return p[0] <= 12; };
    // Unmarked content does not go below 40, so 28 leaves 12 levels for compression error. One
    // channel is enough, as gray decodes to three equal ones.
    auto isDarkish = [](const int* p) { return p[0] <= 28; };

    int centre[3];
    mean(side / 2, side / 2, centre);
    SCOPED_TRACE(testing::Message() << "centre " << centre[0] << "," << centre[1] << "," << centre[2]);
    EXPECT_TRUE(c.look == Red ? isRed(centre) : isBlack(centre));
    // The other three corners, 2 pixels in from the edges so that the 3x3 block stays inside the
    // picture.
    const int corners[3][2] = {{w - 3, 2}, {2, h - 3}, {w - 3, h - 3}};
    for (const auto& at : corners) {
      int p[3];
      mean(at[0], at[1], p);
      SCOPED_TRACE(testing::Message() << "corner " << at[0] << "," << at[1] << ": " << p[0] << ","
                                      << p[1] << "," << p[2]);
      EXPECT_FALSE(c.look == Red ? isReddish(p) : isDarkish(p));
    }

    // Without the mark the same picture has nothing of the kind there.
    PictureSpec plain = c.recipe;
    // The size is unchanged, so `side` still applies, and `mean` reads the new pixels because it
    // captures `px` by reference. This shows that the colour found above came from the mark and
    // not from the scene.
    plain.mark = false;
    ASSERT_TRUE(Decode(Encode(plain), &info, &px));
    mean(side / 2, side / 2, centre);
    EXPECT_FALSE(c.look == Red ? isReddish(centre) : isDarkish(centre));
  }
}

TEST_F(PictureGenTest, BadSpecIsRefusedWithoutOutput) {
  // Each case breaks one rule and leaves the rest at valid defaults. With 3x3 sampling every
  // factor is in range, but the three components need 9 + 1 + 1 = 11 blocks, one more than an MCU
  // may hold.
  struct Case {
    const char* name;
    PictureSpec recipe;
  } cases[] = {
      {"zero width", {.width = 0}},
      {"negative height", {.height = -4}},
      {"width beyond JPEG's limit", {.width = 65501}},
      {"quality 0", {.quality = 0}},
      {"quality 101", {.quality = 101}},
      {"sampling 0", {.lumaH = 0}},
      {"sampling 5", {.lumaV = 5}},
      {"MCU of 11 blocks, refused by the library", {.lumaH = 3, .lumaV = 3}},
      {"restart interval -1", {.restartInterval = -1}},
      {"restart interval 65536", {.restartInterval = 65536}},
      {"orientation -1", {.exifOrientation = -1}},
      {"orientation beyond a SHORT", {.exifOrientation = 65536}},
      {"make of 65 characters", {.exifMake = std::string(65, 'M')}},
      {"lens of 65 characters", {.exifLens = std::string(65, 'L')}},
      {"ISO beyond a SHORT", {.exifIso = 65536}},
      {"latitude beyond 90", {.exifGps = true, .exifLatitude = 90.5}},
      {"longitude beyond 180", {.exifGps = true, .exifLongitude = -181}},
      {"unknown colour", {.colour = static_cast<PictureColour>(9)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand, so the check for an empty vector proves that a failure clears old
    // contents.
    std::vector<unsigned char> out{1, 2, 3};
    EXPECT_EQ(2, WritePictureToMemory(&out, c.recipe));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(2, WritePicture(Path("bad.jpg"), c.recipe));
    EXPECT_FALSE(Exists(Path("bad.jpg")));
  }
}

TEST_F(PictureGenTest, UnwritableFileGivesOne) {
  // A valid recipe, so that the result has to be 1 for the file and not 2 for the settings.
  const PictureSpec recipe{.width = 64, .height = 48};
  EXPECT_EQ(1, WritePicture(Path("missing/a.jpg"), recipe));  // no such folder
  EXPECT_EQ(1, WritePicture(dir_, recipe));                   // a folder
  // Not every system has this device, so the step is skipped where it is missing. A partly written
  // file is normally removed, and that removal must not extend to a device.
  if (Exists("/dev/full")) {
    // Every write fails with "no space left"; the device must survive.
    EXPECT_EQ(1, WritePicture("/dev/full", recipe));
    EXPECT_TRUE(Exists("/dev/full"));
  }
}

// The block's IFDs read back by hand (little-endian): IFD0 names the Exif
// sub-IFD and the GPS IFD, each entry of the tag and type written, the
// position as degrees, minutes and thousandths of seconds with its sides.
TEST(ExifBlockTest, Layout) {
  struct {
    const char* name;
    double latitude, longitude;
    const char *latitudeRef, *longitudeRef;
    // For 48.858222 the fraction times 60 is 51.49332, so 51 minutes, and 0.49332 times 60 is
    // 29.5992 seconds, stored as 29599. The values carry no sign: -33.5 becomes 33 degrees 30
    // minutes with the reference "S".
    uint32_t dms[6];  // degrees, minutes, seconds * 1000 of each
  } cases[] = {
      {"north east", 48.858222, 2.2945, "N", "E", {48, 51, 29599, 2, 17, 40200}},
      {"south west", -33.5, -70.25, "S", "W", {33, 30, 0, 70, 15, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureSpec recipe;
    recipe.exifMake = "Make";
    recipe.exifModel = "A model";
    recipe.exifOrientation = 3;
    recipe.exifIso = 100;
    recipe.exifFNumber = {4, 1};
    recipe.exifGps = true;
    recipe.exifLatitude = c.latitude;
    recipe.exifLongitude = c.longitude;
    const std::vector<unsigned char> block = BuildExifBlock(recipe);
    ASSERT_GT(block.size(), 6u + 8u);
    // Offsets inside the block count from the TIFF header, which follows the 6-byte signature.
    const unsigned char* t = block.data() + 6;
    const size_t size = block.size() - 6;
    auto u16 = [&](size_t at) { return static_cast<unsigned>(t[at] | (t[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t), 4), std::string("II*\0", 4));
    // Tag and type of each entry of the IFD at `ifd`, and where each value is.
    auto entries = [&](uint32_t ifd) {
      std::vector<std::pair<unsigned, unsigned>> found;
      if (ifd + 2 > size) return found;
      // The entry count is taken from the data, so the loop also stops at the end of the block. A
      // broken count then gives a wrong list and not a read out of bounds.
      for (unsigned i = 0; i < u16(ifd) && ifd + 2 + 12 * (i + 1) <= size; ++i)
        found.push_back({u16(ifd + 2 + 12 * i), u16(ifd + 4 + 12 * i)});
      return found;
    };
    // Gives the position of the tag's 4-byte value field, or 0 when the tag is absent. For values
    // longer than 4 bytes that field holds an offset, so the caller needs one more u32 to reach
    // them.
    auto value = [&](uint32_t ifd, unsigned tag) {
      for (unsigned i = 0; i < u16(ifd); ++i)
        if (u16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i + 8;
      return uint32_t{0};
    };
    const uint32_t ifd0 = u32(4);
    // Comparing the whole list also checks that the tags are in ascending order and that no
    // unrequested one is present.
    EXPECT_EQ(entries(ifd0), (std::vector<std::pair<unsigned, unsigned>>{
                                 {0x010F, 2}, {0x0110, 2}, {0x0112, 3}, {0x8769, 4}, {0x8825, 4}}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + u32(value(ifd0, 0x0110))), 8),
              std::string("A model\0", 8));
    // With its closing zero "Make" takes 5 bytes, just too many for the value field, so it is
    // reached through an offset.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + u32(value(ifd0, 0x010F)))), "Make");
    const uint32_t sub = u32(value(ifd0, 0x8769)), gps = u32(value(ifd0, 0x8825));
    EXPECT_EQ(entries(sub), (std::vector<std::pair<unsigned, unsigned>>{{0x829D, 5}, {0x8827, 3}}));
    // The inner u32 fetches the offset of the 8-byte RATIONAL and the outer one its numerator; the
    // denominator follows 4 bytes later.
    EXPECT_EQ(u32(u32(value(sub, 0x829D))), 4u);
    EXPECT_EQ(u32(u32(value(sub, 0x829D)) + 4), 1u);
    // A SHORT fits in the entry, so there is no offset to follow.
    EXPECT_EQ(u16(value(sub, 0x8827)), 100u);
    ASSERT_EQ(entries(gps), (std::vector<std::pair<unsigned, unsigned>>{
                                {0, 1}, {1, 2}, {2, 5}, {3, 2}, {4, 5}}));
    // One letter and its zero fit in the entry, so the text is read in place.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + value(gps, 1))), c.latitudeRef);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + value(gps, 3))), c.longitudeRef);
    const uint32_t lat = u32(value(gps, 2)), lon = u32(value(gps, 4));
    ASSERT_LE(lon + 24, size);
    // Each coordinate is three RATIONALs of 8 bytes, so the numerators are 8 bytes apart.
    const uint32_t got[6] = {u32(lat), u32(lat + 8), u32(lat + 16), u32(lon), u32(lon + 8), u32(lon + 16)};
    // Degrees and minutes must match exactly; only the thousandths of a second, at indexes 2 and
    // 5, may be off by one through rounding.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], c.dms[k], k % 3 == 2 ? 1 : 0) << k;
    EXPECT_EQ(u32(lat + 20), 1000u);
  }
  EXPECT_TRUE(BuildExifBlock(PictureSpec{}).empty());
}

// Returns the tool's exit status, or -1 when it did not exit normally. The shell splits `args`, so
// callers quote values that contain spaces. PICTUREGEN_PATH is a macro that the build has to
// define.
int RunTool(const std::string& args) {
  std::string command = std::string(PICTUREGEN_PATH) + " " + args + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PictureGenTest, CommandLine) {
  // Every option at once: the file is byte for byte what the library call makes.
  const std::string out = Path("cli.jpg");
  ASSERT_EQ(0, RunTool("--width 96 --height 64 --colour cmyk --progressive --quality 90 --seed 7 "
                       "--sampling 440 --arithmetic --restart 3 --mark --exif-orientation 6 "
                       "--exif-big-endian " + out));
  const PictureSpec recipe{.width = 96, .height = 64, .colour = PictureColour::Cmyk, .progressive = true,
                         .quality = 90, .seed = 7, .lumaH = 1, .lumaV = 2, .arithmetic = true,
                         .restartInterval = 3, .mark = true, .exifOrientation = 6, .exifBigEndian = true};
  EXPECT_EQ(Encode(recipe), ReadFile(out));
  // The camera's tags and a position, as a picture and as the block alone.
  const std::string camera =
      "--width 16 --height 8 --exif-make Canon --exif-model 'Canon EOS 5D' --exif-lens 'EF 50mm' "
      "--exif-focal 50/1 --exif-fnumber 18/10 --exif-exposure 1/125 --exif-iso 200 "
      "--exif-gps -33.8568,151.2153 ";
  // The same values as in the command line above, set by hand. The negative latitude there also
  // shows that a value beginning with a dash is not mistaken for an option.
  PictureSpec cameraRecipe{.width = 16, .height = 8};
  cameraRecipe.exifMake = "Canon";
  cameraRecipe.exifModel = "Canon EOS 5D";
  cameraRecipe.exifLens = "EF 50mm";
  cameraRecipe.exifFocalLength = {50, 1};
  cameraRecipe.exifFNumber = {18, 10};
  cameraRecipe.exifExposure = {1, 125};
  cameraRecipe.exifIso = 200;
  cameraRecipe.exifGps = true;
  cameraRecipe.exifLatitude = -33.8568;
  cameraRecipe.exifLongitude = 151.2153;
  ASSERT_EQ(0, RunTool(camera + Path("camera.jpg")));
  EXPECT_EQ(Encode(cameraRecipe), ReadFile(Path("camera.jpg")));
  // The picture size is still on the command line but has no effect on the block.
  ASSERT_EQ(0, RunTool(camera + "--exif-block-only " + Path("camera.exif")));
  EXPECT_EQ(BuildExifBlock(cameraRecipe), ReadFile(Path("camera.exif")));
  // Defaults.
  ASSERT_EQ(0, RunTool(Path("plain.jpg")));
  EXPECT_EQ(Encode(PictureSpec{}), ReadFile(Path("plain.jpg")));
  EXPECT_EQ(0, RunTool("--help"));

  struct Case {
    const char* name;
    const char* args;  // the output name is appended
  } bad[] = {
      {"width not a number", "--width abc"},
      {"width with trailing text", "--width 12x"},
      {"width 0", "--width 0"},
      {"width 65501", "--width 65501"},
      {"negative height", "--height -5"},
      {"quality 101", "--quality 101"},
      {"seed beyond 32 bits", "--seed 4294967296"},
      {"unknown colour", "--colour purple"},
      {"unknown sampling", "--sampling 411"},
      {"unknown option", "--frobnicate"},
      {"two output names", "other.jpg"},
      {"focal length without a denominator", "--exif-focal 24"},
      {"f-number beyond 32 bits", "--exif-fnumber 4294967296/1"},
      {"ISO 0", "--exif-iso 0"},
      {"make of 65 characters", "--exif-make AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"latitude beyond 90", "--exif-gps 90.5,0"},
      {"position without a longitude", "--exif-gps 45"},
      {"block of no field", "--exif-block-only"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so a file left by one failing case does not make the next ones
    // fail too.
    std::filesystem::remove(Path("bad.jpg"));
    EXPECT_EQ(1, RunTool(std::string(c.args) + " " + Path("bad.jpg")));
    EXPECT_FALSE(Exists(Path("bad.jpg")));
  }
  EXPECT_EQ(1, RunTool(""));                         // no output name
  // The option comes last here, so a valid output name is already known when its value turns out
  // to be missing.
  EXPECT_EQ(1, RunTool(Path("bad.jpg") + " --restart"));  // value missing
  EXPECT_FALSE(Exists(Path("bad.jpg")));
  EXPECT_EQ(1, RunTool(Path("missing/a.jpg")));      // cannot be written
  // The case with two output names passes this one first, relative to the working directory; it
  // must not have been written before the second name was refused.
  EXPECT_FALSE(Exists("other.jpg"));
}

}  // namespace
