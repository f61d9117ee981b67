// Shared fixtures for tests that run the engine on a real temporary tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

// Makes a fresh temporary directory, makes it the current directory for the
// test, and restores the previous current directory and removes the tree
// afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string root_;   // absolute path of the temporary directory
  std::string saved_;  // the current directory before the test
};

// A temporary directory as TempDirTest, for the engine's tests: the run log
// tagged MOSAIX and kept off the console while the test runs.
class MosaixTempDirTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Writes bytes to a file (relative to the current directory), making its
// parent directories.
void WriteFile(const std::string& path, std::string_view bytes);
// The whole content of a file, or the empty text when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);

// While it lives, every logged message is collected (without its time stamp
// and program tag, and without the line end) and kept off the console; the
// program tag is set to `tag`.
class MessageCapture {
 public:
  explicit MessageCapture(std::string_view tag = "MOSAIX");
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  std::vector<std::string> messages;
};
