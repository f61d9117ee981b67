#include "imaging/exif_orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/platform.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

// One APP1 payload, built field by field so a case can spoil any of them.
struct Block {
  std::string identifier = std::string("Exif\0\0", 6);
  bool bigEndian = false;
  unsigned magic = 42;
  uint32_t ifdOffset = 8;        // from the start of the TIFF header
  std::string gap;               // bytes between the header and IFD0
  unsigned entryCount = 1;       // as written, whatever entries follow
  bool otherEntryFirst = false;  // an ASCII entry (Make) before Orientation
  unsigned tag = 0x0112;
  unsigned type = 3;
  uint32_t count = 1;
  unsigned value = 6;
};

std::vector<unsigned char> Bytes(const Block& b) {
  std::vector<unsigned char> out(b.identifier.begin(), b.identifier.end());
  auto put16 = [&](unsigned v) {
    if (b.bigEndian) {
      out.push_back(static_cast<unsigned char>(v >> 8));
      out.push_back(static_cast<unsigned char>(v));
    } else {
      out.push_back(static_cast<unsigned char>(v));
      out.push_back(static_cast<unsigned char>(v >> 8));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (b.bigEndian) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF);
      put16(v >> 16);
    }
  };
  out.push_back(b.bigEndian ? 'M' : 'I');
  out.push_back(b.bigEndian ? 'M' : 'I');
  put16(b.magic);
  put32(b.ifdOffset);
  out.insert(out.end(), b.gap.begin(), b.gap.end());
  put16(b.entryCount);
  if (b.otherEntryFirst) {
    put16(0x010F);  // Make, ASCII, 4 bytes held in the value field
    put16(2);
    put32(4);
    out.insert(out.end(), {'A', 'c', 'm', 0});
  }
  put16(b.tag);
  put16(b.type);
  put32(b.count);
  put16(b.value);  // a SHORT fills the first half of the value field
  put16(0);
  put32(0);        // no next IFD
  return out;
}

int Orientation(const std::vector<unsigned char>& bytes) {
  return ExifOrientation(bytes.data(), bytes.size());
}

TEST(ExifOrientationTest, ValuesInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    for (unsigned value : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0x100u, 0xFFFFu}) {
      SCOPED_TRACE(testing::Message() << (bigEndian ? "MM " : "II ") << value);
      Block b;
      b.bigEndian = bigEndian;
      b.value = value;
      int expected = value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
      EXPECT_EQ(Orientation(Bytes(b)), expected);
      // The same after another entry, and with IFD0 further on.
      b.otherEntryFirst = true;
      b.entryCount = 2;
      b.gap = std::string(10, '\xEE');
      b.ifdOffset = 18;
      EXPECT_EQ(Orientation(Bytes(b)), expected);
    }
  }
}

