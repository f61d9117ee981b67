#include "imaging/picture_formats.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/decoder_budget.h"
#include "imaging/heif_boxes.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/format_gen.h"

namespace {

using Bytes = std::vector<unsigned char>;

// --- Helpers ---------------------------------------------------------------------------

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A file's bytes (a seed of the fuzz corpus).
Bytes ReadBytes(const std::string& path) { return ToBytes(ReadFile(path)); }

void WriteBytes(const std::string& name, const Bytes& bytes) {
  WriteFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes Make(const FormatPictureSpec& recipe) {
  Bytes bytes;
  std::string error;
  EXPECT_EQ(MakeFormatPicture(&bytes, recipe, &error), 0) << error;
  return bytes;
}

// The upright RGB a reader should give for a recipe: its pixels composed
// over white, computed here on its own.
Bytes ExpectedRgb(const FormatPictureSpec& recipe) {
  const Bytes rgba = RecipePixels(recipe);
  Bytes rgb(rgba.size() / 4 * 3);
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    const unsigned a = rgba[4 * i + 3];
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<unsigned char>((rgba[4 * i + c] * a + 255 * (255 - a) + 127) / 255);
  }
  return rgb;
}

// The mean and the largest difference of two RGB buffers of one size.
struct Difference {
  double mean = 0;
  int most = 0;
};
Difference Compare(const Bytes& a, const Bytes& b) {
  Difference d;
  if (a.size() != b.size() || a.empty()) {
    d.mean = d.most = 255;
    return d;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int{a[i]} - int{b[i]});
    sum += static_cast<uint64_t>(e);
    d.most = std::max(d.most, e);
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(a.size());
  return d;
}

const unsigned char* PixelAt(const DecodedPicture& p, int x, int y) {
  return p.rgb.data() + (static_cast<size_t>(y) * p.width + x) * 3;
}

bool IsLossless(FormatKind kind) { return kind == FormatKind::kPng || kind == FormatKind::kWebpLossless; }

const char* Extension(FormatKind kind) {
  switch (kind) {
    case FormatKind::kPng: return ".png";
    case FormatKind::kWebpLossy:
    case FormatKind::kWebpLossless: return ".webp";
    case FormatKind::kHeic: return ".heic";
    case FormatKind::kAvif: return ".avif";
  }
  return "";
}

std::string KindName(FormatKind kind) {
  switch (kind) {
    case FormatKind::kPng: return "png";
    case FormatKind::kWebpLossy: return "webp";
    case FormatKind::kWebpLossless: return "webp-lossless";
    case FormatKind::kHeic: return "heic";
    case FormatKind::kAvif: return "avif";
  }
  return "";
}

// While it lives, whatever is written to the process's standard error goes
// to a file: a reader given a sink must write nothing there itself.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* file = std::tmpfile();
    fd_ = dup(fileno(file));
    std::fclose(file);
    dup2(fd_, 2);
  }
  ~StandardErrorCapture() { Stop(); }
  std::string Stop() {
    if (saved_ < 0) return text_;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    lseek(fd_, 0, SEEK_SET);
    char piece[512];
    ssize_t got;
    while ((got = read(fd_, piece, sizeof piece)) > 0) text_.append(piece, static_cast<size_t>(got));
    close(fd_);
    return text_;
  }

 private:
  int saved_ = -1, fd_ = -1;
  std::string text_;
};

// One decode and one size read of `name` in the test's folder, with their
// messages and anything written to standard error meanwhile.
struct Outcome {
  int decoded = -1, sized = -1;
  DecodedPicture picture;
  int width = -1, height = -1;
  CapturedLog messages;
  std::string standardError;
};

Outcome Read(const std::string& root, const std::string& name, int box = 0) {
  Outcome o;
  StandardErrorCapture capture;
  o.decoded = DecodePicture(BaseFolder{root}, name, box, &o.picture, &o.messages);
  o.sized = ReadPictureSize(BaseFolder{root}, name, &o.width, &o.height, &o.messages);
  o.standardError = capture.Stop();
  return o;
}

std::string AllMessages(const CapturedLog& log) {
  std::string all;
  for (const auto& entry : log.entries) all += entry.text + "\n";
  return all;
}

// --- Names and bytes -----------------------------------------------------------------

TEST(PictureFormatTest, FormatOfName) {
  struct {
    const char* name;
    PictureFormat format;
  } cases[] = {
      {"a.png", PictureFormat::kPng},
      {"A.PNG", PictureFormat::kPng},
      {"dir\\b.WebP", PictureFormat::kWebp},
      {"c.heic", PictureFormat::kHeif},
      {"c.HEIF", PictureFormat::kHeif},
      {"d.avif", PictureFormat::kAvif},
      {"e.jpg", PictureFormat::kJpeg},
      {"e.JPEG", PictureFormat::kJpeg},
      {"e.jpe", PictureFormat::kJpeg},
      {"f.png_original", PictureFormat::kNone},  // a metadata editor's backup
      {".png", PictureFormat::kNone},            // nothing before the extension
      {"png", PictureFormat::kNone},
      {"g.gif", PictureFormat::kNone},
      {"h.avif.txt", PictureFormat::kNone},
      {"", PictureFormat::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureFormatOfName(c.name), c.format);
  }
}

// An ftyp box of `size` (the box's own size field) with these brands.
Bytes Ftyp(uint32_t size, const char* major, std::vector<const char*> compatible) {
  Bytes b = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
             static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size), 'f', 't', 'y', 'p'};
  b.insert(b.end(), major, major + 4);
  b.insert(b.end(), {0, 0, 0, 0});
  for (const char* brand : compatible) b.insert(b.end(), brand, brand + 4);
  return b;
}

TEST(PictureFormatTest, FormatOfBytes) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  Bytes largeBox = {0, 0, 0, 1, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 28, 'm', 'i', 'f', '1', 0, 0, 0, 0,
                    'h', 'e', 'i', 'c'};
  struct {
    const char* name;
    Bytes bytes;
    PictureFormat format;
  } cases[] = {
      {"PNG signature", png, PictureFormat::kPng},
      {"PNG signature cut", Bytes(png.begin(), png.begin() + 7), PictureFormat::kNone},
      {"RIFF WEBP", ToBytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), PictureFormat::kWebp},
      {"RIFF WAVE", ToBytes(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), PictureFormat::kNone},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, PictureFormat::kJpeg},
      {"JPEG without a third FF", {0xFF, 0xD8, 0x00}, PictureFormat::kNone},
      {"major heic", Ftyp(24, "heic", {"mif1"}), PictureFormat::kHeif},
      {"major mif1, compatible heic", Ftyp(24, "mif1", {"heic"}), PictureFormat::kHeif},
      {"sequence msf1", Ftyp(20, "msf1", {}), PictureFormat::kHeif},
      {"every HEIF brand", Ftyp(40, "heix", {"hevc", "hevx", "heim", "heis", "heic"}), PictureFormat::kHeif},
      // AVIF files list mif1 too: avif decides.
      {"major avif", Ftyp(28, "avif", {"mif1", "miaf"}), PictureFormat::kAvif},
      {"compatible avis after mif1", Ftyp(28, "mif1", {"miaf", "avis"}), PictureFormat::kAvif},
      {"other brands only", Ftyp(24, "isom", {"mp42"}), PictureFormat::kNone},
      // The minor version is not a brand.
      {"heic as minor version", {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 'h', 'e', 'i', 'c'},
       PictureFormat::kNone},
      // A brand past the box's end is not the box's.
      {"brand after the box", [] {
         Bytes b = Ftyp(20, "isom", {"mp42", "heic"});
         return b;
       }(),
       PictureFormat::kNone},
      {"box too short for its brands", Ftyp(12, "heic", {}), PictureFormat::kNone},
      {"box size 0: to the end", Ftyp(0, "isom", {"avif"}), PictureFormat::kAvif},
      {"64-bit box size", largeBox, PictureFormat::kHeif},
      {"64-bit box size cut", Bytes(largeBox.begin(), largeBox.begin() + 20), PictureFormat::kNone},
      {"no ftyp first", ToBytes(std::string("\0\0\0\x18metaheicmif1heic", 20)), PictureFormat::kNone},
      {"empty", {}, PictureFormat::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureFormatOfBytes(c.bytes.data(), c.bytes.size()), c.format);
  }
  EXPECT_EQ(PictureFormatOfBytes(nullptr, 10), PictureFormat::kNone);
}

