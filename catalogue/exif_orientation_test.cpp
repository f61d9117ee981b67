#include "catalogue/exif_orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
