// Raw photographs and videos through the media helper: sizes, orientation,
// dates and poster frames of files made at test time, and a helper that
// crashes, hangs, runs out of memory or tries to write costing one file.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "imaging/decoder_budget.h"
#include "imaging/decoded_picture.h"
#include "media/media_decoder.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"
#include "tools/media_gen.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

namespace {

class MediaDecoderTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetMediaHelperPath(MEDIA_TEST_HELPER);
  }
  void TearDown() override {
    EndMediaHelpers();
    SetMediaHelperPath("");
    SetMediaTimeout(kDefaultMediaTimeoutMs);
    TempDirTest::TearDown();
  }
};

// The colour at (x, y) of a decoded picture: 'r' red, 'b' blue, 'y'
// yellow, '?' anything else.
char ColourAt(const DecodedPicture& picture, int x, int y) {
  const unsigned char* p = picture.rgb.data() + (size_t(y) * picture.width + x) * 3;
  const int r = p[0], g = p[1], b = p[2];
  if (r > 180 && g < 90 && b < 90) return 'r';
  if (b > 180 && r < 90 && g < 90) return 'b';
  if (r > 180 && g > 180 && b < 90) return 'y';
  return '?';
}

std::string Messages(const CapturedLog& log) {
  std::string text;
  for (const CapturedLog::Entry& entry : log.entries) text += entry.text + "|";
  return text;
}

TEST_F(MediaDecoderTest, RawPreviewsTurnedByTheRawFilesOrientation) {
  struct {
    const char* what;
    int orientation;
    bool preview;
    int box;
    int sizeWidth, sizeHeight;      // ReadMediaSize: the recorded picture, upright
    int pictureWidth, pictureHeight;  // DecodeMedia, upright
    int redX, redY;                   // where the preview's top-left mark is shown
  } cases[] = {
      {"upright", 1, true, 0, 96, 64, 96, 64, 2, 2},
      {"turned a quarter clockwise", 6, true, 0, 64, 96, 64, 96, 61, 2},
      {"turned a quarter anticlockwise", 8, true, 0, 64, 96, 64, 96, 2, 93},
      {"upside down", 3, true, 0, 96, 64, 96, 64, 93, 61},
      // The preview scaled by whole eighths: the longer side at least the box.
      {"scaled for a box of 24", 1, true, 24, 96, 64, 24, 16, 0, 0},
      {"no orientation tag", 0, true, 0, 96, 64, 96, 64, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawFixture raw;
    raw.orientation = c.orientation;
    raw.preview = c.preview;
    ASSERT_EQ(WriteRawFile("photo.dng", raw), 0);
    CapturedLog log;
    int width = 0, height = 0;
    std::string taken;
    ASSERT_EQ(ReadMediaSize(BaseFolder{root_}, "photo.dng", &width, &height, &taken, &log), 0)
        << Messages(log);
    EXPECT_EQ(width, c.sizeWidth);
    EXPECT_EQ(height, c.sizeHeight);
    // The camera's date, as written (local time both ways).
    EXPECT_EQ(taken, "2024-07-14 18:30");
    DecodedPicture picture;
    ASSERT_EQ(DecodeMedia(BaseFolder{root_}, "photo.dng", c.box, &picture, &log), 0)
        << Messages(log);
    EXPECT_EQ(picture.width, c.pictureWidth);
    EXPECT_EQ(picture.height, c.pictureHeight);
    EXPECT_EQ(picture.fullWidth, c.sizeWidth);
    EXPECT_EQ(picture.fullHeight, c.sizeHeight);
    EXPECT_TRUE(picture.embeddedThumbnail);
    ASSERT_EQ(picture.rgb.size(), size_t(picture.width) * picture.height * 3);
    EXPECT_EQ(ColourAt(picture, c.redX, c.redY), 'r');
    EXPECT_TRUE(log.entries.empty()) << Messages(log);
  }
}

TEST_F(MediaDecoderTest, RawFileWithoutPreviewIsDecodedAtHalfSize) {
  RawFixture raw;
  raw.preview = false;
  raw.width = 64;
  raw.height = 48;
  raw.orientation = 6;
  ASSERT_EQ(WriteRawFile("bare.dng", raw), 0);
  CapturedLog log;
  int width = 0, height = 0;
  ASSERT_EQ(ReadMediaSize(BaseFolder{root_}, "bare.dng", &width, &height, nullptr, &log), 0)
      << Messages(log);
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 64);
  DecodedPicture picture;
  ASSERT_EQ(DecodeMedia(BaseFolder{root_}, "bare.dng", 0, &picture, &log), 0) << Messages(log);
  EXPECT_EQ(picture.width, 24);
  EXPECT_EQ(picture.height, 32);
  EXPECT_EQ(picture.fullWidth, 48);
  EXPECT_EQ(picture.fullHeight, 64);
}