TEST(PictureFormatTest, BytesFitName) {
  struct {
    const char* name;
    PictureFormat bytes;
    bool fits;
  } cases[] = {
      {"a.png", PictureFormat::kPng, true},
      {"a.png", PictureFormat::kWebp, false},
      {"a.webp", PictureFormat::kPng, false},
      {"a.heic", PictureFormat::kHeif, true},
      {"a.heic", PictureFormat::kAvif, false},
      {"a.avif", PictureFormat::kHeif, false},
      {"a.avif", PictureFormat::kAvif, true},
      {"a.HEIF", PictureFormat::kAvif, true},  // the container's general name
      {"a.heif", PictureFormat::kHeif, true},
      {"a.png", PictureFormat::kNone, false},
      {"a.txt", PictureFormat::kNone, false},
      {"a.jpg", PictureFormat::kJpeg, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureBytesFitName(c.name, c.bytes), c.fits);
  }
}

// --- Decoding: every format in every shape -------------------------------------------------

class PictureDecodeTest : public TempDirTest {};

// A row of the format table: how the recipe is changed from the plain
// 64 x 48 landscape with its red mark, and what is expected.
struct Shape {
  const char* name;
  void (*change)(FormatPictureSpec*);
};

const Shape kShapes[] = {
    {"landscape", [](FormatPictureSpec*) {}},
    {"portrait", [](FormatPictureSpec* r) { std::swap(r->width, r->height); }},
    {"tiny", [](FormatPictureSpec* r) {
       r->width = r->height = 1;
       r->mark = false;
     }},
    {"alpha", [](FormatPictureSpec* r) { r->alpha = true; }},
    {"deep", [](FormatPictureSpec* r) {
       r->pngBitDepth = 16;
       r->heifBitDepth = 10;
     }},
    {"rotated", [](FormatPictureSpec* r) { r->orientation = 6; }},
};

const FormatKind kKinds[] = {FormatKind::kPng, FormatKind::kWebpLossy, FormatKind::kWebpLossless,
                             FormatKind::kHeic, FormatKind::kAvif};

TEST_F(PictureDecodeTest, EveryFormatInEveryShape) {
  for (FormatKind kind : kKinds) {
    for (const Shape& shape : kShapes) {
      // WebP holds 8 bits only.
      if (std::string(shape.name) == "deep" && (kind == FormatKind::kWebpLossy || kind == FormatKind::kWebpLossless))
        continue;
      const std::string name = KindName(kind) + "_" + shape.name + Extension(kind);
      SCOPED_TRACE(name);
      FormatPictureSpec recipe;
      recipe.kind = kind;
      recipe.mark = true;
      shape.change(&recipe);
      WriteBytes(name, Make(recipe));
      const Outcome o = Read(root_, name);
      ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
      EXPECT_EQ(o.standardError, "");
      EXPECT_EQ(o.picture.width, recipe.width);
      EXPECT_EQ(o.picture.height, recipe.height);
      EXPECT_EQ(o.picture.fullWidth, recipe.width);
      EXPECT_EQ(o.picture.fullHeight, recipe.height);
      EXPECT_FALSE(o.picture.embeddedThumbnail);
      EXPECT_TRUE(o.picture.icc.empty());
      ASSERT_EQ(o.picture.rgb.size(), static_cast<size_t>(recipe.width) * recipe.height * 3);
      EXPECT_EQ(o.sized, 0) << AllMessages(o.messages);
      EXPECT_EQ(o.width, recipe.width);
      EXPECT_EQ(o.height, recipe.height);

      const Difference d = Compare(o.picture.rgb, ExpectedRgb(recipe));
      if (IsLossless(kind)) {
        EXPECT_EQ(d.most, 0);
      } else {
        EXPECT_LT(d.mean, 6.0);
      }
      if (recipe.mark) {
        // The middle of the red square, upright in every shape.
        const int side = std::min(recipe.width, recipe.height) / 4;
        const unsigned char* p = PixelAt(o.picture, side / 2, side / 2);
        EXPECT_GT(p[0], 200);
        EXPECT_LT(p[1], 60);
        EXPECT_LT(p[2], 60);
      }
      if (recipe.alpha) {
        // Fully transparent: white; WebP keeps alpha exactly even when lossy.
        const unsigned char* p = PixelAt(o.picture, recipe.width - 2, recipe.height / 2);
        const int tolerance = kind == FormatKind::kHeic || kind == FormatKind::kAvif ? 12 : 0;
        for (int c = 0; c < 3; ++c) EXPECT_GE(p[c], 255 - tolerance) << c;
      }
    }
  }
}

