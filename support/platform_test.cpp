#include "support/platform.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

class PlatformTest : public TempDirTest {};

// The tests name their files from the current directory, the test's folder.
const BaseFolder kHere = CurrentDirectoryBase();

// "d\\File<t>_<i>.txt", or in capitals.
std::string FormatName(int t, int i, bool upper) {
  std::string name = "d\\File" + std::to_string(t) + "_" + std::to_string(i) + ".txt";
  if (upper)
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

TEST_F(PlatformTest, NamesAreLookedUpWithCaseIgnored) {
  WriteFile("Photos/Summer/TPL.HTM", "x");
  struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Photos\\Summer\\TPL.HTM", "Photos/Summer/TPL.HTM"},  // exact, '\\' turned
      {"photos\\summer\\tpl.htm", "Photos/Summer/TPL.HTM"},  // every component matched
      {"PHOTOS/summer/Tpl.Htm", "Photos/Summer/TPL.HTM"},
      {"photos\\new.htm", "Photos/new.htm"},                  // new file under a matched folder
      {"missing\\Sub\\x", "missing/Sub/x"},                   // nothing matches: as written
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToNativePath(kHere, c.name), c.expected);
  }
  std::FILE* f = OpenForReading(kHere, "photos\\SUMMER\\tpl.htm").value;
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(ToNativePath(kHere, root_ + "/photos/summer"), root_ + "/Photos/Summer");
}

// Looked up folders are remembered; every change, ours or anyone else's,
// must show in the next lookup.  Each step changes the folder, then looks a
// name up with its case changed.
TEST_F(PlatformTest, CaseIgnoringLookupFollowsEveryChange) {
  MakeDirs("d");
  WriteFile("d/Old.txt", "x");
  auto pause = [] {
    // Long enough for the folder's clock to move on: the listing made before
    // it is then trusted until the folder's times change.
    struct timespec wait = {0, 60 * 1000 * 1000};
    ::nanosleep(&wait, nullptr);
  };
  auto create = [](const char* name) {
    std::FILE* f = CreateNewFile(kHere, name).value;
    if (f) std::fclose(f);
  };
  struct {
    const char* what;
    std::function<void()> change;
    const char* lookup;
    const char* expected;
  } steps[] = {
      {"listed", [] {}, "d\\OLD.TXT", "d/Old.txt"},
      {"missing", [] {}, "d\\NEW.TXT", "d/NEW.TXT"},
      {"created here", [&] { create("d\\New.txt"); }, "d\\NEW.TXT", "d/New.txt"},
      {"renamed here", [] { RenameFile(kHere, "d\\new.txt", "d\\Moved.txt"); }, "d\\NEW.TXT", "d/NEW.TXT"},
      {"renamed here, new name", [] {}, "d\\moved.TXT", "d/Moved.txt"},
      {"deleted here", [] { DeleteFile(kHere, "d\\MOVED.txt"); }, "d\\moved.txt", "d/moved.txt"},
      {"folder made here", [] { MakeDirectory(kHere, "d\\Sub"); }, "d\\SUB", "d/Sub"},
      // Two spellings (the second made by another: made here, it would be
      // the first found with case ignored): the first in name order, then
      // the other.
      {"second spelling", [] { WriteFile("d/old.TXT", "x"); }, "d\\old.txt", "d/Old.txt"},
      {"first spelling deleted", [] { DeleteFile(kHere, "d\\Old.txt"); }, "d\\OLD.txt", "d/old.TXT"},
      // Changes by others, right after a lookup and after the clock moved.
      {"created by another", [] { WriteFile("d/Other.txt", "x"); }, "d\\OTHER.TXT", "d/Other.txt"},
      {"removed by another", [] { std::remove("d/Other.txt"); }, "d\\OTHER.TXT", "d/OTHER.TXT"},
      {"created by another later", [&] { pause(); WriteFile("d/Late.txt", "x"); },
       "d\\LATE.TXT", "d/Late.txt"},
      {"renamed by another later", [&] { pause(); std::rename("d/Late.txt", "d/Later.txt"); },
       "d\\LATE.TXT", "d/LATE.TXT"},
      {"ours after another's", [&] { pause(); WriteFile("d/Mine.txt", "x"); create("d\\Ours.txt"); },
       "d\\MINE.TXT", "d/Mine.txt"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(ToNativePath(kHere, step.lookup), step.expected);
  }
}

// Threads making files in one folder at once each find every file made.
TEST_F(PlatformTest, CaseIgnoringLookupAcrossThreads) {
  MakeDirs("d");
  EXPECT_EQ(ToNativePath(kHere, "d\\NONE"), "d/NONE");  // the folder is listed
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        std::FILE* f = CreateNewFile(kHere, FormatName(t, i, false)).value;
        if (f) std::fclose(f);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 50; ++i) {
      std::string made = FormatName(t, i, false);
      EXPECT_EQ(ToNativePath(kHere, FormatName(t, i, true)), "d/" + made.substr(2));
    }
  }
}