TEST(ExifOrientationTest, DamagedBlocks) {
  struct {
    const char* name;
    Block block;
    int expected;
  } cases[] = {
      {"good", Block{}, 6},
      {"no Exif identifier", [] { Block b; b.identifier = std::string("Exig\0\0", 6); return b; }(), 0},
      {"identifier without its zeros", [] { Block b; b.identifier = "Exif"; return b; }(), 0},
      {"magic 43", [] { Block b; b.magic = 43; return b; }(), 0},
      {"magic in the other byte order", [] { Block b; b.magic = 0x2A00; return b; }(), 0},
      {"type LONG", [] { Block b; b.type = 4; return b; }(), 0},
      {"type BYTE", [] { Block b; b.type = 1; return b; }(), 0},
      {"count 2", [] { Block b; b.count = 2; return b; }(), 0},
      {"count 0", [] { Block b; b.count = 0; return b; }(), 0},
      {"another tag only", [] { Block b; b.tag = 0x0110; return b; }(), 0},
      {"no entries", [] { Block b; b.entryCount = 0; return b; }(), 0},
      // IFD0 pointing into the TIFF header itself.
      {"IFD0 at 0", [] { Block b; b.ifdOffset = 0; return b; }(), 0},
      {"IFD0 at 4", [] { Block b; b.ifdOffset = 4; return b; }(), 0},
      {"IFD0 at 7", [] { Block b; b.ifdOffset = 7; return b; }(), 0},
      // IFD0 at the end of the payload, on its last byte, or far beyond.
      {"IFD0 at the end", [] { Block b; b.ifdOffset = 26; return b; }(), 0},
      {"IFD0 on the last byte", [] { Block b; b.ifdOffset = 25; return b; }(), 0},
      {"IFD0 beyond", [] { Block b; b.ifdOffset = 1000; return b; }(), 0},
      {"IFD0 at 0xFFFFFFFF", [] { Block b; b.ifdOffset = 0xFFFFFFFF; return b; }(), 0},
      // An IFD0 offset one too far reads the entry shifted: no Orientation.
      {"IFD0 one byte late", [] { Block b; b.ifdOffset = 9; return b; }(), 0},
      // More entries than the payload holds.
      {"entry count 2", [] { Block b; b.entryCount = 2; return b; }(), 0},
      {"entry count 0xFFFF", [] { Block b; b.entryCount = 0xFFFF; return b; }(), 0},
      {"entry count 0xFFFF, big-endian", [] { Block b; b.entryCount = 0xFFFF; b.bigEndian = true; return b; }(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Orientation(Bytes(c.block)), c.expected);
  }
}

// A good block cut at every length: the value is read once the whole entry
// is there (the next-IFD link after it is not needed), never before.
TEST(ExifOrientationTest, TruncatedAtEveryLength) {
  for (bool bigEndian : {false, true}) {
    Block b;
    b.bigEndian = bigEndian;
    b.value = 8;
    const std::vector<unsigned char> whole = Bytes(b);
    ASSERT_EQ(whole.size(), 32u);
    const size_t entryEnd = 6 + 8 + 2 + 12;
    for (size_t length = 0; length <= whole.size(); ++length) {
      SCOPED_TRACE(testing::Message() << (bigEndian ? "MM " : "II ") << length);
      // A copy of exactly `length` bytes, so a read past it is caught by
      // the sanitizer build.
      std::vector<unsigned char> cut(whole.begin(), whole.begin() + length);
      EXPECT_EQ(ExifOrientation(cut.data(), cut.size()), length >= entryEnd ? 8 : 0);
    }
  }
}

TEST(ExifOrientationTest, OtherPayloads) {
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42);
  const std::string junk = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01";
  const std::string wrongOrder = std::string("Exif\0\0IM\x2A\x00\x08\x00\x00\x00", 14) + std::string(20, '\0');
  const std::string headerOnly = std::string("Exif\0\0II\x2A\x00\x08\x00\x00\x00", 14);
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"identifier only", std::string("Exif\0\0", 6)},
      {"XMP", xmp},
      {"JFIF junk", junk},
      {"byte order IM", wrongOrder},
      {"TIFF header only", headerOnly},
      {"zeros", std::string(64, '\0')},
      {"all ones", std::string(64, '\xFF')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(ExifOrientation(bytes.data(), bytes.size()), 0);
  }
  EXPECT_EQ(ExifOrientation(nullptr, 0), 0);
  EXPECT_EQ(ExifOrientation(nullptr, 100), 0);
  EXPECT_FALSE(IsExifBlock(nullptr, 6));
  std::vector<unsigned char> good = Bytes(Block{});
  EXPECT_TRUE(IsExifBlock(good.data(), good.size()));
  EXPECT_TRUE(IsExifBlock(good.data(), 6));
  EXPECT_FALSE(IsExifBlock(good.data(), 5));
  EXPECT_FALSE(IsExifBlock(reinterpret_cast<const unsigned char*>(xmp.data()), xmp.size()));
}

// --- The date taken -------------------------------------------------------------

// An EXIF payload with the dates where cameras put them: IFD0 holds DateTime
// and the link to the Exif sub-IFD, which holds DateTimeOriginal; the texts
// follow.  Every field a case may spoil is a member.
struct DateBlock {
  bool bigEndian = false;
  std::string original = "2024:07:14 18:30:05";  // empty: no DateTimeOriginal entry
  std::string dateTime;                           // empty: no DateTime entry
  bool link = true;            // IFD0 links to the sub-IFD
  unsigned linkType = 4;       // LONG
  uint32_t linkCount = 1;
  int64_t linkShift = 0;       // added to the sub-IFD's true offset
  unsigned originalType = 2;   // ASCII
  int64_t originalCount = -1;  // -1: the text's length and its zero
  int64_t originalShift = 0;   // added to the text's true offset
  unsigned subEntryCount = 0;  // 0: as many as written
  size_t cut = SIZE_MAX;       // the payload cut after this many bytes
};

