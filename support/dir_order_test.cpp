#include "support/dir_order.h"

#include <gtest/gtest.h>

#include "support/run_log.h"
#include "tests/test_support.h"

class DirOrderTest : public MosaixTempDirTest {
 protected:
  // Every name the iteration of `dir` reports, joined by '|'.
  static std::string Names(const std::string& dir, OrderFileVoice voice = OrderFileVoice::kCatalogue,
                           int verbosity = 5) {
    std::string pattern = dir.empty() ? "*." : dir + "\\*.";
    DirectoryIteration it;
    std::string all;
    for (int s = OpenDirectoryOrder(&it, CurrentDirectoryBase(), dir, pattern, "dirlist.dat", voice, verbosity); s == 0;
         s = NextDirectory(&it))
      all += it.currentName + "|";
    EXPECT_EQ(it.orderFile, nullptr);
    return all;
  }
};

TEST_F(DirOrderTest, OrderFileRules) {
  struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"cc\r\ndd\r\n", "cc|dd|"},
      {"dd\ncc\ndd", "dd|cc|dd|"},              // LF only; listed twice is walked twice
      {"b\ncc\n", ""},                          // a one-character first line ends the list
      {"cc\n\ndd\n", "cc|"},                    // an empty line ends it
      {"cc\n..\ndd\n", "cc|..|dd|"},            // '..' is reported; walkers pass over it
      {"cc\n.\ndd\n", "cc|"},                   // '.' ends it
      {"", ""},                                 // empty file: nothing at all
      {"2001.05\nMixed Case\n", "2001.05|Mixed Case|"},  // names used as written
      {"cc \n", "cc |"},                        // not trimmed
      {"\r\ncc\n", ""},                        // CR LF is an empty line: the end
      {"\rcc\n", "\rcc|"},                     // a lone CR at the start stays
  };
  MakeDirs("aa");
  MakeDirs("zz");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile("dirlist.dat", c.content);
    EXPECT_EQ(Names(""), c.expected);
  }
}

TEST_F(DirOrderTest, LongLineComesInPieces) {
  std::string longName(300, 'q');
  WriteFile("p/dirlist.dat", longName + "\nzz\n");
  EXPECT_EQ(Names("p"), std::string(259, 'q') + "|" + std::string(41, 'q') + "|zz|");
}

TEST_F(DirOrderTest, WithoutOrderFileTheSearchGivesDirectoriesOnly) {
  MakeDirs("p/Beta");
  MakeDirs("p/alpha");
  MakeDirs("p/2001.05");
  WriteFile("p/README", "plain file without a dot");
  EXPECT_EQ(Names("p"), ".|..|alpha|Beta|");
  MakeDirs("empty");
  EXPECT_EQ(Names("empty"), ".|..|");
  EXPECT_EQ(Names("missing"), "");
}

TEST_F(DirOrderTest, CatalogueTraceFollowsVerbosity) {
  WriteFile("dirlist.dat", "aa\nbb\n");
  struct {
    int verbosity;
    bool firstLogged;
    bool nextLogged;
  } cases[] = {{0, true, false}, {4, true, true}, {5, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbosity);
    DeleteFile(CurrentDirectoryBase(), "log.txt");
    EXPECT_EQ(Names("", OrderFileVoice::kCatalogue, c.verbosity), "aa|bb|");
    std::string log = ReadFile("log.txt");
    EXPECT_EQ(log.find("Dirlist.dat first - Read dir name of: aa\r\n") != std::string::npos,
              c.firstLogged);
    EXPECT_EQ(log.find("Dirlist.dat Next - Read dir name of: 'bb'\r\n") != std::string::npos,
              c.nextLogged);
  }
}

TEST_F(DirOrderTest, LinkMakerLogsOnlyWhereItLooks) {
  MakeDirs("p/q");
  EXPECT_EQ(Names("p", OrderFileVoice::kLinkMaker, 0), ".|..|q|");
  std::string log = ReadFile("log.txt");
  EXPECT_NE(log.find("looking for: p\\dirlist.dat\r\n"), std::string::npos);
  EXPECT_EQ(log.find("NO dirlist.dat"), std::string::npos);
  EXPECT_EQ(log.find("Dirlist file name"), std::string::npos);
}

TEST(StaysInsideFolderTest, NamesThatLeaveTheFolderAreRefused) {
  struct {
    const char* name;
    bool inside;
  } cases[] = {
      {"photos", true},
      {"a\\b/c", true},              // deeper, either separator
      {"..x", true},                 // only a whole ".." part climbs
      {"./a", true},                 // "." inside a path stays where it is
      {"", false},
      {".", false},                  // the folder itself
      {"..", false},
      {"..\\outside", false},
      {"a\\..\\..\\b", false},       // climbs out again further down
      {"a/..", false},               // back to the folder itself: refused all the same
      {"/etc", false},               // from the root
      {"\\etc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StaysInsideFolder(c.name), c.inside);
  }
}