TEST_F(PlatformTest, NewFilesAreCreatedExclusively) {
  IoResult<std::FILE*> made = CreateNewFile(kHere, "fresh");
  ASSERT_TRUE(made.ok());
  ASSERT_NE(made.value, nullptr);
  std::fclose(made.value);
  for (const char* again : {"fresh", "FRESH"}) {  // the same file, found with case ignored
    SCOPED_TRACE(again);
    made = CreateNewFile(kHere, again);
    EXPECT_EQ(made.value, nullptr);
    EXPECT_EQ(made.status.Reason(), "File exists");
  }
}

// Every failed open says why, and gives no stream.
TEST_F(PlatformTest, FailedOpensCarryTheirReason) {
  MakeDirs("d");
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  ASSERT_EQ(::symlink("d", "link"), 0);
  using Open = IoResult<std::FILE*> (*)(const char*);
  const Open reading = [](const char* name) { return OpenForReading(kHere, name); };
  const Open writing = [](const char* name) { return OpenForWriting(kHere, name); };
  const Open appending = [](const char* name) { return OpenForAppending(kHere, name); };
  struct {
    const char* note;
    Open open;
    const char* name;
    const char* reason;
    bool notFound;
  } cases[] = {
      {"a directory is never read as a file", reading, "d", "Is a directory", false},
      {"nor written as one", writing, "d", "Is a directory", false},
      {"the empty name", reading, "", "No such file or directory", true},
      {"a missing file", reading, "missing.txt", "No such file or directory", true},
      {"below a missing folder", writing, "no\\such\\file", "No such file or directory", true},
      {"a FIFO is never opened to read", reading, "fifo", "Invalid argument", false},
      {"a device neither", reading, "/dev/null", "Invalid argument", false},
      {"nor appended through a link", appending, "link", "Too many levels of symbolic links",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const IoResult<std::FILE*> opened = c.open(c.name);
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.value, nullptr);
    EXPECT_EQ(opened.status.Reason(), c.reason);
    EXPECT_EQ(opened.status.IsNotFound(), c.notFound);
  }
}

// The reason of a write is that write's own: a stream that fails after
// another call failed for some other reason says why it failed itself.
TEST_F(PlatformTest, WriteFailuresCarryTheirOwnReason) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_FALSE(OpenForReading(kHere, "missing.txt").ok());  // an earlier failure: ENOENT
  IoResult<std::FILE*> full = OpenForWriting(kHere, "/dev/full");
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(std::setvbuf(full.value, nullptr, _IONBF, 0), 0);  // every write reaches the device
  const IoStatus text = WriteText(full.value, "a line\n");
  EXPECT_EQ(text.Reason(), "No space left on device");
  const IoStatus bytes = WriteBytes(full.value, "xyz", 3);
  EXPECT_EQ(bytes.Reason(), "No space left on device");
  std::fclose(full.value);

  // Buffered, a short write shows only when the stream is closed.
  full = OpenForWriting(kHere, "/dev/full");
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(WriteText(full.value, "a line\n").ok());
  EXPECT_EQ(CloseFile(full.value).Reason(), "No space left on device");

  EXPECT_EQ(WriteText(nullptr, "x").Reason(), "Bad file descriptor");
  EXPECT_TRUE(IoStatus().ok());
  EXPECT_EQ(IoStatus().Reason(), "");
}