std::vector<unsigned char> DateBytes(const DateBlock& b) {
  std::vector<unsigned char> out = {'E', 'x', 'i', 'f', 0, 0};
  auto put16 = [&](unsigned v) {
    if (b.bigEndian) {
      out.push_back(static_cast<unsigned char>(v >> 8));
      out.push_back(static_cast<unsigned char>(v));
    } else {
      out.push_back(static_cast<unsigned char>(v));
      out.push_back(static_cast<unsigned char>(v >> 8));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (b.bigEndian) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF);
      put16(v >> 16);
    }
  };
  // Offsets from the TIFF header: IFD0 at 8, the sub-IFD after it, then
  // the DateTime text, then the DateTimeOriginal text.
  const unsigned ifd0Entries = (b.dateTime.empty() ? 0u : 1u) + (b.link ? 1u : 0u);
  const unsigned subEntries = b.original.empty() ? 0u : 1u;
  const uint32_t subIfd = 8 + 2 + 12 * ifd0Entries + 4;
  const uint32_t dateTimeAt = subIfd + 2 + 12 * subEntries + 4;
  const uint32_t originalAt =
      dateTimeAt + static_cast<uint32_t>(b.dateTime.empty() ? 0 : b.dateTime.size() + 1);
  out.push_back(b.bigEndian ? 'M' : 'I');
  out.push_back(b.bigEndian ? 'M' : 'I');
  put16(42);
  put32(8);
  put16(ifd0Entries);
  if (!b.dateTime.empty()) {
    put16(0x0132);
    put16(2);
    put32(static_cast<uint32_t>(b.dateTime.size() + 1));
    put32(dateTimeAt);
  }
  if (b.link) {
    put16(0x8769);
    put16(b.linkType);
    put32(b.linkCount);
    put32(static_cast<uint32_t>(subIfd + b.linkShift));
  }
  put32(0);
  put16(b.subEntryCount != 0 ? b.subEntryCount : subEntries);
  if (!b.original.empty()) {
    put16(0x9003);
    put16(b.originalType);
    put32(static_cast<uint32_t>(b.originalCount >= 0 ? b.originalCount
                                                     : static_cast<int64_t>(b.original.size() + 1)));
    put32(static_cast<uint32_t>(originalAt + b.originalShift));
  }
  put32(0);
  if (!b.dateTime.empty()) {
    out.insert(out.end(), b.dateTime.begin(), b.dateTime.end());
    out.push_back(0);
  }
  if (!b.original.empty()) {
    out.insert(out.end(), b.original.begin(), b.original.end());
    out.push_back(0);
  }
  if (b.cut < out.size()) out.resize(b.cut);
  return out;
}

std::string Taken(const std::vector<unsigned char>& bytes) {
  return ExifTakenTime(bytes.data(), bytes.size());
}

template <class Change>
DateBlock With(Change change) {
  DateBlock b;
  change(b);
  return b;
}

