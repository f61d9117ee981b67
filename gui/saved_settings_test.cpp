#include "gui/saved_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/run_settings.h"
#include "support/platform.h"
#include "tests/test_support.h"

namespace {

// The values thumb.sav holds.
struct Values {
  std::string title;
  std::optional<std::string> outputName;
  std::string startDirectory;
  int recurse = 1;
  int forceThumbnails = 0;
  int perDirectoryCatalogues = 0;
  std::string templateName = "tpl.htm";
  int styleIndex = 0;
  // After the designed eight lines.
  int thumbBox = 0;
  int thumbQuality = 0;
  int hidpi = 0;
  int previewBox = 0;
  std::string outputDirectory{};
};

RunSettings With(const Values& v) {
  RunSettings s;
  s.title = v.title;
  s.outputName = v.outputName;
  s.startDirectory = v.startDirectory;
  s.recurse = v.recurse;
  s.forceThumbnails = v.forceThumbnails;
  s.perDirectoryCatalogues = v.perDirectoryCatalogues;
  s.templateName = v.templateName;
  s.styleIndex = v.styleIndex;
  s.thumbBox = v.thumbBox;
  s.thumbQuality = v.thumbQuality;
  s.hidpi = v.hidpi;
  s.previewBox = v.previewBox;
  s.outputDirectory = v.outputDirectory;
  return s;
}

void ExpectValues(const Values& want, const RunSettings& got) {
  EXPECT_EQ(want.title, got.title);
  EXPECT_EQ(want.outputName, got.outputName);
  EXPECT_EQ(want.startDirectory, got.startDirectory);
  EXPECT_EQ(want.recurse, got.recurse);
  EXPECT_EQ(want.forceThumbnails, got.forceThumbnails);
  EXPECT_EQ(want.perDirectoryCatalogues, got.perDirectoryCatalogues);
  EXPECT_EQ(want.templateName, got.templateName);
  EXPECT_EQ(want.styleIndex, got.styleIndex);
  EXPECT_EQ(want.thumbBox, got.thumbBox);
  EXPECT_EQ(want.thumbQuality, got.thumbQuality);
  EXPECT_EQ(want.hidpi, got.hidpi);
  EXPECT_EQ(want.previewBox, got.previewBox);
  EXPECT_EQ(want.outputDirectory, got.outputDirectory);
  // Never stored: these keep the defaults.
  EXPECT_EQ("thumbs", got.thumbDirName);
  EXPECT_EQ(5, got.verbosity);
}

// The file the first start leaves behind when only pics.htm was typed, the
// program having been started in C:\PHOTOS.
const std::string kExampleFile =
    "\r\npics.htm\r\nC:\\PHOTOS\r\n1\r\n0\r\n0\r\ntpl.htm\r\n0\r\n";
const Values kExampleValues{"", "pics.htm", "C:\\PHOTOS", 1, 0, 0, "tpl.htm", 0};

// The lines after the designed eight when every thumbnail setting is at its
// default: designed sizes, default quality, no hidpi, no previews, no output
// folder.
const std::string kDefaultTail = "0\r\n0\r\n0\r\n0\r\n\r\n";

// The example file with every thumbnail setting given.
const std::string kFullFile = kExampleFile + "320\r\n90\r\n1\r\n1600\r\n/home/u/web site\r\n";
const Values kFullValues{"",  "pics.htm", "C:\\PHOTOS", 1, 0, 0, "tpl.htm", 0,
                         320, 90,         1,           1600, "/home/u/web site"};

const std::string kLong(10000, 'a');

// NULs, high bytes, lone CRs and control characters.
const char kBinary[] = "\xff\xfe\0abc\n\x01\x02\n\r\r\nxyz\n\x1a\n\0\n\x80\r\n\n";

using SavedSettingsTest = TempDirTest;

// The names in folder `dir`, hidden ones included, in order.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Makes folder `dir` read-only for this process: a read-only bind mount of
// itself when running as root (which permissions do not stop), else no
// write permission.  Answers how, or "" when neither holds.
std::string MakeReadOnly(const std::string& dir) {
  if (::geteuid() == 0) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return "";
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount(dir.c_str());
      return "";
    }
    return "mount";
  }
  return ::chmod(dir.c_str(), 0555) == 0 ? "permissions" : "";
}