TEST_F(PictureDecodeTest, CutShortOrWronglyNamed) {
  for (FormatKind kind : kKinds) {
    FormatPictureSpec recipe;
    recipe.kind = kind;
    const Bytes whole = Make(recipe);
    // Cut short: the header stays whole, the pixels do not.  libheif checks
    // at the header already that the image data lie inside the file.
    {
      const bool heif = kind == FormatKind::kHeic || kind == FormatKind::kAvif;
      const std::string name = KindName(kind) + "_cut" + Extension(kind);
      SCOPED_TRACE(name);
      WriteBytes(name, Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 6 / 10)));
      const Outcome o = Read(root_, name);
      EXPECT_EQ(o.decoded, 3);
      EXPECT_TRUE(o.picture.rgb.empty());
      EXPECT_EQ(o.picture.width, 0);
      EXPECT_FALSE(o.messages.entries.empty());
      for (const auto& entry : o.messages.entries) EXPECT_TRUE(entry.standardError) << entry.text;
      EXPECT_EQ(o.standardError, "");
      EXPECT_EQ(o.sized, heif ? 3 : 0) << AllMessages(o.messages);
      EXPECT_EQ(o.width, heif ? -1 : recipe.width);
    }
    // Cut in the header: neither reads.
    {
      const std::string name = KindName(kind) + "_header" + Extension(kind);
      SCOPED_TRACE(name);
      WriteBytes(name, Bytes(whole.begin(), whole.begin() + 20));
      const Outcome o = Read(root_, name);
      EXPECT_EQ(o.decoded, 3);
      EXPECT_EQ(o.sized, 3);
      EXPECT_EQ(o.width, -1);
      EXPECT_EQ(o.standardError, "");
    }
    // The same bytes under every other format's name.
    for (FormatKind other : kKinds) {
      if (std::string(Extension(other)) == Extension(kind)) continue;
      const std::string name = KindName(kind) + "_as" + Extension(other);
      SCOPED_TRACE(name);
      WriteBytes(name, whole);
      const Outcome o = Read(root_, name);
      EXPECT_EQ(o.decoded, 3);
      EXPECT_EQ(o.sized, 3);
      ASSERT_EQ(o.messages.entries.size(), 2u);
      const std::string said = o.messages.entries[0].text;
      EXPECT_NE(said.find("Picture file is not"), std::string::npos) << said;
      EXPECT_TRUE(o.messages.entries[0].standardError);
    }
  }
  // An AVIF picture named .heif is one: the container's name.
  FormatPictureSpec avif;
  avif.kind = FormatKind::kAvif;
  WriteBytes("avif.heif", Make(avif));
  EXPECT_EQ(Read(root_, "avif.heif").decoded, 0);
  // Text under a picture's name, and a JPEG picture under a PNG name.
  WriteFile("text.png", "not a picture at all");
  Outcome o = Read(root_, "text.png");
  EXPECT_EQ(o.decoded, 3);
  ASSERT_FALSE(o.messages.entries.empty());
  EXPECT_EQ(o.messages.entries[0].text, "Picture file is not PNG as its name says");
  WriteBytes("jpeg.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
  o = Read(root_, "jpeg.png");
  ASSERT_FALSE(o.messages.entries.empty());
  EXPECT_EQ(o.messages.entries[0].text, "Picture file is not PNG as its name says, but JPEG");
}

TEST_F(PictureDecodeTest, NamesAndArguments) {
  FormatPictureSpec recipe;
  WriteBytes("a.png", Make(recipe));
  DecodedPicture picture;
  int w = -1, h = -1;
  CapturedLog log;
  // Not this module's: JPEG names and others; nothing said.
  EXPECT_EQ(DecodePicture(BaseFolder{root_}, "a.jpg", 0, &picture, &log), 1);
  EXPECT_EQ(DecodePicture(BaseFolder{root_}, "a.gif", 0, &picture, &log), 1);
  EXPECT_EQ(DecodePicture(BaseFolder{root_}, "", 0, &picture, &log), 1);
  EXPECT_EQ(DecodePicture(BaseFolder{root_}, "a.png", 0, nullptr, &log), 1);
  EXPECT_EQ(ReadPictureSize(BaseFolder{root_}, "a.png", nullptr, &h, &log), 1);
  EXPECT_EQ(ReadPictureSize(BaseFolder{root_}, "a.jpeg", &w, &h, &log), 1);
  EXPECT_TRUE(log.entries.empty());
  // The last part of the name is used exactly.
  EXPECT_EQ(DecodePicture(BaseFolder{root_}, "A.PNG", 0, &picture, &log), 2);
  EXPECT_EQ(ReadPictureSize(BaseFolder{root_}, "missing.webp", &w, &h, &log), 2);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].text, "can't open A.PNG for reading\n");
  EXPECT_FALSE(log.entries[0].standardError);
  EXPECT_EQ(w, -1);
  // In a subfolder, named with either separator.
  MakeDirs("sub");
  WriteBytes("sub/b.png", Make(recipe));
  EXPECT_EQ(DecodePicture(BaseFolder{root_}, "sub\\b.png", 0, &picture, nullptr), 0);
  EXPECT_EQ(picture.width, 64);
}

// --- PNG layouts ---------------------------------------------------------------------------

TEST_F(PictureDecodeTest, PngLayouts) {
  struct {
    const char* name;
    PngLayout layout;
    int depth;
    bool alpha, interlaced;
    PictureContent content;
  } cases[] = {
      {"grey 1 bit", PngLayout::kGrey, 1, false, false, PictureContent::kPhoto},
      {"grey 2 bits", PngLayout::kGrey, 2, false, false, PictureContent::kPhoto},
      {"grey 4 bits", PngLayout::kGrey, 4, false, false, PictureContent::kPhoto},
      {"grey 8 bits", PngLayout::kGrey, 8, false, false, PictureContent::kPhoto},
      {"grey 16 bits", PngLayout::kGrey, 16, false, false, PictureContent::kPhoto},
      {"grey and alpha", PngLayout::kGrey, 8, true, false, PictureContent::kPhoto},
      {"grey and alpha, 16 bits", PngLayout::kGrey, 16, true, false, PictureContent::kPhoto},
      {"palette", PngLayout::kPalette, 8, false, false, PictureContent::kPhoto},
      {"palette with tRNS", PngLayout::kPalette, 8, true, false, PictureContent::kPhoto},
      {"palette of 1 bit, flat", PngLayout::kPalette, 1, false, false, PictureContent::kFlat},
      {"RGB 16 bits", PngLayout::kRgb, 16, false, false, PictureContent::kPhoto},
      {"RGBA 16 bits", PngLayout::kRgb, 16, true, false, PictureContent::kPhoto},
      {"RGB interlaced", PngLayout::kRgb, 8, false, true, PictureContent::kPhoto},
      {"RGBA interlaced", PngLayout::kRgb, 8, true, true, PictureContent::kPhoto},
      {"palette with tRNS interlaced", PngLayout::kPalette, 8, true, true, PictureContent::kPhoto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormatPictureSpec recipe;
    recipe.width = 37;  // rows of odd lengths, an interlacing pass of 5 columns
    recipe.height = 23;
    recipe.pngLayout = c.layout;
    recipe.pngBitDepth = c.depth;
    recipe.alpha = c.alpha;
    recipe.interlaced = c.interlaced;
    recipe.content = c.content;
    recipe.mark = c.content == PictureContent::kPhoto;
    WriteBytes("layout.png", Make(recipe));
    const Outcome o = Read(root_, "layout.png");
    ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
    EXPECT_EQ(o.picture.width, 37);
    EXPECT_EQ(o.picture.height, 23);
    EXPECT_EQ(Compare(o.picture.rgb, ExpectedRgb(recipe)).most, 0);
    EXPECT_TRUE(o.messages.entries.empty()) << AllMessages(o.messages);
  }
}

// --- Orientation ---------------------------------------------------------------------------

TEST_F(PictureDecodeTest, EveryOrientation) {
  const FormatKind kinds[] = {FormatKind::kPng, FormatKind::kWebpLossless, FormatKind::kWebpLossy,
                              FormatKind::kHeic};
  for (FormatKind kind : kinds) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string name = KindName(kind) + "_" + std::to_string(orientation) + Extension(kind);
      SCOPED_TRACE(name);
      FormatPictureSpec recipe;
      recipe.kind = kind;
      recipe.width = 40;
      recipe.height = 24;
      recipe.mark = true;
      recipe.orientation = orientation;
      WriteBytes(name, Make(recipe));
      const Outcome o = Read(root_, name);
      ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
      // Upright: the size and the red square where the recipe has them.
      EXPECT_EQ(o.picture.width, 40);
      EXPECT_EQ(o.picture.height, 24);
      EXPECT_EQ(o.width, 40);
      EXPECT_EQ(o.height, 24);
      const unsigned char* red = PixelAt(o.picture, 3, 3);
      EXPECT_GT(red[0], 200);
      EXPECT_LT(red[1], 60);
      const unsigned char* far = PixelAt(o.picture, 36, 20);
      EXPECT_LT(far[0], 230);
      const Difference d = Compare(o.picture.rgb, ExpectedRgb(recipe));
      if (IsLossless(kind))
        EXPECT_EQ(d.most, 0);
      else
        EXPECT_LT(d.mean, 8.0);
    }
  }
  // A WebP EXIF chunk with the "Exif\0\0" identifier in front, as some
  // writers make it, turns the picture too.
  FormatPictureSpec recipe;
  recipe.kind = FormatKind::kWebpLossless;
  recipe.width = 40;
  recipe.height = 24;
  recipe.mark = true;
  recipe.orientation = 8;
  recipe.exifIdentifier = true;
  WriteBytes("identifier.webp", Make(recipe));
  const Outcome o = Read(root_, "identifier.webp");
  ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
  EXPECT_EQ(o.width, 40);
  EXPECT_EQ(Compare(o.picture.rgb, ExpectedRgb(recipe)).most, 0);
}