TEST(ExifTakenTimeTest, Blocks) {
  struct {
    const char* name;
    DateBlock block;
    const char* expected;
  } cases[] = {
      {"DateTimeOriginal", DateBlock{}, "2024-07-14 18:30"},
      {"big-endian", With([](DateBlock& b) { b.bigEndian = true; }), "2024-07-14 18:30"},
      {"DateTimeOriginal wins over DateTime",
       With([](DateBlock& b) { b.dateTime = "2025:01:02 03:04:05"; }), "2024-07-14 18:30"},
      {"DateTime alone",
       With([](DateBlock& b) { b.original.clear(); b.link = false; b.dateTime = "2025:01:02 03:04:05"; }),
       "2025-01-02 03:04"},
      {"nothing", With([](DateBlock& b) { b.original.clear(); b.link = false; }), ""},
      {"a sub-IFD without the date, DateTime used",
       With([](DateBlock& b) { b.original.clear(); b.dateTime = "2025:01:02 03:04:05"; }),
       "2025-01-02 03:04"},
      // Texts: what cameras write for an unknown date, and dates that do
      // not exist.  An unusable DateTimeOriginal leaves DateTime to be tried.
      {"zeros for an unknown date", With([](DateBlock& b) { b.original = "0000:00:00 00:00:00"; }), ""},
      {"zeros, then DateTime",
       With([](DateBlock& b) { b.original = "0000:00:00 00:00:00"; b.dateTime = "2025:01:02 03:04:05"; }),
       "2025-01-02 03:04"},
      {"blanks for an unknown date", With([](DateBlock& b) { b.original = "    :  :     :  :  "; }), ""},
      {"dashes", With([](DateBlock& b) { b.original = "2024-07-14 18:30:05"; }), ""},
      {"a T between date and time", With([](DateBlock& b) { b.original = "2024:07:14T18:30:05"; }), ""},
      {"month 13", With([](DateBlock& b) { b.original = "2024:13:14 18:30:05"; }), ""},
      {"month 00", With([](DateBlock& b) { b.original = "2024:00:14 18:30:05"; }), ""},
      {"day 00", With([](DateBlock& b) { b.original = "2024:07:00 18:30:05"; }), ""},
      {"31 April", With([](DateBlock& b) { b.original = "2024:04:31 18:30:05"; }), ""},
      {"29 February of a leap year", With([](DateBlock& b) { b.original = "2024:02:29 08:00:00"; }),
       "2024-02-29 08:00"},
      {"29 February 2000", With([](DateBlock& b) { b.original = "2000:02:29 08:00:00"; }),
       "2000-02-29 08:00"},
      {"29 February 2023", With([](DateBlock& b) { b.original = "2023:02:29 08:00:00"; }), ""},
      {"29 February 1900", With([](DateBlock& b) { b.original = "1900:02:29 08:00:00"; }), ""},
      {"year 0000", With([](DateBlock& b) { b.original = "0000:07:14 18:30:05"; }), ""},
      {"hour 24", With([](DateBlock& b) { b.original = "2024:07:14 24:00:00"; }), ""},
      {"minute 60", With([](DateBlock& b) { b.original = "2024:07:14 18:60:00"; }), ""},
      {"a leap second", With([](DateBlock& b) { b.original = "2016:12:31 23:59:60"; }),
       "2016-12-31 23:59"},
      {"second 61", With([](DateBlock& b) { b.original = "2024:07:14 18:30:61"; }), ""},
      {"a letter in the seconds", With([](DateBlock& b) { b.original = "2024:07:14 18:30:0x"; }), ""},
      {"a short text", With([](DateBlock& b) { b.original = "2024:07:14 18:30"; }), ""},
      {"a longer text is read to its 19th character",
       With([](DateBlock& b) { b.original = "2024:07:14 18:30:05.123"; }), "2024-07-14 18:30"},
      // The entry.
      {"type BYTE", With([](DateBlock& b) { b.originalType = 1; }), ""},
      {"type UNDEFINED, then DateTime",
       With([](DateBlock& b) { b.originalType = 7; b.dateTime = "2025:01:02 03:04:05"; }),
       "2025-01-02 03:04"},
      {"count 19, no zero", With([](DateBlock& b) { b.originalCount = 19; }), "2024-07-14 18:30"},
      {"count 18", With([](DateBlock& b) { b.originalCount = 18; }), ""},
      {"count 0", With([](DateBlock& b) { b.originalCount = 0; }), ""},
      {"text offset one byte late: 19 bytes still inside, but shifted",
       With([](DateBlock& b) { b.originalShift = 1; }), ""},
      {"text offset two bytes late: 18 bytes left", With([](DateBlock& b) { b.originalShift = 2; }), ""},
      {"text offset far beyond", With([](DateBlock& b) { b.originalShift = 100000; }), ""},
      {"text offset 0xFFFFFFFF", With([](DateBlock& b) { b.originalShift = 0xFFFFFFFFll - 44; }), ""},
      // The link to the sub-IFD.
      {"link of type SHORT", With([](DateBlock& b) { b.linkType = 3; }), ""},
      {"link of type IFD", With([](DateBlock& b) { b.linkType = 13; }), "2024-07-14 18:30"},
      {"link of count 2", With([](DateBlock& b) { b.linkCount = 2; }), ""},
      {"link into the TIFF header", With([](DateBlock& b) { b.linkShift = -22; }), ""},
      {"link beyond the payload", With([](DateBlock& b) { b.linkShift = 1000; }), ""},
      {"link to 0xFFFFFFFF", With([](DateBlock& b) { b.linkShift = 0xFFFFFFFFll - 26; }), ""},
      {"link back to IFD0, then DateTime",
       With([](DateBlock& b) { b.linkShift = -30; b.dateTime = "2025:01:02 03:04:05"; }),
       "2025-01-02 03:04"},
      {"sub-IFD claims more entries than fit", With([](DateBlock& b) { b.subEntryCount = 0xFFFF; }), ""},
      {"sub-IFD claims four entries: more than fit", With([](DateBlock& b) { b.subEntryCount = 4; }), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Taken(DateBytes(c.block)), c.expected);
  }
}