void UndoReadOnly(const std::string& dir, const std::string& how) {
  if (how == "mount")
    EXPECT_EQ(0, ::umount(dir.c_str()));
  else
    ::chmod(dir.c_str(), 0755);
}

TEST_F(SavedSettingsTest, Reads) {
  const Values defaults;
  struct {
    const char* name;
    bool present;
    std::string bytes;
    Values want;
  } cases[] = {
      {"the example file", true, kExampleFile, kExampleValues},
      // The very first start: the defaults stay.
      {"no file", false, "", defaults},
      {"empty file", true, "", defaults},
      {"three lines: the rest keep their defaults", true, "My pictures\r\nout.htm\r\nD:\\x\r\n",
       {"My pictures", "out.htm", "D:\\x", 1, 0, 0, "tpl.htm", 0}},
      {"line 4 holds 7: any non-zero number is set", true,
       "\r\nout.htm\r\nD:\\x\r\n7\r\n0\r\n0\r\ntpl.htm\r\n0\r\n",
       {"", "out.htm", "D:\\x", 7, 0, 0, "tpl.htm", 0}},
      {"line 8 holds 3: the fourth style", true,
       "\r\nout.htm\r\nD:\\x\r\n1\r\n0\r\n0\r\ntpl.htm\r\n3\r\n",
       {"", "out.htm", "D:\\x", 1, 0, 0, "tpl.htm", 3}},
      {"LF line ends read as CR LF", true,
       "\npics.htm\nC:\\PHOTOS\n1\n0\n0\ntpl.htm\n0\n", kExampleValues},
      // A file written before the thumbnail settings existed.
      {"eight lines: the thumbnail settings keep their defaults", true, kExampleFile,
       kExampleValues},
      {"thirteen lines", true, kFullFile, kFullValues},
      {"LF line ends in the thumbnail lines", true,
       "\npics.htm\nC:\\PHOTOS\n1\n0\n0\ntpl.htm\n0\n320\n90\n1\n1600\n/home/u/web site\n",
       kFullValues},
      {"ten lines: the later three keep their defaults", true, kExampleFile + "64\r\n50\r\n",
       {"", "pics.htm", "C:\\PHOTOS", 1, 0, 0, "tpl.htm", 0, 64, 50, 0, 0, ""}},
      {"lines after the thirteenth are never read", true, kFullFile + "junk\r\n9\r\n",
       kFullValues},
      // A hand-edited ninth line that is no number reads 0: the designed sizes.
      {"a ninth line that is no number", true, kExampleFile + "big\r\n", kExampleValues},
      {"output folder: leading CRs skipped, ends at a lone CR", true,
       kExampleFile + "0\r\n0\r\n0\r\n0\r\n\r\r out\rjunk\r\n",
       {"", "pics.htm", "C:\\PHOTOS", 1, 0, 0, "tpl.htm", 0, 0, 0, 0, 0, " out"}},
      {"8 empty lines: empty texts, numbers 0", true, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
       {"", "", "", 0, 0, 0, "", 0}},
      {"last line without its line end", true,
       "T\r\nout.htm\r\nD\r\n0\r\n1\r\n1\r\nmy.tpl\r\n4",
       {"T", "out.htm", "D", 0, 1, 1, "my.tpl", 4}},
      // Whole lines, however long; the next values keep their lines.
      {"10000-character lines", true,
       kLong + "\r\n" + kLong + "b\r\n" + kLong + "c\r\n0\r\n1\r\n1\r\n" + kLong + "d\r\n4\r\n",
       {kLong, kLong + "b", kLong + "c", 0, 1, 1, kLong + "d", 4}},
      // Leading CR and LF of a line are skipped, blanks are kept.
      {"leading CRs skipped, blanks kept", true,
       "\r\r A  B \r\n\rpics.htm\r\r\nC:\\x\r\n  -1\r\n\t2\r\n+3\r\n tpl.htm\r\n 4 \r\n",
       {" A  B ", "pics.htm", "C:\\x", -1, 2, 3, " tpl.htm", 4}},
      {"numbers that are not numbers", true,
       "t\r\no\r\ns\r\nyes\r\n  -12abc\r\n--3\r\ntpl\r\n99999999999\r\n",
       {"t", "o", "s", 0, -12, 0, "tpl", INT_MAX}},
      {"a number below the range of int", true,
       "t\r\no\r\ns\r\n-99999999999\r\n", {"t", "o", "s", INT_MIN, 0, 0, "tpl.htm", 0}},
      // Bytes of any value are harmless; a text ends at a NUL as it would in
      // a C string.
      {"binary bytes", true,
       std::string(kBinary, sizeof kBinary - 1),
       {"\xff\xfe", "\x01\x02", "", 0, 0, 0, "\x80", 0}},
      {"10000-character output folder", true, kExampleFile + "0\r\n0\r\n0\r\n0\r\n" + kLong + "\r\n",
       {"", "pics.htm", "C:\\PHOTOS", 1, 0, 0, "tpl.htm", 0, 0, 0, 0, 0, kLong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFile(CurrentDirectoryBase(), "thumb.sav");
    if (c.present) WriteFile("thumb.sav", c.bytes);
    RunSettings settings;
    EXPECT_EQ(0, LoadSavedSettings(&settings, root_ + "/thumb.sav"));
    ExpectValues(c.want, settings);
  }
}

// The first eight lines are the designed file's, byte for byte, whatever
// the thumbnail settings; those follow them.
TEST_F(SavedSettingsTest, Writes) {
  struct {
    const char* name;
    Values values;
    std::string designed;  // the eight designed lines
    std::string tail;      // the lines after them
    Values readBack;
  } cases[] = {
      {"the example file", kExampleValues, kExampleFile, kDefaultTail, kExampleValues},
      {"no output name and no template name: empty lines",
       {"Title", std::nullopt, "/home/u/pics", 1, 1, 1, "", 2},
       "Title\r\n\r\n/home/u/pics\r\n1\r\n1\r\n1\r\n\r\n2\r\n", kDefaultTail,
       {"Title", "", "/home/u/pics", 1, 1, 1, "", 2}},
      {"numbers as they stand", {"", "a", "b", 7, -1, 0, "t", -3},
       "\r\na\r\nb\r\n7\r\n-1\r\n0\r\nt\r\n-3\r\n", kDefaultTail,
       {"", "a", "b", 7, -1, 0, "t", -3}},
      // A line break inside a value would move every later value.
      {"a value ends at its first line break",
       {"one\ntwo", "x\ry.htm", "d", 1, 0, 0, std::string("t\0u", 3), 0, 0, 0, 0, 0,
        std::string("/w\0x", 4)},
       "one\r\nx\r\nd\r\n1\r\n0\r\n0\r\nt\r\n0\r\n", "0\r\n0\r\n0\r\n0\r\n/w\r\n",
       {"one", "x", "d", 1, 0, 0, "t", 0, 0, 0, 0, 0, "/w"}},
      {"output folder ends at its first line break",
       {"", "a", "b", 1, 0, 0, "t", 0, 0, 0, 0, 0, "web\r\n320"}, "\r\na\r\nb\r\n1\r\n0\r\n0\r\nt\r\n0\r\n",
       "0\r\n0\r\n0\r\n0\r\nweb\r\n", {"", "a", "b", 1, 0, 0, "t", 0, 0, 0, 0, 0, "web"}},
      {"10000-character values",
       {kLong, kLong, kLong, 0, 0, 1, kLong, 4, 0, 0, 0, 0, kLong},
       kLong + "\r\n" + kLong + "\r\n" + kLong + "\r\n0\r\n0\r\n1\r\n" + kLong + "\r\n4\r\n",
       "0\r\n0\r\n0\r\n0\r\n" + kLong + "\r\n",
       {kLong, kLong, kLong, 0, 0, 1, kLong, 4, 0, 0, 0, 0, kLong}},
      // The designed eight lines do not change with the thumbnail settings.
      {"every thumbnail setting", kFullValues, kExampleFile,
       "320\r\n90\r\n1\r\n1600\r\n/home/u/web site\r\n", kFullValues},
      // Written as they stand; reading brings them into range.
      {"thumbnail numbers out of range",
       {"", "a", "b", 1, 0, 0, "t", 0, 5000, -3, 2, 7, ""},
       "\r\na\r\nb\r\n1\r\n0\r\n0\r\nt\r\n0\r\n", "5000\r\n-3\r\n2\r\n7\r\n\r\n",
       {"", "a", "b", 1, 0, 0, "t", 0, 2048, 0, 1, 256, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, SaveSettings(With(c.values), root_ + "/thumb.sav"));
    const std::string written = ReadFile("thumb.sav");
    EXPECT_EQ(c.designed, written.substr(0, c.designed.size()));
    EXPECT_EQ(c.tail, written.substr(std::min(c.designed.size(), written.size())));
    RunSettings back;
    LoadSavedSettings(&back, root_ + "/thumb.sav");
    ExpectValues(c.readBack, back);
  }
}

// The thumbnail numbers read are brought into the ranges the dialog offers;
// the designed numbers are not.
TEST_F(SavedSettingsTest, ThumbnailSettingsIntoRange) {
  struct {
    const char* name;
    std::string lines;  // lines 9 to 12: thumbBox, thumbQuality, hidpi, previewBox
    int thumbBox, thumbQuality, hidpi, previewBox;
  } cases[] = {
      {"the smallest values kept", "16\r\n1\r\n1\r\n256\r\n", 16, 1, 1, 256},
      {"the largest values kept", "2048\r\n100\r\n1\r\n8192\r\n", 2048, 100, 1, 8192},
      {"zeros: designed sizes, default quality, no previews", "0\r\n0\r\n0\r\n0\r\n", 0, 0,
       0, 0},
      {"negative: designed sizes, default quality, no previews", "-5\r\n-1\r\n-1\r\n-300\r\n",
       0, 0, 1, 0},
      {"just above zero: the smallest boxes", "1\r\n0\r\n0\r\n1\r\n", 16, 0, 0, 256},
      {"just below the smallest boxes", "15\r\n0\r\n0\r\n255\r\n", 16, 0, 0, 256},
      {"just above the largest", "2049\r\n101\r\n2\r\n8193\r\n", 2048, 100, 1, 8192},
      {"beyond the range of int", "99999999999\r\n99999999999\r\n99999999999\r\n"
       "99999999999\r\n", 2048, 100, 1, 8192},
      {"below the range of int", "-99999999999\r\n-99999999999\r\n-99999999999\r\n"
       "-99999999999\r\n", 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Designed numbers out of any range stay as they are.
    WriteFile("thumb.sav", "\r\no\r\ns\r\n7\r\n-1\r\n2\r\nt\r\n9\r\n" + c.lines);
    RunSettings settings;
    LoadSavedSettings(&settings, root_ + "/thumb.sav");
    ExpectValues({"", "o", "s", 7, -1, 2, "t", 9, c.thumbBox, c.thumbQuality, c.hidpi,
                  c.previewBox, ""},
                 settings);
  }
}

// A thumb.sav that cannot be written is reported, with its reason, and
// whatever stood under its name stays as it was, with no temporary file
// left beside it.
TEST_F(SavedSettingsTest, FailedWritesAreReportedAndKeepTheEarlierFile) {
  const std::string earlier = kExampleFile + "64\r\n50\r\n0\r\n0\r\n\r\n";
  struct {
    const char* name;
    std::string folder;        // the file's folder, made by the case
    std::string file;          // the name written (under root_)
    std::string reason;        // what SaveSettings answers
    std::string earlierThere;  // what stands there before, and after
    std::vector<std::string> entries;  // the folder's names after
  } cases[] = {
      // A path below a plain file cannot be created, not even by root.
      {"folder is a plain file", "", "plain/thumb.sav", "Not a directory", "", {}},
      {"name taken by a folder", "taken", "taken/thumb.sav", "not a plain file", "",
       {"thumb.sav"}},
      {"read-only folder", "readonly", "readonly/thumb.sav", "", earlier, {"thumb.sav"}},
      // As on a full disk: the lines do not fit (a write the old in-place
      // file would have left cut short).
      {"write beyond the file-size limit", "full", "full/thumb.sav", "File too large", earlier,
       {"thumb.sav"}},
  };
  WriteFile("plain", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.folder.empty()) MakeDirs(c.folder);
    if (c.file.starts_with("taken/")) MakeDirs(c.file);
    if (!c.earlierThere.empty()) WriteFile(c.file, c.earlierThere);
    const std::string path = root_ + "/" + c.file;
    std::string reason;
    if (c.folder == "readonly") {
      // Permissions do not stop root: the folder is mounted read-only then.
      std::string how = MakeReadOnly(root_ + "/" + c.folder);
      if (how.empty()) {
        std::printf("read-only folder not checked: it cannot be made read-only here\n");
        continue;
      }
      EXPECT_EQ(-1, SaveSettings(With(kFullValues), path, &reason));
      EXPECT_FALSE(reason.empty());
      EXPECT_EQ(c.earlierThere, ReadFile(c.file));
      EXPECT_EQ(c.entries, Entries(c.folder));
      UndoReadOnly(root_ + "/" + c.folder, how);
      continue;
    }
    if (c.folder == "full") {
      // In a child process: the limit holds for the whole process.
      auto beyondLimit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {20, 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        const int result = SaveSettings(With(kFullValues), path, &why);
        std::_Exit(result == -1 && why == c.reason ? 0 : 2);
      };
      EXPECT_EXIT(beyondLimit(), testing::ExitedWithCode(0), "");
    } else {
      EXPECT_EQ(-1, SaveSettings(With(kFullValues), path, &reason));
      EXPECT_EQ(c.reason, reason);
    }
    if (!c.file.starts_with("taken/")) {
      EXPECT_EQ(c.earlierThere, ReadFile(c.file));
    }
    if (!c.folder.empty()) {
      EXPECT_EQ(c.entries, Entries(c.folder));
    }
  }
  EXPECT_EQ("x", ReadFile("plain"));
  // Written whole where it can be: over an earlier file, whose place it
  // takes.
  WriteFile("ok/thumb.sav", earlier);
  std::string reason = "untouched";
  EXPECT_EQ(0, SaveSettings(With(kFullValues), root_ + "/ok/thumb.sav", &reason));
  EXPECT_EQ("untouched", reason);
  EXPECT_EQ(kFullFile, ReadFile("ok/thumb.sav"));
  EXPECT_EQ(std::vector<std::string>{"thumb.sav"}, Entries("ok"));
}

// The file in the user's configuration directory: made, with its folders,
// by SaveSettings, read by LoadSavedSettings; nothing, and a failure, when
// the directory cannot be made.
TEST_F(SavedSettingsTest, ConfigurationDirectory) {
  QCoreApplication::setApplicationName("wmosaix");
  std::optional<QByteArray> saved;
  if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) saved = qgetenv("XDG_CONFIG_HOME");
  WriteFile("plain", "x");
  struct {
    const char* name;
    std::string configHome;
    bool saved;
  } cases[] = {
      {"folders made as needed", root_ + "/home/deeper/config", true},
      {"configuration directory below a plain file", root_ + "/plain/config", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(c.configHome));
    std::string path = c.configHome + "/wmosaix/thumb.sav";
    EXPECT_EQ(path, SavedSettingsPath());
    std::string reason;
    EXPECT_EQ(c.saved ? 0 : -1, SaveSettings(With(kExampleValues), &reason));
    EXPECT_EQ(c.saved ? "" : "Not a directory", reason);
    EXPECT_EQ(c.saved ? kExampleFile + kDefaultTail : std::string(), ReadFile(path));
    RunSettings back;
    EXPECT_EQ(0, LoadSavedSettings(&back));
    ExpectValues(c.saved ? kExampleValues : Values{}, back);
  }
  if (saved)
    qputenv("XDG_CONFIG_HOME", *saved);
  else
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