TEST_F(PlatformTest, TextModeWriteAndRead) {
  std::FILE* f = OpenForWriting(kHere, "t.txt").value;
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(WriteText(f, "a\nb\r\nc\rd\n\n").ok());
  EXPECT_TRUE(CloseFile(f).ok());
  EXPECT_EQ(ReadFile("t.txt"), "a\r\nb\r\r\nc\rd\r\n\r\n");

  WriteFile("r.txt", "one\r\ntwo\nthr\rx\r\n" + std::string(300, 'z'));
  f = OpenForReading(kHere, "r.txt").value;
  ASSERT_NE(f, nullptr);
  std::string line;
  const char* expected[] = {"one\n", "two\n", "thr\rx\n"};
  for (const char* e : expected) {
    ASSERT_TRUE(ReadTextLine(f, 259, &line));
    EXPECT_EQ(line, e);
  }
  ASSERT_TRUE(ReadTextLine(f, 259, &line));
  EXPECT_EQ(line, std::string(259, 'z'));  // a long line comes in pieces
  ASSERT_TRUE(ReadTextLine(f, 259, &line));
  EXPECT_EQ(line, std::string(41, 'z'));
  EXPECT_FALSE(ReadTextLine(f, 259, &line));
  std::fclose(f);
}

TEST(PlatformPatternTest, NamePatterns) {
  constexpr NameMatch kWhole = NameMatch::kWholeName;
  constexpr NameMatch kShort = NameMatch::kShortNameToo;
  struct {
    const char* pattern;
    const char* name;
    NameMatch rule;
    bool match;
  } cases[] = {
      {"*.jpg", "a.jpg", kWhole, true},       {"*.jpg", "A.JPG", kWhole, true},
      {"*.jpg", "a.jpeg", kWhole, false},     {"*.jpg", "a.jpg.txt", kWhole, false},
      {"*.", "photos", kWhole, true},         {"*.", "2001.05", kWhole, false},
      {"*.", ".", kWhole, true},              {"*.", "..", kWhole, true},
      {"*.", "README", kWhole, true},         {"cat.htm", "CAT.HTM", kWhole, true},
      {"c?t.htm", "cut.htm", kWhole, true},   {"c?t.htm", "ct.htm", kWhole, false},
      {"*.*", "README", kWhole, true},        {"*.*", "a.b", kWhole, true},
      {"*", "anything.x", kWhole, true},      {"a*b*c", "aXXbYYc", kWhole, true},
      {"a*b*c", "aXXbYY", kWhole, false},     {"*.htm", "index.html", kWhole, false},
      // Pictures keep the whole-name rule: no backups of the photo editors.
      {"*.jpg", "photo.jpg_original", kWhole, false},
      // The short-name rule: a three-character extension is the start of the
      // name's last extension.
      {"*.htm", "page.html", kShort, true},   {"*.htm", "PAGE.HTML", kShort, true},
      {"*.HTM", "page.html", kShort, true},   {"a?.htm", "ab.html", kShort, true},
      {"a?.htm", "abc.html", kShort, false},  {"*.h?m", "page.html", kShort, true},
      {"cat.htm", "cat.htmlx", kShort, true}, {"*.htm", "a.b.html", kShort, true},
      {"*.htm", "page.htm", kShort, true},    {"*.htm", "page.ht", kShort, false},
      {"*.htm", "x.htm.bak", kShort, false},  // the last extension is "bak"
      {"*.htm", "page.hml", kShort, false},   {"*.htm", "pagehtml", kShort, false},
      {"*.jpg", "photo.jpg_original", kShort, true},
      // Extensions of other lengths, no extension, "*.", "*.*", "?": as before.
      {"*.ht", "page.html", kShort, false},   {"*.html", "page.htmlx", kShort, false},
      {"*.", "photos", kShort, true},         {"*.", "page.html", kShort, false},
      {"*.*", "README", kShort, true},        {"?", "a", kShort, true},
      {"?", "a.b", kShort, false},            {"cat", "cat.html", kShort, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name +
                 (c.rule == kShort ? " (short names too)" : ""));
    EXPECT_EQ(MatchesNamePattern(c.pattern, c.name, c.rule), c.match);
  }
}

