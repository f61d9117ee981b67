// The frames between the programs and the media helper: what each side
// sends reads back as sent, and a payload cut short, overlong or out of
// bounds is refused rather than read past its end.
#include <gtest/gtest.h>

#include "media/media_kind.h"
#include "media/media_protocol.h"

namespace {

// Sends each kind of payload but the picture header through its encoder and parser, then looks at
// the raw bytes of one frame.
TEST(MediaProtocol, PayloadsReadBackAsSent) {
  MediaRequest request;
  request.mode = MediaMode::kDecode;
  request.box = 1600;
  // Set against its default of false, so a flag lost on the way would show.
  request.sizeOnly = true;
  request.path = "/photos/IMG_0001.CR2";
  const std::vector<unsigned char> requestBytes = EncodeRequest(request);
  MediaRequest readRequest;
  ASSERT_TRUE(ParseRequest(requestBytes.data(), requestBytes.size(), &readRequest));
  EXPECT_EQ(readRequest.box, 1600u);
  EXPECT_EQ(readRequest.path, request.path);
  EXPECT_EQ(readRequest.mode, MediaMode::kDecode);
  EXPECT_TRUE(readRequest.sizeOnly);

  MediaDeclared declared;
  declared.kind = MediaKind::kVideo;
  // The four sides all differ, so two fields swapped between encoder and parser cannot pass
  // unnoticed.
  declared.fullWidth = 1080;
  declared.fullHeight = 1920;
  declared.width = 900;
  declared.height = 1600;
  declared.orientation = 6;
  // Above 4294967295, so it survives only if all 64 bits are carried.
  declared.need = 123456789012ULL;
  declared.durationMs = 4321;
  declared.embeddedPreview = true;
  declared.taken = "2024-07-14 18:30";
  declared.make = "Maker";
  declared.model = "Model";
  const std::vector<unsigned char> declaredBytes = EncodeDeclared(declared);
  MediaDeclared read;
  ASSERT_TRUE(ParseDeclared(declaredBytes.data(), declaredBytes.size(), &read));
  EXPECT_EQ(read.kind, MediaKind::kVideo);
  EXPECT_EQ(read.fullWidth, 1080u);
  EXPECT_EQ(read.fullHeight, 1920u);
  EXPECT_EQ(read.width, 900u);
  EXPECT_EQ(read.height, 1600u);
  EXPECT_EQ(read.orientation, 6u);
  EXPECT_EQ(read.need, 123456789012ULL);
  EXPECT_EQ(read.durationMs, 4321u);
  EXPECT_TRUE(read.embeddedPreview);
  EXPECT_EQ(read.taken, "2024-07-14 18:30");
  EXPECT_EQ(read.make, "Maker");
  EXPECT_EQ(read.model, "Model");
  EXPECT_TRUE(DeclaredIsSane(read));

  std::string reason;
  const std::vector<unsigned char> failure = EncodeFailure("No such preview");
  ASSERT_TRUE(ParseFailure(failure.data(), failure.size(), &reason));
  EXPECT_EQ(reason, "No such preview");

  // A text longer than a frame may hold is cut by the sender.
  const std::vector<unsigned char> longFailure = EncodeFailure(std::string(5000, 'x'));
  // The 5000 characters arrive as 1024, and a text of exactly the bound must still parse.
  ASSERT_TRUE(ParseFailure(longFailure.data(), longFailure.size(), &reason));
  EXPECT_EQ(reason.size(), kMostMediaTextBytes);

  std::vector<unsigned char> frame;
  AppendFrame(MediaTag::kFailure, failure, &frame);
  // One tag byte and four length bytes come before the payload: 15 characters of reason and their
  // own 4-byte length make 19, so the frame has 24 bytes.
  ASSERT_EQ(frame.size(), 5 + failure.size());
  EXPECT_EQ(frame[0], 'F');
  // The length's low byte comes first, so 19 stands here and the next byte is 0.
  EXPECT_EQ(frame[1], failure.size());
  EXPECT_EQ(frame[2], 0);
}

TEST(MediaProtocol, BrokenPayloadsAreRefused) {
  MediaDeclared good;
  good.kind = MediaKind::kRaw;
  // Make and model stay empty, yet each still takes a 4-byte length, so cuts near the end fall
  // inside those lengths too.
  good.fullWidth = good.fullHeight = good.width = good.height = 10;
  good.taken = "2024-07-14 18:30";
  const std::vector<unsigned char> bytes = EncodeDeclared(good);
  // Every cut of a whole payload is refused, and so is one byte more.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    MediaDeclared read;
    // The vector holds more bytes than the length given, so the parser must go by the length
    // alone. A cut between two fields fails as well, since the next read finds nothing left.
    EXPECT_FALSE(ParseDeclared(bytes.data(), cut, &read));
  }
  std::vector<unsigned char> longer = bytes;
  longer.push_back(0);
  MediaDeclared read;
  EXPECT_FALSE(ParseDeclared(longer.data(), longer.size(), &read));

