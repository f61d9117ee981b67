// Faults that must never cost a user's files, tried through the built
// program in temporary trees: interrupted and killed runs, a full disk,
// thumbnail folders that lead back to the pictures, picture names given as
// the output, names that differ only in case, thumbnails that cannot be
// written, subdirectory catalogues that cannot be written, a template
// that is a FIFO, and small pictures that claim far more memory than their
// bytes hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/thumbnail.h"
#include "tests/test_support.h"
#include "tools/format_gen.h"
#include "tools/picture_gen.h"

namespace {

namespace fs = std::filesystem;

// A started mosaix whose standard output is a pipe the test reads.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Starts mosaix in the current directory with standard input at its end.
// With a small pipeSize the program stops at its next log line once the
// pipe is full and nobody reads it.
Child Start(const std::vector<std::string>& args, int pipeSize = 0) {
  int fds[2];
  Child child;
  if (::pipe(fds) != 0) return child;
  if (pipeSize > 0 && ::fcntl(fds[1], F_SETPIPE_SZ, pipeSize) < 0) {
    ADD_FAILURE() << "cannot make the pipe small";
    return child;
  }
  std::vector<std::string> all{MOSAIX_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

// Reads the child's output until `text` has been seen; false at its end.
bool ReadUntil(const Child& child, const std::string& text, std::string* seen) {
  char buffer[512];
  while (seen->find(text) == std::string::npos) {
    ssize_t got = ::read(child.out, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Reads the rest of the output and waits for the end; the raw wait status,
// and in *peakKb, when given, the child's peak resident memory in KiB.
// A child still running after `seconds` is killed (the test then fails on
// its status).
int Finish(Child* child, std::string* seen, int seconds = 60, long* peakKb = nullptr) {
  struct rusage usage {};
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  ::fcntl(child->out, F_SETFL, ::fcntl(child->out, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    ssize_t got;
    while ((got = ::read(child->out, buffer, sizeof buffer)) > 0)
      seen->append(buffer, static_cast<size_t>(got));
    if (::wait4(child->pid, &status, WNOHANG, &usage) == child->pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child->pid, SIGKILL);
      ::waitpid(child->pid, &status, 0);
      ADD_FAILURE() << "the program did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(child->out);
  if (peakKb) *peakKb = usage.ru_maxrss;
  return status;
}

struct RunResult {
  int status = -1;  // exit status, or -1 when ended otherwise
  std::string out;
  long peakKb = 0;  // peak resident memory
};

RunResult RunMosaix(const std::vector<std::string>& args) {
  Child child = Start(args);
  RunResult run;
  if (child.pid <= 0) {
    ADD_FAILURE() << "cannot start the program";
    return run;
  }
  int raw = Finish(&child, &run.out, 60, &run.peakKb);
  if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  return run;
}

// Every temporary file of ours left anywhere under `dir`.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(".~") != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

void WritePictures(const std::string& dir, int count, int width, int height) {
  if (!dir.empty()) MakeDirs(dir);
  for (int i = 0; i < count; ++i) {
    PictureSpec recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.seed = static_cast<unsigned>(i + 1);
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    ASSERT_EQ(WritePicture(dir.empty() ? name : dir + "/" + name, recipe), 0);
  }
}

// Runs a command of the system's tools (mount); true when it succeeded.
bool System(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

class FaultCasesTest : public TempDirTest {};

}  // namespace

// An interrupted run removes its temporary files and ends by its signal; a
// killed one leaves them, and the next run removes them.  The earlier
// catalogue stays as it was until a run completes.
TEST_F(FaultCasesTest, InterruptedAndKilledRuns) {
  // About 300 bytes of log lines a picture at -v 0: far more than the pipe
  // holds after the fourth.
  WritePictures("", 80, 64, 48);
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    WriteFile("out.htm", "the earlier catalogue");
    // Four thumbnails in: the run is in the middle of its walk, and with
    // nobody reading, it cannot end before the signal.
    Child child = Start({"-v", "0", "-n", "Yes", "out.htm"}, 4096);
    ASSERT_GT(child.pid, 0);
    std::string seen;
    ASSERT_TRUE(ReadUntil(child, "Creating thumb p004.jpg", &seen)) << seen;
    ASSERT_EQ(::kill(child.pid, signal), 0);
    int status = Finish(&child, &seen);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(ReadFile("out.htm"), "the earlier catalogue");
    if (signal != SIGKILL) {
      EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
      continue;
    }
    EXPECT_FALSE(Temporaries(".").empty());  // the page's at least
    RunResult next = RunMosaix({"-v", "9", "out.htm"});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
    EXPECT_NE(ReadFile("out.htm").find("p079.jpg"), std::string::npos);
  }
}

// A full disk: no thumbnail and no page can be written.  The earlier page
// stays whole, each thumbnail is reported with the reason, nothing is left
// behind and the run fails.
TEST_F(FaultCasesTest, FullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  MakeDirs("disk");
  if (!System("mount -t tmpfs -o size=256k tmpfs '" + root_ + "/disk'"))
    GTEST_SKIP() << "cannot mount a tmpfs here";
  fs::current_path("disk");
  WritePictures("", 3, 200, 150);
  std::string earlier(3000, 'x');
  WriteFile("out.htm", earlier);
  // Fill what is left.
  std::FILE* filler = std::fopen("filler", "wb");
  ASSERT_NE(filler, nullptr);
  std::vector<char> block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
  }
  std::fclose(filler);

  RunResult run = RunMosaix({"-v", "9", "out.htm"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Thumbnail not written: thumbs\\p000.jpg (No space left on device)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Error - Can not write output file(out.htm)"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile("out.htm"), earlier);
  EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
  fs::current_path(root_);
  EXPECT_TRUE(System("umount '" + root_ + "/disk'"));
}

// A thumbnail folder that leads back to the pictures never puts a thumbnail
// over a picture, even with every thumbnail forced.
TEST_F(FaultCasesTest, ThumbnailFolderLeadingBackToThePictures) {
  struct {
    const char* name;
    const char* link;    // made as a symbolic link to `target`
    const char* target;
    const char* hardLink;  // or a hard link of the picture, as its thumbnail
    const char* message;
    int status;            // a thumbnail refused is a thumbnail not written
  } cases[] = {
      {"link to its own folder", "thumbs", ".", nullptr,
       "Thumbnail directory leads back to the pictures, no thumbnails made in it: thumbs", 0},
      {"link to the folder above", "sub/thumbs", "..", nullptr,
       "Thumbnail directory leads back to the pictures, no thumbnails made in it: sub\\thumbs", 0},
      {"thumbnail that is the picture itself", nullptr, nullptr, "thumbs/p000.jpg",
       "Thumbnail not written: thumbs\\p000.jpg (File exists)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDirs("t/sub");
    fs::current_path("t");
    WritePictures("", 2, 300, 200);
    WritePictures("sub", 2, 300, 200);
    if (c.link) {
      ASSERT_EQ(::symlink(c.target, c.link), 0);
    }
    if (c.hardLink) {
      MakeDirs("thumbs");
      ASSERT_EQ(::link("p000.jpg", c.hardLink), 0);
    }
    const std::string top = ReadFile("p000.jpg"), below = ReadFile("sub/p000.jpg");
    RunResult run = RunMosaix({"-v", "9", "-n", "Yes", "out.htm"});
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile("p000.jpg"), top);
    EXPECT_EQ(ReadFile("sub/p000.jpg"), below);
    fs::current_path(root_);
    fs::remove_all("t");
  }
}

// A picture's name as the output, alone or as the last of a shell pattern's
// names, and a picture under another name: refused, the picture untouched.
TEST_F(FaultCasesTest, OutputNamesThatArePictures) {
  WritePictures("", 2, 100, 80);
  ASSERT_EQ(::rename("p001.jpg", "notes.htm"), 0);
  struct {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  } cases[] = {
      {{"p000.jpg"}, {"Error - The output file would be written over a picture(p000.jpg)"}},
      {{"a.JPEG"}, {"Error - The output file would be written over a picture(a.JPEG)"}},
      {{"x.htm", "p000.jpg"},
       {"Extra argument passed over, the last one names the catalogue: x.htm",
        "Error - The output file would be written over a picture(p000.jpg)"}},
      {{"notes.htm"}, {"Error - The output file would be written over a picture(notes.htm)"}},
  };
  const std::string picture = ReadFile("p000.jpg"), renamed = ReadFile("notes.htm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args{"-v", "9"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunMosaix(args);
    EXPECT_EQ(run.status, 1);
    for (const std::string& m : c.messages) EXPECT_NE(run.out.find(m), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile("p000.jpg"), picture);
    EXPECT_EQ(ReadFile("notes.htm"), renamed);
    EXPECT_FALSE(FileExists("thumbs"));
  }
}

// Names that differ only in case are three pictures with three thumbnails,
// each made from its own picture, also when every thumbnail is made again.
TEST_F(FaultCasesTest, NamesThatDifferOnlyInCase) {
  struct {
    const char* name;
    int width, height;  // thumbnails at 1/4: 75x50, 50x75, 100x25
  } pictures[] = {{"photo.jpg", 300, 200}, {"PHOTO.JPG", 200, 300}, {"Photo.jpg", 400, 100}};
  for (const auto& p : pictures) {
    PictureSpec recipe;
    recipe.width = p.width;
    recipe.height = p.height;
    ASSERT_EQ(WritePicture(p.name, recipe), 0);
  }
  WriteFile("tpl.htm", "%e%3[%d %w %h]%4%f");
  for (const char* force : {"No", "Yes"}) {
    SCOPED_TRACE(force);
    RunResult run = RunMosaix({"-v", "9", "-n", force, "out.htm"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string page = ReadFile("out.htm");
    for (const auto& p : pictures) {
      SCOPED_TRACE(p.name);
      int width = 0, height = 0;
      EXPECT_EQ(ReadJpegSize(std::string("thumbs/") + p.name, &width, &height), 0);
      EXPECT_EQ(width, p.width / 4);
      EXPECT_EQ(height, p.height / 4);
      const std::string entry = "[" + std::string(p.name) + " " + std::to_string(p.width / 4) +
                                " " + std::to_string(p.height / 4) + "]";
      EXPECT_NE(page.find(entry), std::string::npos) << page;
    }
  }
}

// A thumbnail that cannot be written is reported with the reason, is not
// counted, and its entry shows the thumbnail that is still there.
TEST_F(FaultCasesTest, ThumbnailsThatCannotBeWritten) {
  WriteFile("tpl.htm", "%e%3[%d %w %h]%4%f");
  {
    SCOPED_TRACE("a file where the thumbnail folder should be");
    WritePictures("a", 1, 300, 200);
    WriteFile("a/thumbs", "not a folder");
    fs::current_path("a");
    ASSERT_EQ(::symlink("../tpl.htm", "tpl.htm"), 0);
    RunResult run = RunMosaix({"out.htm"});
    EXPECT_EQ(run.status, 1);  // a thumbnail not written is a failed run
    EXPECT_NE(run.out.find("Thumbnail not written: thumbs\\p000.jpg (Not a directory)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Total Thumbs Created: 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Error - 1 thumbnail(s) could not be written"), std::string::npos);
    EXPECT_NE(ReadFile("out.htm").find("[p000.jpg 0 0]"), std::string::npos);
    fs::current_path(root_);
  }
  {
    SCOPED_TRACE("a read-only thumbnail folder holding an older thumbnail");
    MakeDirs("b/thumbs");
    PictureSpec small;  // of the designed size: a thumbnail of ours
    small.width = 75;
    small.height = 50;
    ASSERT_EQ(WritePicture("b/thumbs/p000.jpg", small), 0);
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "b/thumbs/p000.jpg", past, 0), 0);
    WritePictures("b", 1, 300, 200);
    bool mounted = false;
    if (::geteuid() == 0) {
      // Permissions do not stop root: the folder is mounted read-only.
      const std::string dir = root_ + "/b/thumbs";
      mounted = System("mount --bind '" + dir + "' '" + dir + "'") &&
                System("mount -o remount,bind,ro '" + dir + "'");
      if (!mounted) {
        System("umount '" + dir + "'");
        GTEST_SKIP() << "cannot mount a read-only folder here";
      }
    } else {
      ASSERT_EQ(::chmod("b/thumbs", 0555), 0);
    }
    fs::current_path("b");
    ASSERT_EQ(::symlink("../tpl.htm", "tpl.htm"), 0);
    RunResult run = RunMosaix({"-v", "9", "out.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Thumbnail not written: thumbs\\p000.jpg ("), std::string::npos) << run.out;
    EXPECT_NE(ReadFile("out.htm").find("[p000.jpg 75 50]"), std::string::npos) << ReadFile("out.htm");
    fs::current_path(root_);
    if (mounted) {
      EXPECT_TRUE(System("umount '" + root_ + "/b/thumbs'"));
    }
    ::chmod("b/thumbs", 0755);
  }
}

// With -m, a subdirectory whose catalogue cannot be written is reported
// whatever the verbosity and the run fails; the other catalogues are written.
TEST_F(FaultCasesTest, SubdirectoryCatalogueThatCannotBeWritten) {
  WritePictures("", 1, 100, 80);
  WritePictures("sub", 1, 100, 80);
  WritePictures("other", 1, 100, 80);
  MakeDirs("sub/out.htm");
  RunResult run = RunMosaix({"-v", "9", "-m", "out.htm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Error - The output file is not a plain file(out.htm)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Can not open output file(sub\\out.htm)"), std::string::npos) << run.out;
  EXPECT_TRUE(FileExists("out.htm"));
  EXPECT_TRUE(FileExists("other/out.htm"));
}

// A template that is a FIFO is never opened for a blocking read: the run
// uses the built-in style and ends.
TEST_F(FaultCasesTest, TemplateThatIsAFifo) {
  WritePictures("", 1, 100, 80);
  ASSERT_EQ(::mkfifo("fifo.htm", 0666), 0);
  RunResult run = RunMosaix({"-v", "9", "-f", "fifo.htm", "out.htm"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(ReadFile("out.htm").find("p000.jpg"), std::string::npos);
}

// A picture whose name holds a '\' cannot be told from a path: it is passed
// over with a message, never linked to another file or given a thumbnail.
TEST_F(FaultCasesTest, PictureNameThatCannotBeUsed) {
  WritePictures("", 1, 100, 80);
  ASSERT_EQ(::rename("p000.jpg", "a\\b.jpg"), 0);
  WritePictures("a", 1, 100, 80);
  ASSERT_EQ(::rename("a/p000.jpg", "a/b.jpg"), 0);
  RunResult run = RunMosaix({"-v", "9", "-r", "No", "out.htm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Picture name can not be used, passed over: a\\b.jpg"), std::string::npos)
      << run.out;
  EXPECT_FALSE(FileExists("out.htm"));  // no picture left to show
  EXPECT_FALSE(FileExists("thumbs/a"));
}

// Run hygiene: each case a tree made for it, one run of the program, and
// what the run must and must not leave: a log that is a FIFO or a link, an
// order file of zeros, folders named like the thumbnail folder, broken
// pictures, templates and folders that fail, output folders that would be
// refused, and names with control characters.
TEST_F(FaultCasesTest, RunHygiene) {
  struct Case {
    const char* name;
    std::function<void()> make;        // the tree, in an empty folder
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;     // on the console
    std::vector<std::string> unsaid;   // never on the console
    std::function<void(const std::string& out)> check;  // the files left
  };
  const Case cases[] = {
      {"a log.txt that is a FIFO: the run ends, without a log file",
       [] {
         WritePictures("", 1, 100, 80);
         ASSERT_EQ(::mkfifo("log.txt", 0666), 0);
       },
       {"out.htm"}, 0, {"Total Thumbs found: 1"}, {},
       [](const std::string&) { EXPECT_TRUE(FileExists("out.htm")); }},
      {"a log.txt that is a link: nothing appended where it leads",
       [] {
         WritePictures("", 1, 100, 80);
         WriteFile("victim.conf", "setting=1\n");
         ASSERT_EQ(::symlink("victim.conf", "log.txt"), 0);
       },
       {"out.htm"}, 0, {"Total Thumbs found: 1"}, {},
       [](const std::string&) {
         EXPECT_EQ(ReadFile("victim.conf"), "setting=1\n");
         EXPECT_TRUE(fs::is_symlink("log.txt"));
       }},
      {"an order file of zeros: no name of zeros is walked",
       [] {
         WritePictures("s1", 1, 100, 80);
         WriteFile("dirlist.dat", std::string(100000, '\0') + "\ns1\n");
       },
       {"-v", "0", "out.htm"}, 0, {"Working on directory: s1"},
       {"Directory already on the walk path"},
       [](const std::string&) { EXPECT_NE(ReadFile("out.htm").find("p000.jpg"), std::string::npos); }},
      {"a folder named like the thumbnail folder is named as passed over",
       [] { WritePictures("Thumbsup party", 1, 100, 80); },
       {"-m", "out.htm"}, 0,
       {"Folders with thumbs in their name passed over in .: Thumbsup party (walked with "
        "--all-folders)",
        "Total passed over: 0 pictures of other kinds, 1 folders"},
       {}, [](const std::string&) { EXPECT_FALSE(FileExists("out.htm")); }},
      {"--all-folders walks it, never the thumbnail folder itself",
       [] { WritePictures("Thumbsup party", 1, 100, 80); },
       {"--all-folders", "-m", "out.htm"}, 0,
       {"Creating thumb Thumbsup party\\p000.jpg -> Thumbsup party\\thumbs\\p000.jpg"},
       {"passed over in"},
       [](const std::string&) {
         EXPECT_NE(ReadFile("out.htm").find("Thumbsup party"), std::string::npos);
         EXPECT_TRUE(FileExists("Thumbsup party/out.htm"));
         EXPECT_FALSE(FileExists("Thumbsup party/thumbs/thumbs"));
         EXPECT_FALSE(FileExists("thumbs/out.htm"));
       }},
      {"broken pictures: their messages named in the log, no missing thumbnail linked",
       [] {
         WritePictures("", 1, 300, 200);
         const std::string whole = ReadFile("p000.jpg");
         WriteFile("cut.jpg", whole.substr(0, whole.size() / 2));
         WriteFile("text.jpg", "this is not a picture\n");
         WriteFile("tpl.htm", "%e%3[%b %l]%4%f");
       },
       {"out.htm"}, 0,
       {"Picture problem in cut.jpg: Premature end of JPEG file",
        "Picture without a thumbnail, its entry links the picture alone: text.jpg"},
       {},
       [](const std::string&) {
         const std::string page = ReadFile("out.htm");
         EXPECT_NE(page.find("[text.jpg text.jpg]"), std::string::npos) << page;
         EXPECT_NE(page.find("[cut.jpg thumbs/cut.jpg]"), std::string::npos) << page;
         EXPECT_FALSE(FileExists("thumbs/text.jpg"));
       }},
      {"-f names a template that is missing: said, the style used",
       [] { WritePictures("", 1, 100, 80); },
       {"-f", "typo.htm", "out.htm"}, 0,
       {"Template file can not be opened, the built-in style is used(typo.htm)"}, {},
       [](const std::string&) { EXPECT_TRUE(FileExists("out.htm")); }},
      {"a subfolder's catalogue that fails is named with its folder",
       [] {
         WritePictures("", 1, 100, 80);
         WritePictures("sub", 1, 100, 80);
         WriteFile("sub/tpl.htm", "A%eB");
       },
       {"-m", "out.htm"}, 1, {"Error - Subdirectory catalogue not written(sub\\out.htm)"}, {},
       [](const std::string&) { EXPECT_TRUE(FileExists("out.htm")); }},
      {"--output new/.. is refused before new is made",
       [] { WritePictures("", 1, 100, 80); },
       {"--output", "new/..", "out.htm"}, 1,
       {"Error - The output folder is the photo folder or one above it(new/..)"}, {},
       [](const std::string&) {
         EXPECT_FALSE(FileExists("new"));
         EXPECT_TRUE(FileExists("log.txt"));  // the refusal is in the log of the run's folder
       }},
      {"--output .. is refused without writing there",
       [] {
         WritePictures("in", 1, 100, 80);
         fs::current_path("in");
       },
       {"--output", "..", "out.htm"}, 1,
       {"Error - The output folder is the photo folder or one above it(..)"}, {},
       [](const std::string&) {
         EXPECT_FALSE(FileExists("../log.txt"));
         EXPECT_TRUE(FileExists("log.txt"));
       }},
      {"control characters in names are shown, never written raw",
       [] {
         WritePictures("", 1, 100, 80);
         ASSERT_EQ(::rename("p000.jpg", "a\nMOSAIX: forged\r\x1b[2J.jpg"), 0);
       },
       {"-v", "3", "out.htm"}, 0, {"  a^JMOSAIX: forged^M^[[2J.jpg"}, {"\x1b", "\r"},
       [](const std::string&) {
         const std::string log = ReadFile("log.txt");
         EXPECT_NE(log.find("a^JMOSAIX: forged^M^[[2J.jpg"), std::string::npos) << log;
         EXPECT_EQ(log.find('\x1b'), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDirs("t");
    fs::current_path("t");
    c.make();
    RunResult run = RunMosaix(c.args);
    EXPECT_EQ(run.status, c.status) << run.out;
    for (const std::string& text : c.said) EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    for (const std::string& text : c.unsaid)
      EXPECT_EQ(run.out.find(text), std::string::npos) << run.out;
    c.check(run.out);
    fs::current_path(root_);
    fs::remove_all("t");
  }
}

// `mosaix -m index.htm | head -3`: a console closed by its reader is a
// failed write, not the end of the process: the run ends with status 1 and
// leaves no temporary file.
TEST_F(FaultCasesTest, ConsoleClosedByItsReader) {
  WritePictures("", 40, 64, 48);
  WritePictures("sub", 40, 64, 48);
  Child child = Start({"-v", "0", "-m", "index.htm"});
  ASSERT_GT(child.pid, 0);
  std::string seen;
  ASSERT_TRUE(ReadUntil(child, "Creating thumb", &seen)) << seen;
  ::close(child.out);
  int status = -1;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
  // The run went on to its end, with its messages in log.txt.
  EXPECT_NE(ReadFile("log.txt").find("Total Thumbs Created: 80"), std::string::npos);
  EXPECT_NE(ReadFile("index.htm").find("p039.jpg"), std::string::npos);
  EXPECT_NE(ReadFile("sub/index.htm").find("p039.jpg"), std::string::npos);
}

namespace {

// The links of the page opened as `page` (a path as the user names it,
// links in it kept) that lead to no file when the browser works them out
// from that path: the parts joined on the text alone.
std::vector<std::string> BrokenLinks(const std::string& page) {
  std::vector<std::string> broken;
  const std::string text = ReadFile(page);
  const std::regex link("(?:href|src)=\"([^\"#]+)\"", std::regex::icase);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator();
       ++it) {
    std::string target = (*it)[1];
    if (target.find(':') != std::string::npos) continue;  // another scheme
    std::replace(target.begin(), target.end(), '\\', '/');
    const fs::path opened = (fs::path(page).parent_path() / target).lexically_normal();
    if (!fs::exists(opened)) broken.push_back(target);
  }
  return broken;
}

// The state of a file to compare before and after a run: its bytes, and
// whether it is a link (a link that was replaced is no longer one).
struct FileState {
  bool exists = false, link = false;
  std::string bytes;
  bool operator==(const FileState&) const = default;
};
FileState StateOf(const std::string& path) {
  FileState state;
  std::error_code ec;
  state.link = fs::is_symlink(fs::symlink_status(path, ec));
  state.exists = state.link || fs::exists(path, ec);
  state.bytes = ReadFile(path);
  return state;
}

void Link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

}  // namespace

// Files the run did not write never lose their content to it: thumbnails
// and previews are not written through links nor over files that are not
// thumbnails of ours, catalogues the run names for itself not through a link
// out of the tree, a catalogue without pictures removes only a page of ours,
// an output that is a photo or no text is refused, and an output folder is
// never one of the tree's picture folders; its pages' links work from the
// name it was given.  Each is said whatever the verbosity.
TEST_F(FaultCasesTest, FilesTheRunDidNotWrite) {
  struct {
    const char* name;
    std::function<void()> make;     // builds the tree in an empty folder
    const char* runIn;              // where the program runs, below it
    std::vector<std::string> args;  // after "-v 9"
    int status;
    std::string message;              // said at -v 9; empty: nothing to say
    std::vector<std::string> kept;    // files that must stay as they were
    std::vector<std::string> absent;  // files that must not be made
    std::function<void()> check;      // more to check after, or null
  } cases[] = {
      {"thumbnail that is a link onto another picture",
       [] {
         WritePictures("", 2, 300, 200);
         MakeDirs("thumbs");
         Link("../p001.jpg", "thumbs/p000.jpg");
       },
       ".", {"out.htm"}, 1,
       "Thumbnail not written: thumbs\\p000.jpg (a symbolic link is in its place, left as it is)",
       {"p001.jpg", "thumbs/p000.jpg"}, {}, nullptr},
      {"thumbnail folder that is a link to another picture folder",
       [] {
         WritePictures("A", 1, 300, 200);
         WritePictures("B", 2, 300, 200);
         Link("../B", "A/thumbs");
       },
       ".", {"-m", "out.htm"}, 1,
       "Thumbnail directory is a link to a folder of pictures, no thumbnails made in it: A\\thumbs",
       {"B/p000.jpg", "B/p001.jpg"}, {}, nullptr},
      {"preview that is a link onto another picture",
       [] {
         WritePictures("", 2, 600, 400);
         MakeDirs("thumbs/previews");
         Link("../../p001.jpg", "thumbs/previews/p000.jpg");
       },
       ".", {"--previews", "256", "out.htm"}, 1,
       "Preview not written: thumbs\\previews\\p000.jpg (a symbolic link is in its place, left as "
       "it is)",
       {"p001.jpg", "thumbs/previews/p000.jpg"}, {}, nullptr},
      {"thumbnail folder named as a folder of newer photos of the same names",
       [] {
         WritePictures("", 1, 300, 200);
         struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, "p000.jpg", past, 0), 0);
         WritePictures("Album", 1, 640, 480);
       },
       ".", {"-t", "Album", "out.htm"}, 1,
       "Thumbnail not written: album\\p000.jpg (the file there is not a thumbnail of ours, left as "
       "it is)",
       {"Album/p000.jpg"}, {}, nullptr},
      {"subdirectory catalogue that is a link out of the tree",
       [] {
         WriteFile("outside/victim.conf", "key=value\n");
         WritePictures("tree", 1, 100, 80);
         WritePictures("tree/sub", 1, 100, 80);
         Link("../../outside/victim.conf", "tree/sub/out.htm");
       },
       "tree", {"-m", "out.htm"}, 1,
       "Error - The output file is a link that leads out of the tree, left as it is(sub\\out.htm)",
       {"outside/victim.conf", "tree/sub/out.htm"}, {}, nullptr},
      {"page written by hand in a folder without pictures",
       [] {
         WritePictures("site/photos", 1, 100, 80);
         WriteFile("site/docs/out.htm", "<html><p>written by hand</p></html>\n");
       },
       "site", {"-m", "out.htm"}, 0,
       "No pictures, and the file there was not written by this program: left as it "
       "is(docs\\out.htm)",
       {"site/docs/out.htm"}, {}, nullptr},
      {"notes named as the output where there are no pictures",
       [] { WriteFile("notes.txt", "my notes\n"); }, ".", {"notes.txt"}, 0,
       "No pictures, and the file there was not written by this program: left as it is(notes.txt)",
       {"notes.txt"}, {}, nullptr},
      {"raw photo named as the output",
       [] {
         WritePictures("", 1, 100, 80);
         WriteFile("IMG_0001.CR2", std::string("II*\0\x10\0\0\0CR\x02\0", 12) + "raw data");
       },
       ".", {"IMG_0001.CR2"}, 1,
       "Error - The output file would be written over a picture(IMG_0001.CR2)", {"IMG_0001.CR2"},
       {"thumbs"}, nullptr},
      {"binary file under a page's name",
       [] {
         WritePictures("", 1, 100, 80);
         WriteFile("out.htm", std::string("GIF89a\x01\0\x01\0\x80\0\0", 13));
       },
       ".", {"out.htm"}, 1, "Error - The output file is not a page, left as it is(out.htm)",
       {"out.htm"}, {"thumbs"}, nullptr},
      {"output folder that is a link to a folder of pictures of the tree",
       [] {
         WritePictures("photos", 1, 100, 80);
         WritePictures("photos/2024", 2, 100, 80);
         Link("photos/2024", "lk");
       },
       "photos", {"-m", "--output", "../lk", "out.htm"}, 1,
       "Error - The output folder holds pictures of the tree, or is above them(../lk)",
       {"photos/2024/p000.jpg"}, {"photos/2024/out.htm", "photos/2024/thumbs", "photos/out.htm"},
       nullptr},
      {"output folder reached through a link outside the tree",
       [] {
         WritePictures("photos", 2, 100, 80);
         WritePictures("photos/sub", 1, 100, 80);
         MakeDirs("elsewhere/site/out");
         Link("elsewhere/site/out", "lnk");
       },
       "photos", {"-m", "--output", "../lnk", "out.htm"}, 0, "", {}, {},
       [] {
         for (const std::string page : {"lnk/out.htm", "lnk/sub/out.htm"}) {
           SCOPED_TRACE(page);
           ASSERT_TRUE(FileExists(page));
           EXPECT_NE(ReadFile(page).find("p000.jpg"), std::string::npos);
           EXPECT_EQ(BrokenLinks(page), std::vector<std::string>{}) << ReadFile(page);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDirs("case");
    fs::current_path("case");
    c.make();
    std::vector<FileState> before;
    for (const std::string& file : c.kept) before.push_back(StateOf(file));
    fs::current_path(c.runIn);
    std::vector<std::string> args{"-v", "9"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunMosaix(args);
    fs::current_path(root_ + "/case");
    EXPECT_EQ(run.status, c.status) << run.out;
    if (!c.message.empty()) {
      EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
    for (size_t i = 0; i < c.kept.size(); ++i)
      EXPECT_TRUE(StateOf(c.kept[i]) == before[i]) << c.kept[i];
    for (const std::string& file : c.absent) EXPECT_FALSE(fs::exists(file)) << file;
    if (c.check) c.check();
    fs::current_path(root_);
    fs::remove_all("case");
  }
}

// The sanitizers inflate a process's peak memory several times over: a
// bound on it means nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Pictures of a few kilobytes whose decoders would take hundreds of
// megabytes: a HEIC picture declared 1024 x 1 whose coded image is
// 1024 x 1024 (the decoder allocates the coded size: an 8000 x 8000 one
// took 687 MB) is refused when it is opened; a 32 KB PNG of 16384 x 16384
// pixels (792 MB decoded whole) gets its thumbnail from rows streamed into
// a reduced picture.  The run's peak memory stays small either way.
TEST_F(FaultCasesTest, PicturesThatClaimFarMoreMemoryThanTheirBytes) {
  FormatPictureSpec recipe;
  recipe.kind = FormatKind::kHeic;
  recipe.width = recipe.height = 1024;
  recipe.content = PictureContent::kFlat;
  std::vector<unsigned char> heic;
  ASSERT_EQ(MakeFormatPicture(&heic, recipe), 0);
  const std::string text(heic.begin(), heic.end());
  const size_t ispe = text.find("ispe");
  ASSERT_NE(ispe, std::string::npos);
  heic[ispe + 12 + 2] = 0;  // height 1024 (00 00 04 00) becomes 1
  heic[ispe + 12 + 3] = 1;
  struct {
    const char* name;
    std::vector<unsigned char> bytes;
    bool thumbnail;
    const char* message;
  } cases[] = {
      {"forged.heic", heic, false, "HEIF image item 1 is coded at 1024 x 1024 pixels, beyond the 1024 x 1 the image declares"},
      {"black.png", BlackPng(16384, 16384), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = std::string("case_") + c.name;
    MakeDirs(dir);
    WriteFile(dir + "/" + c.name, std::string(c.bytes.begin(), c.bytes.end()));
    WritePictures(dir, 1, 100, 80);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // The library's messages go to standard error: kept in a file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int errors = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(errors, 2);
    ::close(errors);
    RunResult run = RunMosaix({"-v", "9", "index.htm"});
    ::dup2(saved, 2);
    ::close(saved);
    const std::string standardError = ReadFile("stderr.txt");
    ASSERT_EQ(::chdir(".."), 0);
    EXPECT_EQ(run.status, 0) << run.out;
    // The thumbnails of other formats are kept apart, named with the
    // picture's whole name.
    EXPECT_EQ(FileExists(dir + "/thumbs/other/" + c.name + ".jpg"), c.thumbnail) << run.out << standardError;
    EXPECT_TRUE(FileExists(dir + "/thumbs/p000.jpg"));
    if (c.message[0]) {
      // The reader's message goes through the run log, naming the picture.
      EXPECT_NE(run.out.find(std::string("Picture problem in ") + c.name + ": " + c.message),
                std::string::npos)
          << run.out << standardError;
    }
    // 792 MB for the PNG picture before its rows were streamed.
    if (!kSanitized) {
      EXPECT_LT(run.peakKb, 64 * 1024) << "peak KiB";
    }
  }
}