TEST_F(PlatformTest, DirectorySearchFiltersAndOrders) {
  WriteFile("b.jpg", "12345");
  WriteFile("b.jpg_original", "1");  // a photo editor's backup: not a picture
  WriteFile("A.JPG", "1");
  WriteFile("c.Jpg", "1");
  WriteFile(".hidden.jpg", "1");
  WriteFile("README", "1");
  MakeDirs("sub.jpg");
  MakeDirs("Zeta");
  MakeDirs("alpha");
  MakeDirs(".git");
  MakeDirs("2001.05");
  ASSERT_EQ(::symlink("nowhere.jpg", "dangling.jpg"), 0);

  auto names = [](const char* pattern, SearchFilter filter,
                  NameMatch match = NameMatch::kWholeName) {
    std::string all;
    DirectorySearch search;
    FoundEntry e;
    for (bool found = FindFirst(kHere, pattern, filter, &search, &e, match); found;
         found = FindNext(&search, &e))
      all += e.name + ((e.attributes & kAttrDirectory) ? "/ " : " ");
    return all;
  };
  EXPECT_EQ(names("*.jpg", SearchFilter::kPlainFiles), "A.JPG b.jpg c.Jpg ");
  EXPECT_EQ(names("*.jpg", SearchFilter::kPlainFiles, NameMatch::kShortNameToo),
            "A.JPG b.jpg b.jpg_original c.Jpg ");
  EXPECT_EQ(names("*.", SearchFilter::kFilesAndDirectories), "./ ../ alpha/ README Zeta/ ");
  EXPECT_EQ(names("nothing*", SearchFilter::kPlainFiles), "");
  EXPECT_EQ(names("missingdir\\*.jpg", SearchFilter::kPlainFiles), "");

  MakeDirs("Sub/Deeper");
  WriteFile("Sub/x.jpg", "1");
  EXPECT_EQ(names("sub\\*.JPG", SearchFilter::kPlainFiles), "x.jpg ");

  DirectorySearch search;
  FoundEntry e;
  ASSERT_TRUE(FindFirst(kHere, "b.jpg", SearchFilter::kPlainFiles, &search, &e));
  EXPECT_EQ(e.size, 5);
  EXPECT_FALSE(FindNext(&search, &e));
}