TEST_F(MediaDecoderTest, VideoPosterFramesSizesDatesAndDurations) {
  // The creation time is UTC; the date taken is local time.
  const std::time_t created = 1720974600;  // 2024-07-14 16:30:00 UTC
  std::tm local{};
  localtime_r(&created, &local);
  char expectedTaken[32];
  std::strftime(expectedTaken, sizeof expectedTaken, "%Y-%m-%d %H:%M", &local);
  struct {
    const char* name;
    int frames;       // at 10 a second
    int rotation;
    int box;
    int sizeWidth, sizeHeight;
    int pictureWidth, pictureHeight;
    // The colour of the upright poster's top left and bottom right corners.
    char topLeft, bottomRight;
    uint64_t durationMs;
  } cases[] = {
      // Key frames every half second: the one at one second is taken.
      {"clip.mp4", 30, 0, 0, 64, 48, 64, 48, 'r', 'y', 3000},
      {"clip.mkv", 30, 0, 0, 64, 48, 64, 48, 'r', 'y', 3000},
      {"clip.mov", 30, 0, 0, 64, 48, 64, 48, 'r', 'y', 3000},
      {"clip.avi", 30, 0, 0, 64, 48, 64, 48, 'r', 'y', 3000},
      // Shorter than a second: the first frame.
      {"short.mp4", 5, 0, 0, 64, 48, 64, 48, 'r', 'b', 500},
      // Turned a quarter clockwise by its display matrix: the left half on top.
      {"turned.mp4", 30, 90, 0, 48, 64, 48, 64, 'r', 'y', 3000},
      {"upside.mp4", 30, 180, 0, 64, 48, 64, 48, 'y', 'r', 3000},
      // Scaled straight to the box.
      {"boxed.mp4", 30, 0, 32, 64, 48, 32, 24, 'r', 'y', 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSpec raw;
    raw.frames = c.frames;
    raw.rotation = c.rotation;
    raw.creationTime = "2024-07-14T16:30:00.000000Z";
    std::string why;
    ASSERT_EQ(WriteVideoFile(root_ + "/" + c.name, raw, &why), 0) << why;
    CapturedLog log;
    int width = 0, height = 0;
    std::string taken;
    ASSERT_EQ(ReadMediaSize(BaseFolder{root_}, c.name, &width, &height, &taken, &log), 0)
        << Messages(log);
    EXPECT_EQ(width, c.sizeWidth);
    EXPECT_EQ(height, c.sizeHeight);
    // AVI keeps no creation time.
    if (std::string(c.name) != "clip.avi") {
      EXPECT_EQ(taken, expectedTaken);
    }
    DecodedPicture picture;
    ASSERT_EQ(DecodeMedia(BaseFolder{root_}, c.name, c.box, &picture, &log), 0) << Messages(log);
    EXPECT_EQ(picture.width, c.pictureWidth);
    EXPECT_EQ(picture.height, c.pictureHeight);
    EXPECT_EQ(picture.fullWidth, c.sizeWidth);
    EXPECT_EQ(picture.fullHeight, c.sizeHeight);
    EXPECT_FALSE(picture.embeddedThumbnail);
    EXPECT_EQ(ColourAt(picture, 1, 1), c.topLeft);
    EXPECT_EQ(ColourAt(picture, picture.width - 2, picture.height - 2), c.bottomRight);

    MediaRequest request;
    request.path = root_ + "/" + c.name;
    MediaOutcome outcome;
    ASSERT_EQ(RunMediaRequest(request, false, 1 << 20, nullptr, &outcome), 0) << outcome.reason;
    EXPECT_NEAR(double(outcome.declared.durationMs), double(c.durationMs), 150.0);
  }
}

TEST_F(MediaDecoderTest, BrokenFilesAreReportedAndTheHelperGoesOn) {
  VideoSpec raw;
  std::string why;
  ASSERT_EQ(WriteVideoFile(root_ + "/whole.mp4", raw, &why), 0) << why;
  const std::string whole = ReadFile("whole.mp4");
  struct {
    const char* name;
    std::string bytes;
    const char* reason;  // the start of the message
  } cases[] = {
      {"empty.mp4", "", "Video file cannot be read"},
      {"noise.mov", std::string(4000, '\x5a'), "Video file cannot be read"},
      {"cut.mp4", whole.substr(0, whole.size() / 3), "Video file"},
      {"noise.cr2", std::string(4000, '\x5a'), "Raw file cannot be read"},
      {"empty.nef", "", "Raw file cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, c.bytes);
    CapturedLog log;
    DecodedPicture picture;
    EXPECT_EQ(DecodeMedia(BaseFolder{root_}, c.name, 0, &picture, &log), 3);
    ASSERT_EQ(log.entries.size(), 1u) << Messages(log);
    EXPECT_TRUE(log.entries[0].standardError);
    EXPECT_EQ(log.entries[0].text.rfind(c.reason, 0), 0u) << log.entries[0].text;
    EXPECT_TRUE(picture.rgb.empty());
  }
  // None of them cost a helper.
  EXPECT_EQ(GetMediaPoolFigures().lost, 0);
  // A missing file is the readers' own message.
  CapturedLog log;
  DecodedPicture picture;
  EXPECT_EQ(DecodeMedia(BaseFolder{root_}, "missing.mp4", 0, &picture, &log), 2);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "can't open missing.mp4 for reading\n");
  EXPECT_EQ(DecodeMedia(BaseFolder{root_}, "photo.jpg", 0, &picture, &log), 1);
}

TEST_F(MediaDecoderTest, AHelperLostOnOneFileCostsThatFileAlone) {
  // The watchdog counts from the request: the helper's start is apart.
  SetMediaTimeout(500);
  VideoSpec raw;
  std::string why;
  ASSERT_EQ(WriteVideoFile(root_ + "/after.mp4", raw, &why), 0) << why;
  struct {
    const char* what;
    MediaMode mode;
    const char* reason;
    bool underSanitizers;  // runs in a sanitizer build too
  } cases[] = {
      {"a crash", MediaMode::kTestCrash, "The helper decoding this file died of signal 11", true},
      {"a hang", MediaMode::kTestHang,
       "The helper decoding this file took more than 500 ms and was stopped", true},
      // A sanitizer build sets no data limit.
      {"a memory bomb", MediaMode::kTestAllocate, "Out of memory in the helper", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef UNDER_SANITIZER
    if (!c.underSanitizers) continue;
#endif
    const MediaPoolFigures before = GetMediaPoolFigures();
    MediaRequest request;
    request.mode = c.mode;
    request.path = root_ + "/whatever.cr2";
    DecoderBudget budget(1 << 20);
    MediaOutcome outcome;
    EXPECT_EQ(RunMediaRequest(request, true, 1 << 20, &budget, &outcome), 1);
    EXPECT_EQ(outcome.reason, c.reason);
    // The budget held for the decode was handed back.
    EXPECT_EQ(GetDecoderBudgetFigures(&budget).inUse, 0u);
    EXPECT_GT(GetDecoderBudgetFigures(&budget).mostInUse, 0u);
    const bool lost = c.mode != MediaMode::kTestAllocate;
    EXPECT_EQ(outcome.helperLost, lost);
    EXPECT_EQ(GetMediaPoolFigures().lost - before.lost, lost ? 1 : 0);
    // The next file is read by a helper as before.
    CapturedLog log;
    DecodedPicture picture;
    EXPECT_EQ(DecodeMedia(BaseFolder{root_}, "after.mp4", 0, &picture, &log), 0) << Messages(log);
    EXPECT_EQ(picture.width, 64);
  }
}

TEST_F(MediaDecoderTest, TheHelperStartsUnderItsLimits) {
  RawFixture raw;
  ASSERT_EQ(WriteRawFile("photo.dng", raw), 0);
  const int started = GetMediaPoolFigures().started;
  CapturedLog log;
  int width = 0, height = 0;
  ASSERT_EQ(ReadMediaSize(BaseFolder{root_}, "photo.dng", &width, &height, nullptr, &log), 0);
  ASSERT_EQ(ReadMediaSize(BaseFolder{root_}, "photo.dng", &width, &height, nullptr, &log), 0);
  const MediaPoolFigures figures = GetMediaPoolFigures();
  // One helper serves one file after another.
  EXPECT_EQ(figures.started - started, 1);
  EXPECT_EQ(figures.idle, 1);
#ifdef UNDER_SANITIZER
  EXPECT_EQ(figures.limits & kReadyMemoryLimit, 0u);
#else
  EXPECT_NE(figures.limits & kReadyMemoryLimit, 0u);
#endif
  // The seccomp filter is had on every kernel this runs on; Landlock where
  // the kernel enables it.
  EXPECT_NE(figures.limits & kReadySeccomp, 0u);
}

TEST_F(MediaDecoderTest, TheHelperWritesNothing) {
  MediaRequest request;
  request.mode = MediaMode::kTestWrite;
  request.path = root_ + "/written.txt";
  MediaOutcome outcome;
  EXPECT_EQ(RunMediaRequest(request, true, 0, nullptr, &outcome), 1);
  EXPECT_EQ(outcome.reason.rfind("refused: ", 0), 0u) << outcome.reason;
  EXPECT_FALSE(FileExists("written.txt"));
}

TEST_F(MediaDecoderTest, TheInstalledHelperKnowsNoTestRequests) {
  SetMediaHelperPath(MEDIA_HELPER);
  MediaRequest request;
  request.mode = MediaMode::kTestCrash;
  request.path = root_ + "/whatever.cr2";
  MediaOutcome outcome;
  EXPECT_EQ(RunMediaRequest(request, true, 1 << 20, nullptr, &outcome), 1);
  EXPECT_EQ(outcome.reason, "Unknown request");
  EXPECT_FALSE(outcome.helperLost);
}

TEST_F(MediaDecoderTest, WithoutAHelperEachFileSaysSo) {
  SetMediaHelperPath(root_ + "/no-such-helper");
  RawFixture raw;
  ASSERT_EQ(WriteRawFile("photo.dng", raw), 0);
  CapturedLog log;
  int width = 0, height = 0;
  EXPECT_EQ(ReadMediaSize(BaseFolder{root_}, "photo.dng", &width, &height, nullptr, &log), 3);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text.rfind("The helper program cannot be started: ", 0), 0u)
      << log.entries[0].text;
  EXPECT_EQ(width, 0);
}

TEST_F(MediaDecoderTest, TheDecodeHoldsItsNeedOfTheBudget) {
  RawFixture raw;
  ASSERT_EQ(WriteRawFile(root_ + "/photo.dng", raw), 0);
  DecoderBudget budget(uint64_t{1} << 40);
  MediaRequest request;
  request.path = root_ + "/photo.dng";
  MediaOutcome outcome;
  ASSERT_EQ(RunMediaRequest(request, true, 1 << 20, &budget, &outcome), 0) << outcome.reason;
  const DecoderBudgetFigures figures = GetDecoderBudgetFigures(&budget);
  EXPECT_EQ(figures.inUse, 0u);
  EXPECT_EQ(figures.mostInUse, outcome.declared.need + 96 * 64 * 3);
  // A raw file whose decode claims more pixels than its bytes allow is
  // refused before anything is decoded.
  EXPECT_EQ(RunMediaRequest(request, true, 1, &budget, &outcome), 1);
  EXPECT_EQ(outcome.reason, "Picture file too short for the 96 x 64 pixels it claims");
  EXPECT_FALSE(outcome.helperLost);
}

}  // namespace
