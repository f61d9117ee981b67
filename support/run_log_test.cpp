#include "support/run_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "tests/test_support.h"

class RunLogTest : public MosaixTempDirTest {
 protected:
  void TearDown() override {
    SetLogLineHook(nullptr);
    HoldLogFile(false);
    MosaixTempDirTest::TearDown();
  }
};

TEST_F(RunLogTest, EntriesAreAppendedInTextMode) {
  std::vector<std::string> hooked;
  SetLogLineHook([&](const std::string& line) { hooked.push_back(line); });
  LogMessage("Total Thumbs found: %d", 12);
  LogMessage("can't open %s for reading\n", "100%d.jpg");  // ends with its own LF
  std::string log = ReadFile("log.txt");
  std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d MOSAIX: Total Thumbs found: 12\r\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d MOSAIX: can't open 100%d\.jpg for reading\r\n\r\n)");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;
  ASSERT_EQ(hooked.size(), 2u);
  EXPECT_EQ(hooked[1].substr(hooked[1].size() - 34), "can't open 100%d.jpg for reading\n\n");
}

TEST_F(RunLogTest, LongMessageIsWrittenWhole) {
  std::string longName(10000, 'n');
  LogMessage("Looking for: %s", longName);
  std::string log = ReadFile("log.txt");
  EXPECT_NE(log.find("MOSAIX: Looking for: " + longName + "\r\n"), std::string::npos);
}

// A log.txt that cannot be written is said on standard error once, however
// many lines fail, and the lines still reach the hook.  Run in a process of
// its own ("threadsafe" starts the test program afresh), since the report
// is once per process.
TEST_F(RunLogTest, UnwritableLogIsSaidOnceOnStandardError) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MakeDirs("log.txt");
  EXPECT_EXIT(
      {
        std::string hooked;
        SetLogLineHook([&](const std::string& line) { hooked += line; });
        LogMessage("first");
        LogMessage("second");
        std::fputs(hooked.find("MOSAIX: second\n") != std::string::npos ? "hooked\n" : "lost\n",
                   stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^Can not write log file\\(log\\.txt\\): Is a directory\nhooked\n$");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(RunLogTest, ConsoleLineIsVerbatim) {
  SetConsoleEcho(true);
  testing::internal::CaptureStdout();
  LogMessage("name %s", "50%s");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d MOSAIX: name 50%s\n)")))
      << out;
}

// Work done on another thread with a sink logs nothing; replayed, its
// messages are logged in order on the replaying thread, library messages go
// to standard error, and the hook sees every line there.
TEST_F(RunLogTest, WorkWithASinkIsLoggedWhenReplayed) {
  std::vector<std::string> hooked;
  std::vector<std::thread::id> hookThreads;
  SetLogLineHook([&](const std::string& line) {
    hooked.push_back(line);
    hookThreads.push_back(std::this_thread::get_id());
  });
  CapturedLog captured;
  std::thread worker([&] {
    AddMessage(&captured, FormatText("Get Size of:(%s)", "a%d.jpg"));
    AddLibraryMessage(&captured, "Premature end of JPEG file");
    AddMessage(&captured, FormatText("can't open %s for reading\n", "x.jpg"));
  });
  worker.join();
  EXPECT_TRUE(hooked.empty());
  EXPECT_FALSE(FileExists("log.txt"));
  ASSERT_EQ(captured.entries.size(), 3u);
  EXPECT_FALSE(captured.entries[0].standardError);
  EXPECT_EQ(captured.entries[0].text, "Get Size of:(a%d.jpg)");
  EXPECT_TRUE(captured.entries[1].standardError);
  EXPECT_EQ(captured.entries[2].text, "can't open x.jpg for reading\n");

  LogMessage("before");
  testing::internal::CaptureStderr();
  ReplayLog(captured);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Premature end of JPEG file\n");
  std::string log = ReadFile("log.txt");
  std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d MOSAIX: before\r\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d MOSAIX: Get Size of:\(a%d\.jpg\)\r\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d MOSAIX: can't open x\.jpg for reading\r\n\r\n)");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;
  ASSERT_EQ(hooked.size(), 3u);
  for (const std::thread::id& id : hookThreads) EXPECT_EQ(id, std::this_thread::get_id());

  // Without a sink they are said at once.
  testing::internal::CaptureStderr();
  AddLibraryMessage(nullptr, "Corrupt JPEG data");
  AddMessage(nullptr, "at once");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupt JPEG data\n");
  ASSERT_EQ(hooked.size(), 4u);
  EXPECT_NE(hooked.back().find("MOSAIX: at once"), std::string::npos);
}

// Control characters in a message (a name's) are shown, never written raw;
// the line ends a message ends with stay.
TEST(VisibleLogTextTest, ControlCharactersAreShown) {
  struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"plain name.jpg", "plain name.jpg"},
      {"a\nMOSAIX: forged.jpg", "a^JMOSAIX: forged.jpg"},
      {"x\r\x1b[2J\x7f.jpg", "x^M^[[2J^?.jpg"},
      {"tab\there", "tab^Ihere"},
      {"can't open a\nb.jpg for reading\n", "can't open a^Jb.jpg for reading\n"},
      {"two\r\n", "two\r\n"},
      {"caf\xc3\xa9 100%.jpg", "caf\xc3\xa9 100%.jpg"},  // other bytes as they are
      // C1 controls in UTF-8: CSI (a terminal's ESC [), NEL (a line end),
      // the first and the last of them; the letters beside them stay.
      {"x\xc2\x9b" "2J.jpg", "xM-^[2J.jpg"},
      {"a\xc2\x85MOSAIX: forged.jpg", "aM-^EMOSAIX: forged.jpg"},
      {"\xc2\x80\xc2\x9f", "M-^@M-^_"},
      {"\xc2\xa0no-break \xc2", "\xc2\xa0no-break \xc2"},  // U+00A0, a cut sequence: kept
      {"lone \x9b byte", "lone \x9b byte"},  // no UTF-8 control: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(VisibleLogText(c.message), c.shown);
  }
}

