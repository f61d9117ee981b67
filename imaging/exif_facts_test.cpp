/*
 * Drives the EXIF fact readers with pictures and byte blocks built in memory, then compares the
 * formatted texts they give with expected records. One recipe and its matching record serve as the
 * base: a case changes a copy of the recipe and the same facts in a copy of the record, so the
 * untouched facts are checked too. The generated pictures go through the file reader as well as
 * the payload reader. Later tests patch bytes of a generated block, cut it short, or assemble a
 * tiny TIFF structure by hand to reach states the recipe is not used for. The patches rely on the
 * little-endian layout with IFD0 at offset 8 of the TIFF header.
 */
#include "imaging/exif_facts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/platform.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

// Every fact of a record, named, for messages and for the search for a
// location below.
std::vector<std::pair<const char*, std::string>> Fields(const ExifFacts& f) {
  // The order is fixed because callers pair two such lists by index. A fact added to ExifFacts
  // must be added here too, or neither the comparisons nor the location search will see it.
  return {{"taken", f.taken},       {"make", f.make},
          {"model", f.model},       {"camera", f.camera},
          {"lens", f.lens},         {"focalLength", f.focalLength},
          {"aperture", f.aperture}, {"exposure", f.exposure},
          {"iso", f.iso}};
}

// Compares field by field instead of using operator==, so that a failure names the fact that
// differs. EXPECT lets the remaining facts be reported as well.
void ExpectFacts(const ExifFacts& actual, const ExifFacts& expected) {
  const auto a = Fields(actual), e = Fields(expected);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].second, e[i].second) << a[i].first;
}

// The values are chosen to give kCanonFacts, so the two must be changed together. For example,
// 28/10 becomes 28 tenths and shows as "f/2.8", and 1/250 s has the rounded reciprocal 250. With
// no byte order set here, the result is the little-endian block the patching tests depend on.
PictureSpec CanonRecipe() {
  PictureSpec r;
  r.width = 16;
  r.height = 8;
  r.exifMake = "Canon";
  r.exifModel = "Canon EOS 5D";
  r.exifLens = "EF24-70mm f/2.8L USM";
  r.exifFocalLength = {24, 1};
  r.exifFNumber = {28, 10};
  r.exifExposure = {1, 250};
  r.exifIso = 400;
  r.exifTaken = "2024:07:14 18:30:05";
  return r;
}

// The initialisers are positional, so they must follow the order of the members in ExifFacts.
// Camera equals model because "Canon EOS 5D" already begins with the make's first word, and the
// seconds of the recipe's date are dropped.
const ExifFacts kCanonFacts = {"2024-07-14 18:30", "Canon", "Canon EOS 5D", "Canon EOS 5D",
                               "EF24-70mm f/2.8L USM", "24 mm", "f/2.8", "1/250 s", "ISO 400"};

using ExifFactsTest = TempDirTest;