Bytes BigEndian(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

uint32_t Crc(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc ^ 0xFFFFFFFFu;
}

Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  Bytes chunk = BigEndian(static_cast<uint32_t>(data.size()));
  chunk.insert(chunk.end(), body.begin(), body.end());
  const Bytes crc = BigEndian(Crc(body));
  chunk.insert(chunk.end(), crc.begin(), crc.end());
  return chunk;
}

// Rebuilds a PNG file chunk by chunk: the eXIf chunk's payload changed by
// `change`, and the chunk moved to just before IEND when `late`.
Bytes EditExif(const Bytes& png, void (*change)(Bytes* data), bool late) {
  Bytes out(png.begin(), png.begin() + 8);
  Bytes exif;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) |
                            (uint32_t{png[at + 2]} << 8) | png[at + 3];
    const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
    Bytes data(png.begin() + static_cast<long>(at) + 8, png.begin() + static_cast<long>(at + 8 + length));
    at += 12 + length;
    if (type == "eXIf") {
      change(&data);
      exif = PngChunk("eXIf", data);
      if (late) continue;
      out.insert(out.end(), exif.begin(), exif.end());
      continue;
    }
    if (type == "IEND" && late) out.insert(out.end(), exif.begin(), exif.end());
    const Bytes chunk = PngChunk(type.c_str(), data);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