TEST(PlatformTimeTest, DosTimes) {
  struct tm t = {};
  t.tm_year = 98;
  t.tm_mon = 4;
  t.tm_mday = 17;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  DosTime d = ToDosTime(std::mktime(&t));
  EXPECT_EQ(d.date, (18 << 9) | (5 << 5) | 17);
  EXPECT_EQ(d.time, (14 << 11) | (3 << 5) | 4);  // seconds halved, rounded down

  DosTime early = ToDosTime(0);  // 1970 counts as 1980-01-01 00:00
  EXPECT_EQ(early.date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(early.time, 0);
}

TEST_F(PlatformTest, FileOperations) {
  WriteFile("f", "abc");
  // Each step in order, with the outcome it gives: "" done, else the reason.
  struct {
    const char* note;
    std::function<IoStatus()> step;
    const char* reason;
    bool notFound;
  } steps[] = {
      {"folder made", [] { return MakeDirectory(kHere, "thumbs"); }, "", false},
      // Found with case ignored: no second folder is made.
      {"folder there already", [] { return MakeDirectory(kHere, "THUMBS"); }, "", false},
      {"a file in the way", [] { return MakeDirectory(kHere, "f"); }, "Not a directory", false},
      {"folders made in a row", [] { return MakeDirectories(kHere, "thumbs/x/y"); }, "", false},
      {"folders below a file", [] { return MakeDirectories(kHere, "f/x"); }, "Not a directory",
       false},
      {"renamed", [] { return RenameFile(kHere, "F", "thumbs\\g"); }, "", false},
      {"renamed from nothing", [] { return RenameFile(kHere, "F", "h"); },
       "No such file or directory", true},
      {"deleted", [] { return DeleteFile(kHere, "Thumbs\\G"); }, "", false},
      {"deleted again", [] { return DeleteFile(kHere, "thumbs\\g"); }, "No such file or directory",
       true},
      {"a directory is not a file", [] { return DeleteFile(kHere, "thumbs"); }, "Is a directory",
       false},
      {"nor is a device", [] { return DeleteFile(kHere, "/dev/null"); }, "Invalid argument", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.note);
    const IoStatus status = s.step();
    EXPECT_EQ(status.Reason(), s.reason);
    EXPECT_EQ(status.ok(), *s.reason == '\0');
    EXPECT_EQ(status.IsNotFound(), s.notFound);
  }
  EXPECT_FALSE(FileExists("THUMBS"));
  EXPECT_TRUE(FileExists("thumbs/x/y"));
  EXPECT_FALSE(FileExists("thumbs/g"));
  EXPECT_TRUE(FileExists("/dev/null"));
  EXPECT_TRUE(IsDirectory(kHere, "Thumbs"));
  EXPECT_FALSE(IsDirectory(kHere, "nothing"));
  EXPECT_EQ(RealFolderPath(kHere, "THUMBS"), root_ + "/thumbs");
  EXPECT_EQ(RealFolderPath(kHere, "nothing"), "");

  std::FILE* f = OpenForWriting(kHere, "len").value;
  ASSERT_NE(f, nullptr);
  std::fwrite("12345", 1, 5, f);
  std::fflush(f);
  const IoResult<int64_t> length = FileLength(f);
  EXPECT_TRUE(length.ok());
  EXPECT_EQ(length.value, 5);
  const IoResult<DosTime> t = GetDosFileTime(f);
  EXPECT_TRUE(t.ok());
  EXPECT_GE(t.value.date >> 9, 40);  // written after 2020
  std::fclose(f);
  EXPECT_EQ(FileLength(nullptr).status.Reason(), "Bad file descriptor");
  EXPECT_FALSE(GetDosFileTime(nullptr).ok());
}

TEST_F(PlatformTest, FileStampsTellChanges) {
  EXPECT_FALSE(GetFileStamp(kHere, "missing.jpg").exists);
  EXPECT_TRUE(GetFileStamp(kHere, "missing.jpg") == GetFileStamp(kHere, "other"));
  WriteFile("Pic.jpg", "abc");
  FileStamp first = GetFileStamp(kHere, "pic.JPG");  // found with case ignored
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 3);
  EXPECT_TRUE(GetFileStamp(kHere, "Pic.jpg") == first);
  // Replaced by a rename: another file, whatever its content.
  WriteFile("new.tmp", "abc");
  ASSERT_TRUE(RenameFile(kHere, "new.tmp", "Pic.jpg").ok());
  FileStamp renamed = GetFileStamp(kHere, "Pic.jpg");
  EXPECT_FALSE(renamed == first);
  // Other rights: the status-change time moves.
  struct timespec pause = {0, 20 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
  ASSERT_EQ(::chmod("Pic.jpg", 0400), 0);
  EXPECT_FALSE(GetFileStamp(kHere, "Pic.jpg") == renamed);
}

TEST_F(PlatformTest, DirectoryIdentitySeesThroughLinks) {
  MakeDirs("a/b");
  ASSERT_EQ(::symlink("..", "a/b/up"), 0);
  WriteFile("a/file", "x");
  const IoResult<FileIdentity> a = GetDirectoryIdentity(kHere, "a");
  const IoResult<FileIdentity> up = GetDirectoryIdentity(kHere, "a\\b\\up");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(up.ok());
  EXPECT_TRUE(a.value == up.value);
  EXPECT_TRUE(GetDirectoryIdentity(kHere, "missing").status.IsNotFound());
  EXPECT_EQ(GetDirectoryIdentity(kHere, "a/file").status.Reason(), "Not a directory");
}

// A thread with a directory of its own finds its relative names there,
// whatever the process's current directory is; other threads are unaffected.
// A base folder anchors relative names on any thread, with case ignored
// below it too, and leaves every other call relative to the process's
// current directory.
TEST_F(PlatformTest, BaseFolderAnchorsRelativeNames) {
  MakeDirs("Work/Sub");
  WriteFile("Work/Sub/inner.txt", "inner");
  WriteFile("top.txt", "top");
  const BaseFolder work{root_ + "/Work"};
  std::string seen, listed;
  IoStatus made, removed, pending, committed;
  bool identified = false, isDirectory = false, topVisible = true;
  FileKind kind = FileKind::kMissing;
  std::thread worker([&] {
    // Case ignored below the base too.
    std::FILE* f = OpenForReading(work, "sub\\INNER.TXT").value;
    if (f) {
      char buffer[16] = {};
      seen = std::string(buffer, std::fread(buffer, 1, sizeof buffer, f));
      std::fclose(f);
    }
    topVisible = OpenForReading(work, "top.txt").ok();
    made = MakeDirectory(work, "made");
    PendingFile file;
    pending = BeginPendingFile(work, "MADE\\final", NameLookup::kTyped, false,
                               LinkedTarget::kWriteWhereItLeads, &file);
    if (pending.ok()) committed = CommitPendingFile(&file);
    removed = DeleteFile(work, "sub\\inner.txt");
    kind = GetFileKind(work, "made\\final");
    identified = GetDirectoryIdentity(work, "").ok();
    isDirectory = IsDirectory(work, "Sub");
    DirectorySearch search;
    FoundEntry entry;
    for (bool found = FindFirst(work, "*.", SearchFilter::kFilesAndDirectories, &search, &entry);
         found; found = FindNext(&search, &entry))
      listed += entry.name + ";";
  });
  worker.join();
  EXPECT_EQ(seen, "inner");
  EXPECT_FALSE(topVisible);
  EXPECT_TRUE(made.ok());
  EXPECT_TRUE(pending.ok());
  EXPECT_TRUE(committed.ok());
  EXPECT_TRUE(removed.ok());
  EXPECT_EQ(kind, FileKind::kRegular);
  EXPECT_TRUE(identified);
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(listed, ".;..;made;Sub;");
  EXPECT_TRUE(FileExists("Work/made/final"));
  EXPECT_FALSE(FileExists("Work/Sub/inner.txt"));
  EXPECT_FALSE(FileExists("made"));
  EXPECT_EQ(ToNativePath(work, "sub\\x"), root_ + "/Work/Sub/x");
  EXPECT_EQ(RealFolderPath(work, "SUB"), root_ + "/Work/Sub");
  EXPECT_EQ(RealFolderPath(work, "made\\final"), "");  // no folder
  // The current directory's base leaves names relative to it.
  EXPECT_EQ(ToNativePath(CurrentDirectoryBase(), "work\\sub"), "Work/Sub");
  std::FILE* f = OpenForReading(CurrentDirectoryBase(), "top.txt").value;
  EXPECT_NE(f, nullptr);
  if (f) std::fclose(f);
}

TEST(PlatformProcessorTest, UsableProcessorsFollowTheAffinity) {
  int usable = UsableProcessors();
  EXPECT_GE(usable, 1);
  unsigned machine = std::thread::hardware_concurrency();
  if (machine > 0) {
    EXPECT_LE(usable, static_cast<int>(machine));
  }
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable, CPU_COUNT(&saved));
  // Narrowed to one processor, as `taskset -c N` does.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(UsableProcessors(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(UsableProcessors(), usable);
}