// Pictures the generator writes, read back from the file: each fact in the
// form it is shown, in both byte orders.
TEST_F(ExifFactsTest, GeneratedPictures) {
  // Hands the change a fresh copy of the base recipe, so one case cannot leak into the next.
  auto with = [](auto change) {
    PictureSpec r = CanonRecipe();
    change(r);
    return r;
  };
  // The counterpart for the expected record: a case states just the facts that its recipe change
  // affects.
  auto facts = [](auto change) {
    ExifFacts f = kCanonFacts;
    change(f);
    return f;
  };
  // Several rows sit at rounding or choice limits. An exposure of 333/1000 has the reciprocal
  // 3.003, rounded to 3, and 0.333 * 3 is within 2% of 1, so it shows "1/3 s". For 3/10 the
  // reciprocal is also 3, but 0.3 * 3 = 0.9 misses by 10% and 0.3 is not below 0.25, so one
  // decimal is used. An f-number of 5.657 makes 56.57 tenths, rounded to 57. "LeicaFlex" keeps the
  // make in front because a letter follows "Leica".
  struct {
    const char* name;
    PictureSpec recipe;
    ExifFacts expected;
  } cases[] = {
      {"every fact", CanonRecipe(), kCanonFacts},
      {"every fact, big-endian", with([](PictureSpec& r) { r.exifBigEndian = true; }), kCanonFacts},
      {"make not repeated, first word only",
       with([](PictureSpec& r) { r.exifMake = "NIKON CORPORATION", r.exifModel = "NIKON D750"; }),
       facts([](ExifFacts& f) { f.make = "NIKON CORPORATION", f.model = f.camera = "NIKON D750"; })},
      {"make put before a model without it",
       with([](PictureSpec& r) { r.exifMake = "Apple", r.exifModel = "iPhone 12"; }),
       facts([](ExifFacts& f) { f.make = "Apple", f.model = "iPhone 12", f.camera = "Apple iPhone 12"; })},
      {"a model that only begins with the make's letters",
       with([](PictureSpec& r) { r.exifMake = "Leica", r.exifModel = "LeicaFlex"; }),
       facts([](ExifFacts& f) { f.make = "Leica", f.model = "LeicaFlex", f.camera = "Leica LeicaFlex"; })},
      {"make only", with([](PictureSpec& r) { r.exifModel = ""; }),
       facts([](ExifFacts& f) { f.model = "", f.camera = "Canon"; })},
      {"model only", with([](PictureSpec& r) { r.exifMake = ""; }),
       facts([](ExifFacts& f) { f.make = ""; })},
      {"padding and control characters cleaned",
       with([](PictureSpec& r) { r.exifMake = "  Canon   ", r.exifModel = "Canon\tEOS\x01 \x7f" "5D  "; }),
       facts([](ExifFacts& f) { f.model = f.camera = "Canon EOS 5D"; })},
      {"tenths, whole f-number, seconds",
       with([](PictureSpec& r) { r.exifFocalLength = {42, 10}, r.exifFNumber = {8, 1}, r.exifExposure = {5, 2}; }),
       facts([](ExifFacts& f) { f.focalLength = "4.2 mm", f.aperture = "f/8", f.exposure = "2.5 s"; })},
      {"exposure reduced to 1/N", with([](PictureSpec& r) { r.exifExposure = {10, 2500}; }), kCanonFacts},
      {"exposure of 1/2 s", with([](PictureSpec& r) { r.exifExposure = {1, 2}; }),
       facts([](ExifFacts& f) { f.exposure = "1/2 s"; })},
      {"exposure of 0.3 s", with([](PictureSpec& r) { r.exifExposure = {3, 10}; }),
       facts([](ExifFacts& f) { f.exposure = "0.3 s"; })},
      {"exposure of 30 s", with([](PictureSpec& r) { r.exifExposure = {30, 1}; }),
       facts([](ExifFacts& f) { f.exposure = "30 s"; })},
      {"exposure of 1/3 s from a rounded value", with([](PictureSpec& r) { r.exifExposure = {333, 1000}; }),
       facts([](ExifFacts& f) { f.exposure = "1/3 s"; })},
      {"f-number rounded to tenths", with([](PictureSpec& r) { r.exifFNumber = {5657, 1000}; }),
       facts([](ExifFacts& f) { f.aperture = "f/5.7"; })},
      {"ISO beyond a SHORT from ISOSpeed",
       with([](PictureSpec& r) { r.exifIso = 65535, r.exifIsoSpeed = 102400; }),
       facts([](ExifFacts& f) { f.iso = "ISO 102400"; })},
      {"ISOSpeed alone", with([](PictureSpec& r) { r.exifIso = 0, r.exifIsoSpeed = 800; }),
       facts([](ExifFacts& f) { f.iso = "ISO 800"; })},
      {"ISOSpeed not asked when the SHORT is usable",
       with([](PictureSpec& r) { r.exifIsoSpeed = 800; }), kCanonFacts},
      {"zero denominators left out",
       with([](PictureSpec& r) { r.exifFocalLength = {24, 0}, r.exifFNumber = {28, 0}, r.exifExposure = {1, 0}; }),
       facts([](ExifFacts& f) { f.focalLength = f.aperture = f.exposure = ""; })},
      {"zero values left out",
       with([](PictureSpec& r) { r.exifFocalLength = {0, 1}, r.exifFNumber = {0, 1}, r.exifExposure = {0, 1}; }),
       facts([](ExifFacts& f) { f.focalLength = f.aperture = f.exposure = ""; })},
      {"values beyond any lens left out",
       with([](PictureSpec& r) { r.exifFocalLength = {200000, 1}, r.exifFNumber = {2000, 1}, r.exifExposure = {200000, 1}; }),
       facts([](ExifFacts& f) { f.focalLength = f.aperture = f.exposure = ""; })},
      {"a bad date alone left out", with([](PictureSpec& r) { r.exifTaken = "2024:13:14 18:30:05"; }),
       facts([](ExifFacts& f) { f.taken = ""; })},
      {"camera facts without a sub-IFD",
       {.width = 16, .height = 8, .exifOrientation = 6, .exifMake = "Canon", .exifModel = "EOS 5D"},
       {"", "Canon", "EOS 5D", "Canon EOS 5D", "", "", "", "", ""}},
      {"orientation only", {.width = 16, .height = 8, .exifOrientation = 6}, {}},
      {"no EXIF block", {.width = 16, .height = 8}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse one file name. A failed write has to end the test, since reading on could
    // pick up the picture of the case before.
    ASSERT_EQ(WritePicture("p.jpg", c.recipe), 0);
    ExpectFacts(ReadPictureFacts(BaseFolder(), "p.jpg"), c.expected);
    // The payload alone gives the same.
    const std::vector<unsigned char> block = BuildExifBlock(c.recipe);
    // Skips the file and its JPEG markers, so a failure in the file check alone points at the
    // marker walk and not at the tag reading.
    ExpectFacts(ExifFactsOfApp1(block.data(), block.size()), c.expected);
  }
  // A file that cannot be opened gives an empty record, the same answer as a picture without EXIF.
  ExpectFacts(ReadPictureFacts(BaseFolder(), "missing.jpg"), {});
}

// The TIFF structure without "Exif\0\0", and the EXIF block of a HEIF file
// (a 32-bit offset to the structure first), as libheif gives it.
TEST(ExifFactsOfBlocks, BareAndHeif) {
  const std::vector<unsigned char> app1 = BuildExifBlock(CanonRecipe());
  // Drops the six identifier bytes, leaving the TIFF header first. Offsets inside the structure
  // count from that header, so they stay valid.
  const std::vector<unsigned char> tiff(app1.begin() + 6, app1.end());
  // The offset is written as given and not derived from the length of `before`, which lets a case
  // make the two disagree.
  auto heif = [&](uint32_t offset, const std::vector<unsigned char>& before) {
    // The offset is big-endian whatever byte order the TIFF structure uses.
    std::vector<unsigned char> block = {static_cast<unsigned char>(offset >> 24),
                                        static_cast<unsigned char>(offset >> 16),
                                        static_cast<unsigned char>(offset >> 8),
                                        static_cast<unsigned char>(offset)};
    block.insert(block.end(), before.begin(), before.end());
    block.insert(block.end(), tiff.begin(), tiff.end());
    return block;
  };
  const std::vector<unsigned char> exifId = {'E', 'x', 'i', 'f', 0, 0};
  // `heifBlock` picks the entry point. An offset of tiff.size() + 1 is one more than the bytes
  // left after the 4-byte field, the smallest value refused for its size. With 0xFFFFFFFF the
  // reader must compare before it adds the offset to a pointer. The identifier is accepted both
  // when the offset passes over it and when the offset of 0 lands on it.
  struct {
    const char* name;
    std::vector<unsigned char> block;
    bool heifBlock;
    ExifFacts expected;
  } cases[] = {
      {"bare TIFF", tiff, false, kCanonFacts},
      {"HEIF, offset 0", heif(0, {}), true, kCanonFacts},
      {"HEIF, offset over the identifier", heif(6, exifId), true, kCanonFacts},
      {"HEIF, identifier the offset does not pass", heif(0, exifId), true, kCanonFacts},
      {"HEIF, offset over other bytes", heif(3, {1, 2, 3}), true, kCanonFacts},
      {"HEIF, offset past the block", heif(static_cast<uint32_t>(tiff.size() + 1), {}), true, {}},
      {"HEIF, largest offset", heif(0xFFFFFFFF, {}), true, {}},
      {"HEIF, offset cut", {0, 0}, true, {}},
      {"bare TIFF given an APP1 payload", app1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFacts(c.heifBlock ? ExifFactsOfHeifBlock(c.block.data(), c.block.size())
                            : ExifFactsOfTiff(c.block.data(), c.block.size()),
                c.expected);
  }
}

// A picture whose EXIF holds a GPS IFD gives the same facts as without it,
// none of which holds any part of the position, even when the link to the
// Exif sub-IFD is bent to lead to the GPS IFD.
TEST_F(ExifFactsTest, NoTraceOfTheLocation) {
  PictureSpec located = CanonRecipe();
  located.exifGps = true;
  located.exifLatitude = 48.858222;  // 48 deg 51' 29.6" N
  located.exifLongitude = -2.294500; // 2 deg 17' 40.2" W
  const std::vector<unsigned char> block = BuildExifBlock(located);
  // Guards the test itself: if the generator wrote no GPS data, the comparisons below would pass
  // without showing anything.
  ASSERT_GT(block.size(), BuildExifBlock(CanonRecipe()).size());
  const ExifFacts facts = ExifFactsOfApp1(block.data(), block.size());
  ExpectFacts(facts, kCanonFacts);
  // The same from the picture file.
  ASSERT_EQ(WritePicture("located.jpg", located), 0);
  ExpectFacts(ReadPictureFacts(BaseFolder(), "located.jpg"), kCanonFacts);

  // The sub-IFD link (IFD0's 0x8769) pointed at the GPS IFD instead.
  std::vector<unsigned char> bent = block;
  const unsigned char* tiff = bent.data() + 6;
  // IFD0 starts at TIFF offset 8 with its 16-bit entry count, low byte first.
  const unsigned entries = tiff[8] | (tiff[9] << 8);
  uint32_t gpsOffset = 0;
  size_t subLink = 0;
  for (unsigned i = 0; i < entries; ++i) {
    // The entry's position in the payload: 6 identifier bytes, 8 header bytes and 2 count bytes
    // come before entry 0, and an entry takes 12 bytes. Entry 2 therefore begins at 6 + 10 + 24 =
    // 40.
    const size_t e = 6 + 10 + 12 * i;
    const unsigned tag = bent[e] | (bent[e + 1] << 8);
    // The value field is the last four bytes of an entry. For this tag it holds the GPS IFD's
    // offset from the TIFF header.
    if (tag == 0x8825) gpsOffset = bent[e + 8] | (bent[e + 9] << 8) | (bent[e + 10] << 16) | (bent[e + 11] << 24);
    if (tag == 0x8769) subLink = e + 8;
  }
  // Zero means the loop did not find the entry. Going on without the link would overwrite the
  // start of the payload instead of the sub-IFD offset.
  ASSERT_NE(gpsOffset, 0u);
  ASSERT_NE(subLink, 0u);
  for (int k = 0; k < 4; ++k) bent[subLink + k] = static_cast<unsigned char>(gpsOffset >> (8 * k));
  const ExifFacts bentFacts = ExifFactsOfApp1(bent.data(), bent.size());
  ExifFacts expected = kCanonFacts;
  // Make, model and camera come from IFD0 and survive. The facts looked up in the sub-IFD are
  // gone, because the GPS IFD has none of their tags in usable form.
  expected.lens = expected.focalLength = expected.aperture = expected.exposure = expected.iso = "";
  expected.taken = "";
  ExpectFacts(bentFacts, expected);

  // Nothing but a position: the block is well formed, yet it must yield no fact.
  PictureSpec onlyGps;
  onlyGps.exifGps = true;
  onlyGps.exifLatitude = 48.858222;
  onlyGps.exifLongitude = -2.2945;
  const std::vector<unsigned char> gpsBlock = BuildExifBlock(onlyGps);
  ExpectFacts(ExifFactsOfApp1(gpsBlock.data(), gpsBlock.size()), {});

  for (const ExifFacts& f : {facts, bentFacts}) {
    for (const auto& [name, text] : Fields(f)) {
      SCOPED_TRACE(name);
      // Parts of the latitude's degrees, minutes and seconds, and the hemisphere letters after a
      // blank. None of them may occur in kCanonFacts, or the search would fail on a harmless text.
      // The longitude's "2" is left out for that reason, as the date contains it.
      for (const char* part : {"48", "51", "29", " N", " W", "GPS"})
        EXPECT_EQ(text.find(part), std::string::npos) << text;
    }
  }
}

// A bare TIFF structure of IFD0 alone with one entry, its value's bytes
// after the IFD at offset 26 unless the entry holds them.
std::vector<unsigned char> OneEntry(unsigned tag, unsigned type, uint32_t count, uint32_t value,
                                    const std::string& data) {
  // Little-endian mark, 42, IFD0 at offset 8, and an entry count of 1. These 10 bytes, the 12-byte
  // entry and the 4-byte link to a next IFD put `data` at offset 26, the value the cases pass for
  // text stored outside the entry.
  std::vector<unsigned char> out = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
  auto put16 = [&](unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(tag);
  put16(type);
  put32(count);
  put32(value);
  // No next IFD. The four bytes must still be there, or `data` would start at 22.
  put32(0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Spoiled structures: every fact is either left out or read as the whole,
// correct structure gives it; nothing is read outside the bytes given (the
// sanitizer build checks), and nothing loops.
TEST(ExifFactsHostile, SpoiledStructures) {
  const std::vector<unsigned char> good = BuildExifBlock(CanonRecipe());
  // Offsets of the payload's parts (little-endian, as the generator lays it
  // out): IFD0 at TIFF offset 8 with Make, Model and the sub-IFD link.
  const size_t tiff = 6, ifd0 = tiff + 8;
  // Steps through IFD0 in whole entries and returns the payload offset of the entry with this tag.
  // Zero can stand for "not found" because offset 0 belongs to the identifier.
  auto entryOf = [&](unsigned tag) {
    for (size_t e = ifd0 + 2; e + 12 <= good.size(); e += 12)
      if (static_cast<unsigned>(good[e] | (good[e + 1] << 8)) == tag) return e;
    return size_t{0};
  };
  const size_t model = entryOf(0x0110), link = entryOf(0x8769);
  ASSERT_NE(model, 0u);
  ASSERT_NE(link, 0u);
  // Overwrites `bytes` bytes of a copy, low byte first. Within an entry the type is at +2 (2
  // bytes), the count at +4 and the value or offset at +8 (4 bytes each).
  auto spoil = [&](size_t at, uint32_t value, int bytes) {
    std::vector<unsigned char> b = good;
    for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<unsigned char>(value >> (8 * k));
    return b;
  };
  // Expected when the sub-IFD cannot be used. The time goes too, since this block has no usable
  // date in IFD0 to fall back on.
  ExifFacts makeAndModelOnly = {"", "Canon", "Canon EOS 5D", "Canon EOS 5D", "", "", "", "", ""};
  ExifFacts noModel = kCanonFacts;
  // A spoiled model entry must not cost the other facts; the camera then falls back to the make.
  noModel.model = "";
  noModel.camera = "Canon";
  // The damage moves inwards: a broken IFD0 or header loses everything, a broken link loses the
  // sub-IFD's facts, and a broken model entry loses the model. A link of 8 leads back to IFD0,
  // where the lens and exposure tags are not found, so the lookup ends there.
  struct {
    const char* name;
    std::vector<unsigned char> block;
    ExifFacts expected;
  } cases[] = {
      {"IFD0 past the end", spoil(tiff + 4, 0x7FFFFFF0, 4), {}},
      {"IFD0 inside the header", spoil(tiff + 4, 4, 4), {}},
      {"IFD0 entry count beyond the block", spoil(ifd0, 0xFFFF, 2), {}},
      {"sub-IFD past the end", spoil(link + 8, 0xFFFFFFFF, 4), makeAndModelOnly},
      {"sub-IFD link to IFD0 (a loop)", spoil(link + 8, 8, 4), makeAndModelOnly},
      {"sub-IFD link of count 2", spoil(link + 4, 2, 4), makeAndModelOnly},
      {"sub-IFD link of type ASCII", spoil(link + 2, 2, 2), makeAndModelOnly},
      {"model count beyond the block", spoil(model + 4, 0xFFFFFFF0, 4), noModel},
      {"model offset past the end", spoil(model + 8, 0xFFFFFFFC, 4), noModel},
      {"model of type SHORT", spoil(model + 2, 3, 2), noModel},
      {"model of count 0", spoil(model + 4, 0, 4), noModel},
      {"no TIFF header", std::vector<unsigned char>(good.begin(), good.begin() + 10), {}},
      {"not EXIF", spoil(0, 'X', 1), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFacts(ExifFactsOfApp1(c.block.data(), c.block.size()), c.expected);
  }

  // Every shorter block: each fact read is the whole block's or none (the
  // camera is the make alone while the model is cut away).
  const auto whole = Fields(kCanonFacts);
  // Includes length 0 and the full length, so both the empty block and the undamaged one are
  // covered.
  for (size_t length = 0; length <= good.size(); ++length) {
    SCOPED_TRACE(length);
    // A copy of exactly this length, not a shorter length passed with the whole block, so that a
    // read past the cut leaves the vector's storage and can be detected.
    const std::vector<unsigned char> cut(good.begin(), good.begin() + length);
    const ExifFacts facts = ExifFactsOfApp1(cut.data(), cut.size());
    const auto got = Fields(facts);
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].second.empty()) continue;
      // The camera is put together from two facts. With the model cut away it reads "Canon", which
      // is correct but differs from the whole block's "Canon EOS 5D".
      if (std::string(got[i].first) == "camera" && facts.model.empty()) {
        EXPECT_EQ(facts.camera, facts.make);
      } else {
        EXPECT_EQ(got[i].second, whole[i].second) << got[i].first;
      }
    }
  }
}

// Texts of the structure itself: cut at the limit on a whole character,
// cleaned, read up to their zero, and kept in the value field when short.
TEST(ExifFactsHostile, Texts) {
  const std::string longText(300, 'A');
  // In the second case 95 letters come before a two-byte character, so the cut at 96 bytes keeps
  // its first byte alone, and cleaning drops that. Its count is 95 + 2 + 100 = 197, or the limit
  // plus 101. "HTC" and its zero fill the four bytes of the value field, written low byte first,
  // so no offset is involved. A count of 100 with four bytes present gives no text at all, not a
  // shortened one.
  struct {
    const char* name;
    std::vector<unsigned char> tiff;
    std::string make;
  } cases[] = {
      {"long text cut at the limit", OneEntry(0x010F, 2, 301, 26, longText + '\0'),
       std::string(kExifTextLimit, 'A')},
      {"cut before a character that does not fit whole",
       OneEntry(0x010F, 2, kExifTextLimit + 101, 26, std::string(kExifTextLimit - 1, 'B') + "\xC3\xA9" + std::string(100, 'C')),
       std::string(kExifTextLimit - 1, 'B')},
      {"UTF-8 kept, broken bytes dropped", OneEntry(0x010F, 2, 10, 26, "Fuji\xC3\xA9 \xFF\xC3!"),
       "Fuji\xC3\xA9 !"},
      {"control characters dropped", OneEntry(0x010F, 2, 10, 26, "\x1b[31mRed\r\n"), "[31mRed"},
      {"read up to the zero", OneEntry(0x010F, 2, 10, 26, std::string("Sony\0Junk\0", 10)), "Sony"},
      {"no zero at all", OneEntry(0x010F, 2, 4 + 1, 26, "Ricoh"), "Ricoh"},
      {"short text in the entry", OneEntry(0x010F, 2, 4, 'H' | ('T' << 8) | ('C' << 16), ""), "HTC"},
      {"count beyond the structure", OneEntry(0x010F, 2, 100, 26, "Sony"), ""},
      {"only blanks", OneEntry(0x010F, 2, 5, 26, std::string("    \0", 5)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExifFacts f = ExifFactsOfTiff(c.tiff.data(), c.tiff.size());
    EXPECT_EQ(f.make, c.make);
    // These structures have no model, so the camera must be the cleaned make, or empty when the
    // make is.
    EXPECT_EQ(f.camera, c.make);
  }
}

}  // namespace
