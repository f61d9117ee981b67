/*
 * Gives tests a scratch directory of their own and a way to read back logged messages. SetUp moves
 * the process into a new directory, so relative paths given to the file helpers land there, and
 * TearDown moves back before deleting it. MessageCapture and MosaixTempDirTest change log settings
 * on entry and switch the console echo back on when they end.
 */
#include "tests/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "support/run_log.h"

namespace fs = std::filesystem;

void TempDirTest::SetUp() {
  saved_ = fs::current_path().string();
  std::string pattern = (fs::temp_directory_path() / "vistarelle-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable buffer.
  char* made = ::mkdtemp(pattern.data());
  ASSERT_NE(made, nullptr);
  root_ = made;
  fs::current_path(root_);
}

void TempDirTest::TearDown() {
  std::error_code ec;
  fs::current_path(saved_, ec);
  if (!root_.empty()) {
    // Restore permissions a test took away, so the tree can be removed.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // Setting permissions follows links, so links are passed over lest a target outside the tree
      // be changed.
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
}

void MosaixTempDirTest::SetUp() {
  TempDirTest::SetUp();
  SetProgramTag("MOSAIX");
  SetConsoleEcho(false);
}

void MosaixTempDirTest::TearDown() {
  SetConsoleEcho(true);
  TempDirTest::TearDown();
}

void MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  fs::path p(path);
  if (p.has_parent_path()) MakeDirs(p.parent_path().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

MessageCapture::MessageCapture(std::string_view tag) {
  SetProgramTag(tag);
  SetConsoleEcho(false);
  std::string marker = std::string(tag) + ": ";
  SetLogLineHook([this, marker](const std::string& line) {
    size_t at = line.find(marker);
    // A line without the marker is kept whole.
    std::string message = at == std::string::npos ? line : line.substr(at + marker.size());
    if (!message.empty() && message.back() == '\n') message.pop_back();
    messages.push_back(message);
  });
}

MessageCapture::~MessageCapture() {
  // The hook holds `this`, so it must go before the object does.
  SetLogLineHook(nullptr);
  SetConsoleEcho(true);
}