// A good block cut at every length: the date is read once its text is
// whole, never before, and nothing outside the cut is read (the sanitizer
// build catches a read past the copy).
TEST(ExifTakenTimeTest, TruncatedAtEveryLength) {
  for (bool bigEndian : {false, true}) {
    DateBlock b;
    b.bigEndian = bigEndian;
    const std::vector<unsigned char> whole = DateBytes(b);
    const size_t textEnd = whole.size() - 1;  // the zero is not needed
    for (size_t length = 0; length <= whole.size(); ++length) {
      SCOPED_TRACE(testing::Message() << (bigEndian ? "MM " : "II ") << length);
      std::vector<unsigned char> cut(whole.begin(), whole.begin() + length);
      EXPECT_EQ(ExifTakenTime(cut.data(), cut.size()), length >= textEnd ? "2024-07-14 18:30" : "");
    }
  }
  EXPECT_EQ(ExifTakenTime(nullptr, 0), "");
  EXPECT_EQ(ExifTakenTime(nullptr, 100), "");
}

// The first EXIF block of a file, found among its markers as a decoder
// meets them, and only before the first scan.
TEST(ReadExifBlockTest, Markers) {
  const std::string exif = std::string("\xFF\xE1\x00\x0C" "Exif\0\0II*\0", 14);
  const std::string xmp = std::string("\xFF\xE1\x00\x06" "http", 8);
  const std::string jfif = std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
  const std::string soi = "\xFF\xD8";
  const std::string sos = std::string("\xFF\xDA\x00\x02", 4);
  struct {
    const char* name;
    std::string file;
    bool found;
  } cases[] = {
      {"right after SOI", soi + exif, true},
      {"after JFIF and an XMP block", soi + jfif + xmp + exif, true},
      {"fill bytes before the marker", soi + "\xFF\xFF\xFF" + exif.substr(1), true},
      {"after a restart marker and TEM", soi + "\xFF\xD3\xFF\x01" + exif, true},
      {"after the first scan", soi + jfif + sos + exif, false},
      {"after the end of the image", soi + "\xFF\xD9" + exif, false},
      {"no SOI", jfif + exif, false},
      {"empty file", "", false},
      {"SOI only", soi, false},
      {"a byte that is no marker", soi + std::string(1, '\0') + exif, false},
      {"length 0", soi + std::string("\xFF\xE0\x00\x00", 4) + exif, false},
      {"length 1", soi + std::string("\xFF\xE0\x00\x01", 4) + exif, false},
      {"the length cut short", soi + std::string("\xFF\xE1\x00", 3), false},
      {"an EXIF block longer than the file", soi + exif.substr(0, 10), false},
      {"an APP0 longer than the file", soi + "\xFF\xE0\xFF\xFF" + exif, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(c.file.data(), 1, c.file.size(), f);
    std::rewind(f);
    std::vector<unsigned char> block = {1, 2, 3};
    EXPECT_EQ(ReadExifBlock(f, &block), c.found);
    if (c.found)
      EXPECT_EQ(std::string(block.begin(), block.end()), exif.substr(4));
    else
      EXPECT_TRUE(block.empty());
    std::fclose(f);
  }
  std::vector<unsigned char> block;
  EXPECT_FALSE(ReadExifBlock(nullptr, &block));
}

using ReadPictureTakenTest = TempDirTest;

// Pictures as the generator writes them: the date after an orientation or
// alone, in both byte orders; none without it, and none from a missing file.
TEST_F(ReadPictureTakenTest, Pictures) {
  struct {
    const char* name;
    PictureSpec recipe;
    const char* expected;
  } cases[] = {
      {"date", {.width = 16, .height = 8, .exifTaken = "2024:07:14 18:30:05"}, "2024-07-14 18:30"},
      {"orientation and date, big-endian",
       {.width = 16, .height = 8, .exifOrientation = 6, .exifBigEndian = true,
        .exifTaken = "1999:12:31 23:59:59"},
       "1999-12-31 23:59"},
      {"orientation only", {.width = 16, .height = 8, .exifOrientation = 6}, ""},
      {"no EXIF block", {.width = 16, .height = 8}, ""},
      {"an unknown date", {.width = 16, .height = 8, .exifTaken = "0000:00:00 00:00:00"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(WritePicture("p.jpg", c.recipe), 0);
    EXPECT_EQ(ReadPictureTaken(BaseFolder(), "p.jpg"), c.expected);
  }
  EXPECT_EQ(ReadPictureTaken(BaseFolder(), "missing.jpg"), "");
}

}  // namespace
