#include "support/run_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "tests/test_support.h"

class RunLogTest : public MosaixTempDirTest {
 protected:
  void TearDown() override {
    SetLogLineHook(nullptr);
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