TEST(PlatformConsoleTest, NothingWaitsWhenInputIsNotATerminal) {
  if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  EXPECT_FALSE(ConsoleKeyWaiting());
}

// A name the directory search returned is used exactly: the thumbnail of
// PHOTO.JPG is never found under photo.jpg's.  Its folder part is still
// looked up with case ignored.
TEST_F(PlatformTest, ExactLastPartOfSearchedNames) {
  WriteFile("Dir/photo.jpg", "lower");
  EXPECT_EQ(ToNativePath(kHere, "dir\\PHOTO.JPG"), "Dir/photo.jpg");
  EXPECT_EQ(ToNativePath(kHere, "dir\\PHOTO.JPG", NameLookup::kExactLast), "Dir/PHOTO.JPG");
  EXPECT_EQ(ToNativePath(kHere, "dir\\photo.jpg", NameLookup::kExactLast), "Dir/photo.jpg");
  EXPECT_TRUE(
      OpenForReading(kHere, "dir\\PHOTO.JPG", NameLookup::kExactLast).status.IsNotFound());
  EXPECT_FALSE(GetFileStamp(kHere, "dir\\PHOTO.JPG", NameLookup::kExactLast).exists);
  EXPECT_TRUE(DeleteFile(kHere, "dir\\PHOTO.JPG", NameLookup::kExactLast).IsNotFound());
  EXPECT_EQ(ReadFile("Dir/photo.jpg"), "lower");
}