  // A text length beyond the bound or the payload.
  struct {
    const char* what;
    // Each payload starts with the text's length, low byte first: 10 with only two bytes behind
    // it, then 0x0401, which is 1025 and one above the bound. The last row has two bytes where the
    // length itself needs four.
    std::vector<unsigned char> payload;
  } failures[] = {
      {"length past the payload", {10, 0, 0, 0, 'a', 'b'}},
      {"length beyond the bound", {0x01, 0x04, 0, 0}},
      {"length of four gigabytes", {0xff, 0xff, 0xff, 0xff}},
      {"no length", {1, 0}},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    std::string reason;
    EXPECT_FALSE(ParseFailure(c.payload.data(), c.payload.size(), &reason));
  }

  // Requests: an empty path, a path with a zero byte.
  MediaRequest request;
  request.path = "";
  std::vector<unsigned char> empty = EncodeRequest(request);
  MediaRequest readRequest;
  // The payload is whole, with a text length of 0, so only the parser's own test for an empty path
  // refuses it.
  EXPECT_FALSE(ParseRequest(empty.data(), empty.size(), &readRequest));
  // The count of 7 is needed: without it the string would end at the zero byte and hold just "a",
  // a path that parses.
  request.path = std::string("a\0b.cr2", 7);
  std::vector<unsigned char> zero = EncodeRequest(request);
  EXPECT_FALSE(ParseRequest(zero.data(), zero.size(), &readRequest));
}

// Each refused row breaks a single rule and keeps the other fields valid, so a failure points at
// the check that is missing. 65501 is one past the largest side allowed.
TEST(MediaProtocol, DeclarationsOutOfBoundsAreNotSane) {
  struct {
    const char* what;
    MediaKind kind;
    uint32_t fullWidth, fullHeight, width, height, orientation;
    bool sane;
  } cases[] = {
      {"a raw preview", MediaKind::kRaw, 6000, 4000, 1620, 1080, 6, true},
      {"a video frame", MediaKind::kVideo, 1920, 1080, 1920, 1080, 1, true},
      {"no kind", MediaKind::kNone, 10, 10, 10, 10, 1, false},
      {"an unknown kind", static_cast<MediaKind>(7), 10, 10, 10, 10, 1, false},
      {"a side of 0", MediaKind::kRaw, 0, 10, 10, 10, 1, false},
      {"a decoded side of 0", MediaKind::kRaw, 10, 10, 10, 0, 1, false},
      {"a side past the most", MediaKind::kVideo, 65501, 10, 10, 10, 1, false},
      {"a decoded side past the most", MediaKind::kVideo, 10, 10, 70000, 10, 1, false},
      {"orientation 0", MediaKind::kRaw, 10, 10, 10, 10, 0, false},
      {"orientation 9", MediaKind::kRaw, 10, 10, 10, 10, 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaDeclared d;
    // The fields not set here keep their defaults, which DeclaredIsSane does not look at.
    d.kind = c.kind;
    d.fullWidth = c.fullWidth;
    d.fullHeight = c.fullHeight;
    d.width = c.width;
    d.height = c.height;
    d.orientation = c.orientation;
    EXPECT_EQ(DeclaredIsSane(d), c.sane);
  }
}

// Covers every extension in the table, in mixed case, and names that come close: a bare ".mp4",
// "mp4" without its dot, and an extension with more text after it.
TEST(MediaKind, NamesOfRawPhotographsAndVideos) {
  struct {
    const char* name;
    MediaKind kind;
    const char* label;
  } cases[] = {
      {"IMG_0001.CR2", MediaKind::kRaw, "CR2"},   {"a.cr3", MediaKind::kRaw, "CR3"},
      {"a.Nef", MediaKind::kRaw, "Nef"},          {"a.arw", MediaKind::kRaw, "ARW"},
      {"a.dng", MediaKind::kRaw, "DNG"},          {"a.RAF", MediaKind::kRaw, "RAF"},
      {"a.orf", MediaKind::kRaw, "ORF"},          {"a.rw2", MediaKind::kRaw, "RW2"},
      {"clip.mp4", MediaKind::kVideo, "MP4"},     {"clip.MOV", MediaKind::kVideo, "MOV"},
      {"clip.m4v", MediaKind::kVideo, "M4V"},     {"clip.webm", MediaKind::kVideo, "WEBM"},
      {"clip.mkv", MediaKind::kVideo, "MKV"},     {"clip.avi", MediaKind::kVideo, "AVI"},
      {"clip.3gp", MediaKind::kVideo, "3GP"},     {"00001.MTS", MediaKind::kVideo, "MTS"},
      {".mp4", MediaKind::kNone, ""},             {"clip.mp4_part", MediaKind::kNone, ""},
      {"photo.jpg", MediaKind::kNone, ""},        {"photo.tif", MediaKind::kNone, ""},
      {"mp4", MediaKind::kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each name goes through both functions, so a name without a kind must also give an empty
    // label.
    EXPECT_EQ(MediaKindOfName(c.name), c.kind);
    // The label is the extension in capitals.
    std::string label = c.label;
    // Raises the expected label, so the row written "Nef" is compared as "NEF"; digits and the
    // empty label pass through unchanged.
    for (char& ch : label)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(MediaKindLabel(c.name), label);
  }
}

}  // namespace