TEST_F(PictureDecodeTest, DamagedOrientationIsNone) {
  FormatPictureSpec recipe;
  recipe.width = 20;
  recipe.height = 10;
  recipe.mark = true;
  recipe.orientation = 6;
  // An orientation that cannot be trusted, or one after the image data
  // (which neither read looks at): the picture is taken as stored, 10 x 20.
  struct {
    const char* name;
    void (*change)(Bytes*);
    bool late;
  } cases[] = {
      {"orientation 9", [](Bytes* data) { (*data)[18] = 9; }, false},
      {"entry count past the end", [](Bytes* data) { (*data)[8] = 200; }, false},
      {"no TIFF byte order", [](Bytes* data) { (*data)[0] = (*data)[1] = 'X'; }, false},
      {"after the image data", [](Bytes*) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("damaged.png", EditExif(Make(recipe), c.change, c.late));
    const Outcome o = Read(root_, "damaged.png");
    ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
    EXPECT_EQ(o.picture.width, 10);
    EXPECT_EQ(o.picture.height, 20);
    EXPECT_EQ(o.width, 10);
    EXPECT_EQ(o.height, 20);
  }
}

// --- Colour profiles ---------------------------------------------------------------------

TEST_F(PictureDecodeTest, ColourProfiles) {
  const Bytes profile = MinimalIccProfile(0x7E57, 300);
  struct {
    const char* name;
    FormatKind kind;
    bool icc;
    int nclx;          // primaries to write; 0: libheif's default
    bool iccBack;      // the profile comes back
    int nclxBack;      // nclxPrimaries expected
  } cases[] = {
      {"png.png", FormatKind::kPng, true, 0, true, 0},
      {"plain.png", FormatKind::kPng, false, 0, false, 0},
      {"webp.webp", FormatKind::kWebpLossy, true, 0, true, 0},
      {"heic.heic", FormatKind::kHeic, true, 0, true, 0},
      {"avif.avif", FormatKind::kAvif, true, 0, true, 0},
      // nclx boxes: sRGB primaries and Display P3 alike leave the profile
      // empty, the primaries told apart.
      {"bt709.heic", FormatKind::kHeic, false, 1, false, 1},
      {"p3.heic", FormatKind::kHeic, false, 12, false, 12},
      {"p3.avif", FormatKind::kAvif, false, 12, false, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormatPictureSpec recipe;
    recipe.kind = c.kind;
    if (c.icc) recipe.icc = profile;
    recipe.nclxPrimaries = c.nclx;
    WriteBytes(c.name, Make(recipe));
    const Outcome o = Read(root_, c.name);
    ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
    if (c.iccBack)
      EXPECT_EQ(o.picture.icc, profile);
    else
      EXPECT_TRUE(o.picture.icc.empty());
    EXPECT_EQ(o.picture.nclxPrimaries, c.nclxBack);
  }
}

// --- Animations and sequences -------------------------------------------------------------

TEST_F(PictureDecodeTest, FirstFrameOfAnimations) {
  // WebP: the first frame covers the canvas from (16, 8) on; the canvas
  // outside it is transparent, so white.  Later frames are blue.
  for (FormatKind kind : {FormatKind::kWebpLossless, FormatKind::kWebpLossy}) {
    for (bool alpha : {false, true}) {
      const std::string name = KindName(kind) + (alpha ? "_alpha" : "") + "_animated.webp";
      SCOPED_TRACE(name);
      FormatPictureSpec recipe;
      recipe.kind = kind;
      recipe.frames = 3;
      recipe.frameX = 16;
      recipe.frameY = 8;
      recipe.alpha = alpha;
      WriteBytes(name, Make(recipe));
      const Outcome o = Read(root_, name);
      ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
      EXPECT_EQ(o.picture.width, 64);
      EXPECT_EQ(o.picture.height, 48);
      EXPECT_EQ(o.width, 64);
      const unsigned char* outside = PixelAt(o.picture, 5, 30);
      EXPECT_EQ(outside[0] + outside[1] + outside[2], 3 * 255);
      const unsigned char* inside = PixelAt(o.picture, 20, 30);
      EXPECT_GT(inside[0], 20);  // the picture, not the blue of later frames
      const Difference d = Compare(o.picture.rgb, ExpectedRgb(recipe));
      if (IsLossless(kind))
        EXPECT_EQ(d.most, 0);
      else
        EXPECT_LT(d.mean, 6.0);
    }
  }
  // An animated PNG: libpng reads its default image, not the blue frame.
  FormatPictureSpec apng;
  apng.frames = 2;
  WriteBytes("animated.png", Make(apng));
  const Outcome o = Read(root_, "animated.png");
  ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
  EXPECT_EQ(Compare(o.picture.rgb, ExpectedRgb(apng)).most, 0);
}

TEST_F(PictureDecodeTest, BrokenHeifFilesAreReportedNotPrinted) {
  // ftyp msf1 and a movie box: an image sequence, which libheif 1.15 does
  // not read.
  Bytes sequence = Ftyp(24, "msf1", {"msf1", "hevc"});
  const Bytes moov = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
  sequence.insert(sequence.end(), moov.begin(), moov.end());
  // An AVIF picture whose image item's one extent is 0 bytes long (as in a
  // file the fuzzer found): dav1d, libheif's first choice, writes on
  // standard error about an empty frame, and libheif leaks its buffer.
  // libheif writes iloc version 0 with offsets, lengths and base offsets of
  // 4 bytes: the version and flags, the sizes (0x44 0x40), the item count,
  // then the item's ID, data reference, base offset, extent count, and the
  // extent's offset and length.
  FormatPictureSpec recipe;
  recipe.kind = FormatKind::kAvif;
  recipe.width = recipe.height = 16;
  Bytes empty = Make(recipe);
  const size_t iloc = std::string(empty.begin(), empty.end()).find("iloc");
  ASSERT_NE(iloc, std::string::npos);
  ASSERT_EQ(empty[iloc + 4], 0);
  ASSERT_EQ(empty[iloc + 8], 0x44);
  ASSERT_EQ(empty[iloc + 9], 0x40);
  for (size_t i = iloc + 26; i < iloc + 30; ++i) empty[i] = 0;
  // Broken AV1 data: what libaom and dav1d are handed is noise.
  Bytes noise = Make(recipe);
  for (size_t i = noise.size() - 60; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 37);
  struct {
    const char* name;
    Bytes bytes;
    int sized;
    const char* message;  // the start of the first message
  } cases[] = {
      {"sequence.heic", sequence, 3, "libheif: "},
      {"empty.avif", empty, 0, "libheif: "},
      {"noise.avif", noise, 0, "libheif: "},
      // A file of 953 bytes the fuzzer found: its primary image, a grid,
      // declares 64 x 48 pixels, but its thumbnail is a grid whose data
      // state 21065 x 17990, for which libheif asked 2 GiB before it found
      // the tiles missing.  Refused before libheif decodes anything, for
      // its size read too; the memory itself is watched by fuzz_heif,
      // which runs this file first, under a limit.
      {"grid.heic", ReadBytes(FUZZ_CORPUS_DIR "/heif/grid_larger_than_declared.heic"), 3,
       "HEIF grid item 4 states 21065 x 17990 pixels, beyond the 64 x 48 the primary image declares"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    const Outcome o = Read(root_, c.name);
    EXPECT_EQ(o.decoded, 3);
    EXPECT_EQ(o.sized, c.sized);
    ASSERT_FALSE(o.messages.entries.empty());
    EXPECT_EQ(o.messages.entries[0].text.rfind(c.message, 0), 0u) << o.messages.entries[0].text;
    EXPECT_EQ(o.standardError, "");
  }
}

TEST_F(PictureDecodeTest, HeifDecodingWarningsAreReported) {
  // An AVIF picture whose AV1 sequence header has two bits changed (as in
  // a file the fuzzer found): its colour description names matrix
  // coefficients that do not exist, and libheif decodes it with two
  // warnings, of which libheif 1.15 can hand out the last one safely.
  FormatPictureSpec recipe;
  recipe.kind = FormatKind::kAvif;
  recipe.width = recipe.height = 16;
  recipe.quality = 30;
  Bytes bytes = Make(recipe);
  const size_t mdat = std::string(bytes.begin(), bytes.end()).find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  const size_t header = mdat + 4 + 8;
  if (bytes[header] != 0x20 || bytes[header + 2] != 0x40)
    GTEST_SKIP() << "aom wrote another sequence header than the one this case changes";
  bytes[header] = 0x28;
  bytes[header + 2] = 0x50;
  WriteBytes("warned.avif", bytes);
  const Outcome o = Read(root_, "warned.avif");
  ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
  ASSERT_EQ(o.messages.entries.size(), 1u) << AllMessages(o.messages);
  EXPECT_EQ(o.messages.entries[0].text.rfind("libheif warning: ", 0), 0u) << o.messages.entries[0].text;
  EXPECT_TRUE(o.messages.entries[0].standardError);
  EXPECT_EQ(o.standardError, "");
}

// --- HEIF thumbnails ---------------------------------------------------------------------

TEST_F(PictureDecodeTest, HeifEmbeddedThumbnail) {
  FormatPictureSpec recipe;
  recipe.kind = FormatKind::kHeic;
  recipe.width = 128;
  recipe.height = 96;
  recipe.mark = true;
  recipe.thumbnailBox = 32;  // a 32 x 24 thumbnail
  WriteBytes("thumb.heic", Make(recipe));
  recipe.orientation = 6;    // and turned: both images carry the rotation
  WriteBytes("thumb6.heic", Make(recipe));
  struct {
    const char* name;
    int box;
    bool thumbnail;
    int width, height;
  } cases[] = {
      {"thumb.heic", 16, true, 32, 24},   // 32 >= 2 * 16
      {"thumb.heic", 10, true, 32, 24},
      {"thumb.heic", 17, false, 128, 96},  // 32 < 34: the primary image
      {"thumb.heic", 0, false, 128, 96},   // the full picture asked for
      {"thumb6.heic", 16, true, 32, 24},
      {"thumb6.heic", 64, false, 128, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " box " + std::to_string(c.box));
    const Outcome o = Read(root_, c.name, c.box);
    ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
    EXPECT_EQ(o.picture.embeddedThumbnail, c.thumbnail);
    EXPECT_EQ(o.picture.width, c.width);
    EXPECT_EQ(o.picture.height, c.height);
    EXPECT_EQ(o.picture.fullWidth, 128);
    EXPECT_EQ(o.picture.fullHeight, 96);
    EXPECT_EQ(o.picture.nclxPrimaries, 0);  // libheif writes no nclx box by default
    // The red square stands top left in the thumbnail too.
    const unsigned char* red = PixelAt(o.picture, c.width / 16, c.height / 16);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 80);
  }
}

// --- Forged headers and the limits -----------------------------------------------------

// A PNG of only a header claiming width x height (8-bit grey), `padding`
// bytes of a private chunk, and an image-data chunk of a few bytes.
Bytes ForgedPng(uint32_t width, uint32_t height, size_t padding, int depth = 8) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr = BigEndian(width);
  const Bytes h = BigEndian(height);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth), 0, 0, 0, 0});
  for (const Bytes& chunk : {PngChunk("IHDR", ihdr), PngChunk("prVt", Bytes(padding, 0)),
                             PngChunk("IDAT", {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1}), PngChunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());
  return png;
}