// A FIFO or a device is refused for reading without waiting for a writer.
TEST_F(PlatformTest, OnlyRegularFilesAreOpenedForReading) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  for (const char* name : {"fifo", "/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenForReading(kHere, name).value, nullptr);
    EXPECT_NE(GetFileKind(kHere, name), FileKind::kRegular);
  }
}

// A pending file becomes its target only when committed; a discarded one,
// or one whose target is the file to keep, leaves the target as it was and
// nothing behind.
TEST_F(PlatformTest, PendingFiles) {
  WriteFile("page.htm", "earlier");
  ASSERT_EQ(::chmod("page.htm", 0640), 0);
  struct {
    const char* note;
    bool commit;
    bool keepTarget;
    const char* reason;  // of the commit; "" done
    const char* left;
  } cases[] = {
      {"committed", true, false, "", "new"},
      {"discarded", false, false, "", "earlier"},
      {"target is the file to keep", true, true, "File exists", "earlier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    WriteFile("page.htm", "earlier");
    PendingFile pending;
    ASSERT_TRUE(BeginPendingFile(kHere, "PAGE.HTM", NameLookup::kTyped, true,
                                 LinkedTarget::kWriteWhereItLeads, &pending)
                    .ok());
    EXPECT_EQ(pending.target.substr(pending.target.size() - 9), "/page.htm");
    EXPECT_TRUE(FileExists(pending.temporary));
    std::fputs("new", pending.file);
    FileStamp stamp = GetFileStamp(kHere, "page.htm");
    FileIdentity keep{stamp.device, stamp.inode};
    IoStatus result;
    if (c.commit)
      result = CommitPendingFile(&pending, c.keepTarget ? &keep : nullptr);
    else
      DiscardPendingFile(&pending);
    EXPECT_EQ(result.Reason(), c.reason);
    EXPECT_EQ(pending.file, nullptr);
    EXPECT_EQ(ReadFile("page.htm"), c.left);
    EXPECT_FALSE(FileExists(pending.temporary));
    struct stat st;
    ASSERT_EQ(::stat("page.htm", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // an earlier file's rights are kept
  }
}

// Only the leftovers of dead writers are removed: never a file of this
// process, of a live one, one that a writer holds locked, or a name of
// another form.
TEST_F(PlatformTest, StaleTemporaries) {
  // The id of a process that has ended.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadId = std::to_string(dead);
  PendingFile own;
  // No folder yet.
  ASSERT_TRUE(BeginPendingFile(kHere, "d/a.jpg", NameLookup::kTyped, false,
                               LinkedTarget::kWriteWhereItLeads, &own)
                  .IsNotFound());
  MakeDirs("d");
  ASSERT_TRUE(BeginPendingFile(kHere, "d/a.jpg", NameLookup::kTyped, false,
                               LinkedTarget::kWriteWhereItLeads, &own)
                  .ok());
  struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".a.jpg.~" + deadId + "-1.tmp", true},
      {".page.htm.~" + deadId + "-7.tmp", true},
      {".b.jpg.~" + deadId + "-2.tmp", false},  // locked below, as a live writer's
      {".c.jpg.~" + std::to_string(::getppid()) + "-1.tmp", false},  // a live process's
      {".d.jpg." + deadId + ".1.tmp", false},  // other forms are not ours
      {"e.jpg.~" + deadId + "-1.tmp", false},
      {".f.jpg.~" + deadId + "-x.tmp", false},
      {".g.jpg.~" + deadId + "-1.tmpx", false},
  };
  for (const auto& c : cases) WriteFile("d/" + c.name, "x");
  const int locked = ::open(("d/" + cases[2].name).c_str(), O_RDONLY);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  EXPECT_EQ(RemoveStaleTemporaries(kHere, "D"), 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists("d/" + c.name), !c.removed);
  }
  EXPECT_TRUE(FileExists(own.temporary));
  ::close(locked);
  DiscardPendingFile(&own);
}