// A log.txt that is a FIFO or a symbolic link is never opened: the line is
// not appended where the link leads, no run waits for a reader, and the
// failure is said once on standard error.
TEST_F(RunLogTest, LogThatIsAFifoOrALinkIsLeftAlone) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char* name;
    bool fifo;
    const char* said;
  } cases[] = {
      {"FIFO", true, "^Can not write log file\\(log\\.txt\\): [^\n]+\n$"},
      {"link", false, "^Can not write log file\\(log\\.txt\\): [^\n]+\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("log.txt");
    WriteFile("victim.conf", "setting=1\n");
    if (c.fifo)
      ASSERT_EQ(::mkfifo("log.txt", 0666), 0);
    else
      ASSERT_EQ(::symlink("victim.conf", "log.txt"), 0);
    EXPECT_EXIT(
        {
          LogMessage("first");
          LogMessage("second");
          std::exit(0);
        },
        testing::ExitedWithCode(0), c.said);
    EXPECT_EQ(ReadFile("victim.conf"), "setting=1\n");
  }
  std::remove("log.txt");
  GTEST_FLAG_SET(death_test_style, style);
}

// Held open or opened for each line, the log gets the same bytes, each line
// is in the file before the next is logged, a change of file moves the lines
// there, and once the hold ends a removed log.txt is made again.
TEST_F(RunLogTest, HeldLogWritesEachLineAsItComes) {
  struct {
    const char* name;
    bool held;
  } cases[] = {{"opened for each line", false}, {"held open", true}};
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d )");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("log.txt");
    std::remove("other.txt");
    HoldLogFile(c.held);
    LogMessage("first %d", 1);
    EXPECT_EQ(std::regex_replace(ReadFile("log.txt"), stamp, ""), "MOSAIX: first 1\r\n");
    LogMessage("second\n");
    EXPECT_EQ(std::regex_replace(ReadFile("log.txt"), stamp, ""),
              "MOSAIX: first 1\r\nMOSAIX: second\r\n\r\n");
    SetLogFile("other.txt");
    LogMessage("elsewhere");
    SetLogFile("");
    EXPECT_EQ(std::regex_replace(ReadFile("other.txt"), stamp, ""), "MOSAIX: elsewhere\r\n");
    LogMessage("back");
    HoldLogFile(false);
    EXPECT_EQ(std::regex_replace(ReadFile("log.txt"), stamp, ""),
              "MOSAIX: first 1\r\nMOSAIX: second\r\n\r\nMOSAIX: back\r\n");
    std::remove("log.txt");
    LogMessage("after");
    EXPECT_EQ(std::regex_replace(ReadFile("log.txt"), stamp, ""), "MOSAIX: after\r\n");
  }
  std::remove("other.txt");
}