// A WebP animation whose VP8X chunk claims a canvas of width x height, with
// tiny frames (an animation's frames may be smaller than its canvas);
// `padding` bytes of an unknown chunk at the end.
Bytes ForgedWebp(int width, int height, size_t padding) {
  FormatPictureSpec recipe;
  recipe.kind = FormatKind::kWebpLossless;
  recipe.width = recipe.height = 4;
  recipe.frames = 2;
  Bytes webp = Make(recipe);
  // VP8X: "VP8X", size, flags and reserved (4 bytes), then the canvas size
  // less one, 24 bits each, at offset 24.
  EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8X");
  for (int i = 0; i < 3; ++i) {
    webp[24 + i] = static_cast<unsigned char>((width - 1) >> (8 * i));
    webp[27 + i] = static_cast<unsigned char>((height - 1) >> (8 * i));
  }
  Bytes pad = {'J', 'U', 'N', 'K', static_cast<unsigned char>(padding), static_cast<unsigned char>(padding >> 8),
               static_cast<unsigned char>(padding >> 16), 0};
  pad.resize(8 + padding + (padding & 1), 0);
  webp.insert(webp.end(), pad.begin(), pad.end());
  const uint32_t riff = static_cast<uint32_t>(webp.size() - 8);
  for (int i = 0; i < 4; ++i) webp[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
  return webp;
}

// A HEIF file whose ispe boxes all claim width x height (libheif wraps a
// small HEVC image in a grid of one padded tile: the grid's and the tile's
// sizes both change).
Bytes ForgedHeif(FormatKind kind, uint32_t width, uint32_t height) {
  FormatPictureSpec recipe;
  recipe.kind = kind;
  recipe.width = recipe.height = 16;
  Bytes heif = Make(recipe);
  const std::string text(heif.begin(), heif.end());
  int patched = 0;
  for (size_t at = text.find("ispe"); at != std::string::npos; at = text.find("ispe", at + 4)) {
    // "ispe", version and flags, then width and height.
    const Bytes w = BigEndian(width), h = BigEndian(height);
    std::copy(w.begin(), w.end(), heif.begin() + static_cast<long>(at) + 8);
    std::copy(h.begin(), h.end(), heif.begin() + static_cast<long>(at) + 12);
    ++patched;
  }
  EXPECT_GT(patched, 0);
  return heif;
}

// The offset of the content of the first `type` box in bytes (its header
// of 8 bytes skipped), or 0.
size_t BoxContent(const Bytes& bytes, const char* type) {
  const size_t at = std::string(bytes.begin(), bytes.end()).find(type);
  return at == std::string::npos ? 0 : at + 4;
}

// A 16 x 16 HEIC picture as libheif writes it (a grid of one 64 x 64 tile:
// infe 1 'hvc1', the tile, and 2 'grid', the primary image, whose 8 bytes
// of grid data lie in idat) turned into a forgery: the grid's ispe declares
// declaredWidth x declaredHeight, and its grid data state gridWidth x
// gridHeight.
Bytes ForgedGrid(uint16_t gridWidth, uint16_t gridHeight, uint32_t declaredWidth, uint32_t declaredHeight) {
  FormatPictureSpec recipe;
  recipe.kind = FormatKind::kHeic;
  recipe.width = recipe.height = 16;
  Bytes heif = Make(recipe);
  const std::string text(heif.begin(), heif.end());
  // ispe: version and flags, width, height.
  size_t ispe = 0;
  for (size_t at = text.find("ispe"); at != std::string::npos; at = text.find("ispe", at + 4))
    if (text.compare(at + 8, 8, std::string("\0\0\0\x10\0\0\0\x10", 8)) == 0) ispe = at;
  // The grid data: version, flags, rows and columns less one, then width
  // and height in 16 bits.
  const size_t grid = BoxContent(heif, "idat");
  EXPECT_NE(ispe, 0u);
  EXPECT_NE(grid, 0u);
  if (ispe == 0 || grid == 0) return heif;
  EXPECT_EQ(Bytes(heif.begin() + static_cast<long>(grid), heif.begin() + static_cast<long>(grid) + 8),
            Bytes({0, 0, 0, 0, 0, 16, 0, 16}));
  const Bytes w = BigEndian(declaredWidth), h = BigEndian(declaredHeight);
  std::copy(w.begin(), w.end(), heif.begin() + static_cast<long>(ispe) + 8);
  std::copy(h.begin(), h.end(), heif.begin() + static_cast<long>(ispe) + 12);
  heif[grid + 4] = static_cast<unsigned char>(gridWidth >> 8);
  heif[grid + 5] = static_cast<unsigned char>(gridWidth);
  heif[grid + 6] = static_cast<unsigned char>(gridHeight >> 8);
  heif[grid + 7] = static_cast<unsigned char>(gridHeight);
  return heif;
}

// The same picture with index_size 4 in its iloc box, which libheif writes
// in version 1 with 4-byte offsets, lengths and base offsets and no
// indexes: version and flags, then the sizes, 0x44 0x40.  libheif 1.15
// reads no indexes in version 1 and takes the file as it was; where the
// container format has them, the extents lie elsewhere.
Bytes GridOfUncertainExtents() {
  Bytes heif = ForgedGrid(16, 16, 16, 16);
  const size_t iloc = BoxContent(heif, "iloc");
  EXPECT_NE(iloc, 0u);
  if (iloc == 0) return heif;
  EXPECT_EQ(heif[iloc], 1);
  EXPECT_EQ(heif[iloc + 4], 0x44);
  EXPECT_EQ(heif[iloc + 5], 0x40);
  heif[iloc + 5] = 0x44;
  return heif;
}

// A HEIF picture of side x side pixels (one coded image: a side of 64 or
// more) whose ispe declares `declared` x 1: the coded image is far larger
// than the image declares.  `unwalkable`: an AVIF picture's first OBU
// loses its size field, so its coded data cannot be walked for the
// sequence header (libheif writes no configOBUs in av1C): its coded size
// is not known.
Bytes ForgedCodedSize(FormatKind kind, int side, uint32_t declared, bool unwalkable = false) {
  FormatPictureSpec recipe;
  recipe.kind = kind;
  recipe.width = recipe.height = side;
  recipe.content = PictureContent::kFlat;
  Bytes heif = Make(recipe);
  const std::string text(heif.begin(), heif.end());
  const size_t ispe = text.find("ispe");
  EXPECT_NE(ispe, std::string::npos);
  EXPECT_EQ(text.find("ispe", ispe + 4), std::string::npos);
  if (ispe == std::string::npos) return heif;
  const Bytes w = BigEndian(declared), h = BigEndian(1);
  std::copy(w.begin(), w.end(), heif.begin() + static_cast<long>(ispe) + 8);
  std::copy(h.begin(), h.end(), heif.begin() + static_cast<long>(ispe) + 12);
  if (unwalkable) {
    // The data: a temporal delimiter OBU first (0x12, size 0).
    const size_t mdat = text.find("mdat");
    EXPECT_NE(mdat, std::string::npos);
    if (mdat == std::string::npos) return heif;
    EXPECT_EQ(heif[mdat + 4], 0x12);
    heif[mdat + 4] = 0x10;
  }
  return heif;
}

TEST_F(PictureDecodeTest, ForgedSizesAreRefusedBeforeDecoding) {
  struct {
    const char* name;
    Bytes bytes;
    int sized;            // ReadPictureSize
    const char* message;  // the first message of the decode
  } cases[] = {
      // 60000 x 60000 in about 100 bytes: far past 16384 pixels a byte.
      {"claim.png", ForgedPng(60000, 60000, 0), 3, "Picture file too short for the 60000 x 60000 pixels it claims"},
      // Past libpng's limit on a side, the file long enough for the pixels.
      {"wide.png", ForgedPng(65501, 1, 0), 3, "libpng warning: Image width exceeds user limit in IHDR"},
      // 30000 x 30000 of 1-bit grey in 60 KB: within the bound, but it
      // would need 4 GB to decode.
      {"memory.png", ForgedPng(30000, 30000, 60000, 1), 0, "Picture of 30000 x 30000 pixels needs "},
      {"claim.webp", ForgedWebp(16000, 16000, 0), 3, "Picture file too short for the 16000 x 16000 pixels it claims"},
      {"memory.webp", ForgedWebp(16000, 16000, 4000), 0, "Picture of 16000 x 16000 pixels needs "},
      {"claim.heic", ForgedHeif(FormatKind::kHeic, 20000, 20000), 3,
       "Picture file too short for the 20000 x 20000 pixels it claims"},
      {"claim.avif", ForgedHeif(FormatKind::kAvif, 20000, 20000), 3,
       "Picture file too short for the 20000 x 20000 pixels it claims"},
      {"limit.heic", ForgedHeif(FormatKind::kHeic, 40000, 16), 3, "libheif: "},
      // Declared thin, within libheif's limit on each side and the bound
      // of pixels a byte, while the grid's data state a square of that
      // side: libheif would put together 4096 x 4096 pixels (its tile is
      // there), and ask 1 GiB for each plane of 32767 x 32767.
      {"thin.heic", ForgedGrid(4096, 4096, 4096, 1), 3,
       "HEIF grid item 2 states 4096 x 4096 pixels, beyond the 4096 x 1 the primary image declares"},
      {"thinnest.heic", ForgedGrid(32767, 32767, 1, 32767), 3,
       "HEIF grid item 2 states 32767 x 32767 pixels, beyond the 1 x 32767 the primary image declares"},
      // Just beyond the margin, and a side of nothing.
      {"margin.heic", ForgedGrid(81, 80, 16, 16), 3,
       "HEIF grid item 2 states 81 x 80 pixels, beyond the 16 x 16 the primary image declares"},
      {"no-side.heic", ForgedGrid(0, 16, 16, 16), 3, "HEIF grid item 2 states 0 x 16 pixels"},
      // Grid data whose place is uncertain are not trusted.
      {"uncertain.heic", GridOfUncertainExtents(), 3,
       "HEIF grid item 2 cannot be checked: iloc version 1 with index_size"},
      // Declared thin, coded square: the decoder would allocate its frames
      // at the coded size (an SPS in hvcC; a sequence header in the AV1
      // data), so the picture is refused when it is opened.
      {"coded.heic", ForgedCodedSize(FormatKind::kHeic, 256, 256), 3,
       "HEIF image item 1 is coded at 256 x 256 pixels, beyond the 256 x 1 the image declares"},
      {"coded.avif", ForgedCodedSize(FormatKind::kAvif, 256, 256), 3,
       "HEIF image item 1 is coded at 256 x 256 pixels, beyond the 256 x 1 the image declares"},
      // Coded size not known: counted as libheif's side limit allows on
      // both sides, (8000 + 64) squared, more than the memory limit.
      {"unknown.avif", ForgedCodedSize(FormatKind::kAvif, 64, 8000, true), 0,
       "Picture of 8000 x 1 pixels may decode to 65028096 pixels, which need "},
  };
  DecoderBudget* budget = SharedDecoderBudget();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    const uint64_t before = SetDecoderBudgetLimit(budget, 1ULL << 40);
    const Outcome o = Read(root_, c.name);
    EXPECT_EQ(o.decoded, 3);
    EXPECT_EQ(o.sized, c.sized) << AllMessages(o.messages);
    ASSERT_FALSE(o.messages.entries.empty());
    EXPECT_EQ(o.messages.entries[0].text.rfind(c.message, 0), 0u) << AllMessages(o.messages);
    EXPECT_TRUE(o.messages.entries[0].standardError);
    EXPECT_EQ(o.standardError, "");
    // Refused before anything was reserved.
    const DecoderBudgetFigures figures = GetDecoderBudgetFigures(budget);
    EXPECT_EQ(figures.mostInUse, 0u);
    EXPECT_EQ(figures.inUse, 0u);
    SetDecoderBudgetLimit(budget, before);
  }
}

