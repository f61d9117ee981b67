#include "support/tree_cursor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_log.h"
#include "tests/test_support.h"

namespace {

class TreeCursorTest : public TempDirTest {};

// The steps of a whole walk, one text each: "+F" enter, "?F" subfolder,
// "xF" passed over, "-F" leave, with the depth after a colon.
std::vector<std::string> Steps(const TreeRules& rules, const std::string& start = "") {
  TreeCursor cursor(rules, start);
  std::vector<std::string> steps;
  TreeStep step;
  while (cursor.Next(&step)) {
    static const char kMarks[] = {'+', '?', 'x', '-'};
    steps.push_back(kMarks[step.kind] + step.path + ":" + std::to_string(step.depth));
  }
  return steps;
}

}  // namespace

// One tree, walked with each program's rules: the order file, a name that
// climbs out, a link back to an ancestor, the thumbnail folder and the depth
// limit, with the messages each voice gives.
TEST_F(TreeCursorTest, WalksWithEachProgramsRules) {
  MakeDirs("A/thumbs");
  MakeDirs("A/Deep/Deeper");
  MakeDirs("B");
  MakeDirs("outside");
  ASSERT_EQ(::symlink("..", "A/Up"), 0);
  WriteFile("B/dirlist.dat", "..\\outside\n");
  TreeRules catalogue;
  catalogue.base.path = root_;
  catalogue.skipName = "thumbs";
  catalogue.verbosity = 5;
  TreeRules linkMaker = catalogue;
  linkMaker.voice = TreeVoice::kLinkMaker;
  linkMaker.skipName.clear();
  linkMaker.maxDepth = 1;
  TreeRules silent = catalogue;
  silent.voice = TreeVoice::kSilent;
  TreeRules single = catalogue;
  single.recurse = false;
  struct {
    const char* name;
    TreeRules rules;
    std::vector<std::string> steps;
    std::vector<std::string> messages;
  } cases[] = {
      {"catalogue", catalogue,
       {"+:0", "?A:1", "+A:1", "?A\\Deep:2", "+A\\Deep:2", "?A\\Deep\\Deeper:3",
        "+A\\Deep\\Deeper:3", "-A\\Deep\\Deeper:3", "-A\\Deep:2", "?A\\thumbs:2",
        "xA\\thumbs:2", "?A\\Up:2", "xA\\Up:2", "-A:1", "?B:1", "+B:1", "?B\\..\\outside:2",
        "xB\\..\\outside:2", "-B:1", "?outside:1", "+outside:1", "-outside:1", "-:0"},
       {"Directory already on the walk path, passed over: A\\Up",
        "Directory name is invalid: B\\..\\outside"}},
      {"link maker: two levels, no skip name", linkMaker,
       {"+:0", "?A:1", "+A:1", "?A\\Deep:2", "+A\\Deep:2", "?A\\Deep\\Deeper:3",
        "xA\\Deep\\Deeper:3", "-A\\Deep:2", "?A\\thumbs:2", "+A\\thumbs:2", "-A\\thumbs:2",
        "?A\\Up:2", "xA\\Up:2", "-A:1", "?B:1", "+B:1", "?B\\..\\outside:2", "xB\\..\\outside:2",
        "-B:1", "?outside:1", "+outside:1", "-outside:1", "-:0"},
       {"Directory already on the search path, not entered again: A\\Up",
        "Directory name is invalid: B\\..\\outside"}},
      {"silent, for the look-ahead: the catalogue's way", silent,
       {"+:0", "?A:1", "+A:1", "?A\\Deep:2", "+A\\Deep:2", "?A\\Deep\\Deeper:3",
        "+A\\Deep\\Deeper:3", "-A\\Deep\\Deeper:3", "-A\\Deep:2", "?A\\thumbs:2",
        "xA\\thumbs:2", "?A\\Up:2", "xA\\Up:2", "-A:1", "?B:1", "+B:1", "?B\\..\\outside:2",
        "xB\\..\\outside:2", "-B:1", "?outside:1", "+outside:1", "-outside:1", "-:0"},
       {}},
      {"no recursion", single, {"+:0", "-:0"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageCapture log;
    EXPECT_EQ(Steps(c.rules), c.steps);
    EXPECT_EQ(log.messages, c.messages);
  }
}

// Below verbosity 2 the listing of each folder is said, also without
// recursion; the order file's own messages follow in the catalogue's voice.
TEST_F(TreeCursorTest, ListingMessages) {
  MakeDirs("A");
  TreeRules rules;
  rules.base.path = root_;
  rules.verbosity = 1;
  rules.recurse = false;
  MessageCapture log;
  EXPECT_EQ(Steps(rules, "A"), (std::vector<std::string>{"+A:0", "-A:0"}));
  EXPECT_EQ(log.messages, std::vector<std::string>{" InDir = A\\*."});
}

// The cursor reads each folder from one listing, shared with a second
// cursor over the same tree: order-file lines that name nothing, a file or
// a spelling in another case cost no listing of their own.  A folder found
// by its name with case ignored is listed, nothing below it is found (the
// platform's look-up resolves only the last part of a name so), and the
// entries each kEnter step gives are its folder's.
TEST_F(TreeCursorTest, ListsEachFolderOnceForEveryCursor) {
  MakeDirs("Al/Sub");
  MakeDirs("Bb/Inner");
  WriteFile("notes.txt", "notes\n");
  WriteFile("Al/a.jpg", "x");
  WriteFile("dirlist.dat", "missing\nbb\nnotes.txt\nAl\n");
  TreeRules rules;
  rules.base.path = root_;
  rules.verbosity = 9;
  ListedFolders listings;
  rules.listings = &listings;
  TreeRules silent = rules;
  silent.voice = TreeVoice::kSilent;
  // Each kEnter as "+F:depth#entries", the entries other than "." and "..".
  auto walk = [](const TreeRules& r) {
    TreeCursor cursor(r, "");
    std::vector<std::string> steps;
    TreeStep step;
    while (cursor.Next(&step)) {
      if (step.kind != TreeStep::kEnter) continue;
      size_t entries = 0;
      for (const ListedEntry& entry : step.listing->entries)
        if (entry.name != "." && entry.name != "..") ++entries;
      steps.push_back("+" + step.path + ":" + std::to_string(step.depth) + "#" +
                      std::to_string(entries));
    }
    return steps;
  };
  const std::vector<std::string> expected = {
      "+:0#4",         "+missing:1#0", "+bb:1#1",  "+bb\\Inner:2#0", "+notes.txt:1#0",
      "+Al:1#2",       "+Al\\Sub:2#0"};
  struct {
    const char* name;
    const TreeRules& rules;
  } cases[] = {{"the walk's cursor lists", rules}, {"a second cursor lists nothing more", silent}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.rules), expected);
    // The start, Al, Al\Sub and Bb: nothing for the lines that name no folder.
    EXPECT_EQ(listings.size(), 4u);
  }
}