TEST_F(PlatformTest, SameOrAncestorDirectories) {
  MakeDirs("a/b/c");
  ASSERT_EQ(::symlink(".", "a/b/self"), 0);
  ASSERT_EQ(::symlink("..", "a/b/c/up"), 0);
  ASSERT_EQ(::symlink("c", "a/b/down"), 0);
  struct {
    const char* dir;
    const char* other;
    bool expected;
  } cases[] = {
      {"a\\b\\self", "a\\b", true},
      {"a\\b\\c\\up", "a\\b\\c", true},
      {"a", "a\\b\\c", true},
      {"a\\b\\down", "a\\b", false},
      {"a\\b\\c", "a\\b", false},
      {"missing", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " " + c.other);
    EXPECT_EQ(IsSameOrAncestorDirectory(kHere, c.dir, c.other), c.expected);
  }
}

// A file begun with links refused is never made through a link at its
// place, nor renamed over one that took the place in the meantime; the
// link and what it leads to stay as they were.
TEST_F(PlatformTest, PendingFilesNeverWrittenThroughALink) {
  WriteFile("photo.jpg", "the photo");
  MakeDirs("thumbs");
  ASSERT_EQ(::symlink("../photo.jpg", "thumbs/link.jpg"), 0);
  EXPECT_TRUE(IsSymbolicLink(kHere, "thumbs/link.jpg"));
  EXPECT_FALSE(IsSymbolicLink(kHere, "photo.jpg"));
  EXPECT_EQ(RealFilePath(kHere, "thumbs/link.jpg"), RealFilePath(kHere, "photo.jpg"));
  PendingFile pending;
  EXPECT_EQ(BeginPendingFile(kHere, "thumbs/link.jpg", NameLookup::kExactLast, false,
                             LinkedTarget::kRefuse, &pending)
                .Reason(),
            "Too many levels of symbolic links");
  EXPECT_EQ(pending.file, nullptr);
  // A link put in the place after the file was begun.
  ASSERT_TRUE(BeginPendingFile(kHere, "thumbs/late.jpg", NameLookup::kExactLast, false,
                               LinkedTarget::kRefuse, &pending)
                  .ok());
  ASSERT_EQ(std::fputs("thumbnail", pending.file), 1);
  ASSERT_EQ(::symlink("../photo.jpg", "thumbs/late.jpg"), 0);
  EXPECT_EQ(CommitPendingFile(&pending).Reason(), "Too many levels of symbolic links");
  EXPECT_FALSE(FileExists(pending.temporary));
  EXPECT_EQ(ReadFile("photo.jpg"), "the photo");
  EXPECT_TRUE(IsSymbolicLink(kHere, "thumbs/late.jpg"));
  EXPECT_TRUE(IsSymbolicLink(kHere, "thumbs/link.jpg"));
  // Without a link the file is written as always.
  ASSERT_TRUE(BeginPendingFile(kHere, "thumbs/own.jpg", NameLookup::kExactLast, false,
                               LinkedTarget::kRefuse, &pending)
                  .ok());
  ASSERT_EQ(std::fputs("thumbnail", pending.file), 1);
  EXPECT_TRUE(CommitPendingFile(&pending).ok());
  EXPECT_EQ(CommitPendingFile(&pending).Reason(), "Bad file descriptor");  // nothing pending
  EXPECT_EQ(ReadFile("thumbs/own.jpg"), "thumbnail");
}

// Paths made absolute on the text alone: "." and ".." worked out, links
// kept, as a browser does with the name a page is opened by.
TEST_F(PlatformTest, LexicalAbsolutePaths) {
  const std::string here = CurrentDirectory();
  const std::string parent = here.substr(0, here.find_last_of('/'));
  MakeDirs("real");
  ASSERT_EQ(::symlink("real", "lnk"), 0);
  struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"lnk", here + "/lnk"},
      {"./lnk/", here + "/lnk"},
      {"lnk/..", here},
      {"../x/./y", parent + "/x/y"},
      {"a\\b", here + "/a/b"},
      {"/a/../../b", "/b"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LexicalAbsolutePath(c.name), c.path);
  }
}