TEST_F(PictureDecodeTest, RealHeifGridsStillDecode) {
  // libheif 1.15 writes a picture with a side below 64 as a grid of one
  // padded tile, whose grid data state the picture's stored size: the
  // check of stated sizes must let these through, turned or not, with
  // alpha (a second grid) and as an embedded thumbnail.
  struct {
    const char* name;
    FormatKind kind;
    int width, height, orientation;
    bool alpha;
    int thumbnailBox, box;
    size_t derived;  // grid and overlay items in the file
    int decodedWidth, decodedHeight;
  } cases[] = {
      {"small.heic", FormatKind::kHeic, 16, 16, 0, false, 0, 0, 1, 16, 16},
      {"dot.heic", FormatKind::kHeic, 1, 1, 0, false, 0, 0, 1, 1, 1},
      // Stored 16 x 300 and turned by irot: the grid states 16 x 300 of a
      // picture declared 300 x 16.
      {"turned.heic", FormatKind::kHeic, 300, 16, 6, false, 0, 0, 1, 300, 16},
      {"alpha.heic", FormatKind::kHeic, 16, 16, 0, true, 0, 0, 2, 16, 16},
      // A primary of 128 x 96 (no grid) and a thumbnail of 32 x 24 (a grid).
      {"thumbnail.heic", FormatKind::kHeic, 128, 96, 0, false, 32, 16, 1, 32, 24},
      {"large.heic", FormatKind::kHeic, 200, 100, 0, false, 0, 0, 0, 200, 100},
      {"small.avif", FormatKind::kAvif, 16, 16, 0, false, 0, 0, 0, 16, 16},
      {"turned.avif", FormatKind::kAvif, 300, 16, 6, true, 0, 0, 0, 300, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormatPictureSpec recipe;
    recipe.kind = c.kind;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.orientation = c.orientation;
    recipe.alpha = c.alpha;
    recipe.thumbnailBox = c.thumbnailBox;
    recipe.mark = true;
    const Bytes bytes = Make(recipe);
    HeifDerivedImages found;
    ASSERT_EQ(ReadHeifDerivedImages(bytes.data(), bytes.size(), &found), 0) << found.problem;
    ASSERT_EQ(found.images.size(), c.derived);
    for (const HeifDerivedImage& image : found.images) EXPECT_TRUE(image.readable) << image.problem;
    WriteBytes(c.name, bytes);
    const Outcome o = Read(root_, c.name, c.box);
    ASSERT_EQ(o.decoded, 0) << AllMessages(o.messages);
    EXPECT_TRUE(o.messages.entries.empty()) << AllMessages(o.messages);
    EXPECT_EQ(o.standardError, "");
    EXPECT_EQ(o.picture.width, c.decodedWidth);
    EXPECT_EQ(o.picture.height, c.decodedHeight);
    EXPECT_EQ(o.sized, 0);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.height, c.height);
    // The red square stands top left.
    const unsigned char* red = PixelAt(o.picture, 0, 0);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 80);
  }
}

TEST_F(PictureDecodeTest, DecodeHoldsItsShareOfTheBudget) {
  struct {
    const char* name;
    FormatKind kind;
    int orientation;
    bool cut;
    bool reserves;  // gets as far as reserving its share
  } cases[] = {
      {"a.png", FormatKind::kPng, 0, false, true},
      {"b.png", FormatKind::kPng, 6, false, true},
      {"c.webp", FormatKind::kWebpLossy, 0, false, true},
      {"d.webp", FormatKind::kWebpLossless, 3, false, true},
      {"e.heic", FormatKind::kHeic, 0, false, true},
      {"f.avif", FormatKind::kAvif, 0, false, true},
      // A decode that fails hands its share back too.
      {"g.png", FormatKind::kPng, 0, true, true},
      {"h.webp", FormatKind::kWebpLossy, 0, true, true},
      // libheif finds the cut at the header, before anything is reserved.
      {"i.heic", FormatKind::kHeic, 0, true, false},
  };
  DecoderBudget* budget = SharedDecoderBudget();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormatPictureSpec recipe;
    recipe.kind = c.kind;
    recipe.orientation = c.orientation;
    Bytes bytes = Make(recipe);
    if (c.cut) bytes.resize(bytes.size() * 3 / 4);
    WriteBytes(c.name, bytes);
    const uint64_t before = SetDecoderBudgetLimit(budget, 1ULL << 40);
    DecodedPicture picture;
    CapturedLog log;
    const int result = DecodePicture(BaseFolder{root_}, c.name, 0, &picture, &log);
    const DecoderBudgetFigures figures = GetDecoderBudgetFigures(budget);
    SetDecoderBudgetLimit(budget, before);
    EXPECT_EQ(result, c.cut ? 3 : 0);
    EXPECT_EQ(figures.inUse, 0u);
    const PictureFormat format = PictureFormatOfName(c.name) == PictureFormat::kHeif ? PictureFormat::kHeif
                                                                                     : PictureFormatOfName(c.name);
    // WebP counts a turn whenever the file announces EXIF.  A HEIC
    // picture with a side below 64 is written by libheif as a grid of one
    // 64 x 64 tile, whose coded size the decode counts.
    const uint64_t area = c.kind == FormatKind::kHeic ? 64 * 64 : 64 * 48;
    EXPECT_EQ(figures.mostInUse,
              c.reserves ? PictureMemoryNeed(format, area, bytes.size(), c.orientation >= 2) : 0u);
  }
}

TEST_F(PictureDecodeTest, LargePicturesAreDecodedReducedWithinASmallShare) {
  // A picture much larger than the box asked for streams its rows into a
  // reduced picture (PNG) or is scaled as it is decoded (lossy WebP): what
  // the budget is asked for, and what the decode holds, is the reduced
  // picture and a few rows, not the declared size.
  FormatPictureSpec lossy;
  lossy.kind = FormatKind::kWebpLossy;
  lossy.width = 1600;
  lossy.height = 1200;
  lossy.mark = true;
  FormatPictureSpec turned = lossy;
  turned.kind = FormatKind::kPng;
  turned.orientation = 6;
  FormatPictureSpec lossless = lossy;
  lossless.kind = FormatKind::kWebpLossless;
  FormatPictureSpec interlaced = lossy;
  interlaced.kind = FormatKind::kPng;
  interlaced.interlaced = true;
  FormatPictureSpec alpha = lossy;
  alpha.kind = FormatKind::kPng;
  alpha.alpha = true;
  constexpr uint64_t kMiB = 1024 * 1024;
  struct {
    const char* name;
    Bytes bytes;
    int box;
    int decoded;
    int width, height;          // decoded, upright
    int fullWidth, fullHeight;
    uint64_t mostReserved;      // the budget's largest reservation, at most
    const char* message;        // the first message, or ""
  } cases[] = {
      // 16384 x 16384 in 32 KB: 792 MB to decode whole, kept by the
      // resampler's reduction to 322 x 322 (blocks of 51).
      {"black.png", BlackPng(16384, 16384), 160, 0, 322, 322, 16384, 16384, 4 * kMiB, ""},
      // 16000 x 16000 claimed, a 300 KB chunk to pass the bound of pixels
      // a byte, and one row of data: 754 MB before, now a few rows.
      {"padded.png", ForgedPng(16000, 16000, 300000), 160, 3, 0, 0, 0, 0, 4 * kMiB,
       "libpng error: Not enough image data"},
      // Honest ones: turned (EXIF 6: the reduced picture turned too),
      // with alpha, and lossy WebP through libwebp's scaler.
      {"turned.png", Make(turned), 160, 0, 320, 240, 1600, 1200, 2 * kMiB, ""},
      {"alpha.png", Make(alpha), 160, 0, 320, 240, 1600, 1200, 2 * kMiB, ""},
      {"lossy.webp", Make(lossy), 160, 0, 320, 240, 1600, 1200, 4 * kMiB, ""},
      // Held whole and counted so: interlaced PNG and lossless WebP.
      {"interlaced.png", Make(interlaced), 160, 0, 1600, 1200, 1600, 1200,
       PictureMemoryNeed(PictureFormat::kPng, 1600 * 1200, 0, false), ""},
      {"lossless.webp", Make(lossless), 160, 0, 1600, 1200, 1600, 1200, 64 * kMiB, ""},
      // No box: the whole picture.
      {"whole.png", Make(alpha), 0, 0, 1600, 1200, 1600, 1200,
       PictureMemoryNeed(PictureFormat::kPng, 1600 * 1200, 0, false), ""},
      // Less than four times the box: not reduced.
      {"near.webp", Make(lossy), 401, 0, 1600, 1200, 1600, 1200, 64 * kMiB, ""},
  };
  DecoderBudget* budget = SharedDecoderBudget();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    const uint64_t before = SetDecoderBudgetLimit(budget, 1ULL << 40);
    DecodedPicture picture;
    CapturedLog log;
    const int result = DecodePicture(BaseFolder{root_}, c.name, c.box, &picture, &log);
    const DecoderBudgetFigures figures = GetDecoderBudgetFigures(budget);
    SetDecoderBudgetLimit(budget, before);
    EXPECT_EQ(result, c.decoded) << AllMessages(log);
    EXPECT_GT(figures.mostInUse, 0u);
    EXPECT_LE(figures.mostInUse, c.mostReserved);
    EXPECT_EQ(figures.inUse, 0u);
    if (c.message[0]) {
      ASSERT_FALSE(log.entries.empty());
      EXPECT_EQ(log.entries[0].text.rfind(c.message, 0), 0u) << AllMessages(log);
    }
    if (result != 0) continue;
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.fullWidth, c.fullWidth);
    EXPECT_EQ(picture.fullHeight, c.fullHeight);
    EXPECT_FALSE(picture.embeddedThumbnail);
    // The extent: the full size over the reduction, within the last pixel.
    EXPECT_GT(picture.extentWidth, picture.width - 1);
    EXPECT_LE(picture.extentWidth, picture.width);
    EXPECT_GT(picture.extentHeight, picture.height - 1);
    EXPECT_LE(picture.extentHeight, picture.height);
    // The same reduction on both sides (libwebp's scaler rounds each side
    // up on its own).
    EXPECT_NEAR(picture.fullWidth / picture.extentWidth / (picture.fullHeight / picture.extentHeight), 1.0, 0.01);
    if (std::string(c.name) == "black.png") {
      EXPECT_TRUE(std::all_of(picture.rgb.begin(), picture.rgb.end(), [](unsigned char v) { return v == 0; }));
    } else {
      // The red mark stays top left, whatever the reduction and the turn.
      const unsigned char* red = PixelAt(picture, picture.width / 16, picture.height / 16);
      EXPECT_GT(red[0], 180);
      EXPECT_LT(red[1], 80);
    }
  }
}

}  // namespace
