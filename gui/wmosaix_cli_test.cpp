// The wmosaix program's command line, run as a program: --help and
// --version answer on standard output without a display, whole and byte for
// byte, with nothing on standard error; an unknown option ends with status 2
// and is named on standard error.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/test_support.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

ProgramRun RunWmosaix(const std::string& argument) {
  const std::string command =
      std::string("'") + WMOSAIX_PATH + "' '" + argument + "' </dev/null >out.txt 2>err.txt";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.out = ReadFile("out.txt");
  run.err = ReadFile("err.txt");
  return run;
}

class WmosaixCliTest : public TempDirTest {};

TEST_F(WmosaixCliTest, HelpVersionAndUnknownOptions) {
  const std::string help =
      "Usage: wmosaix [options]\n"
      "Vistarelle: makes a thumbnail of every picture in a tree of photographs\n"
      "(JPEG .jpg .jpeg .jpe, PNG, WebP, HEIC/HEIF and AVIF) and an HTML catalogue\n"
      "of them, in a dialog: the same catalogue maker as mosaix, styles 0 to 5\n"
      "included.  Its settings are kept in ~/.config/wmosaix/thumb.sav.\n"
      "\n"
      "Options:\n"
      "  -h, --help     Displays help on commandline options.\n"
      "  --help-all     Displays help including Qt specific options.\n"
      "  -v, --version  Displays version information.\n";
  const std::string version =
      "wmosaix 1.0 Rev. 1\n"
      "MIT License: see /usr/share/doc/vistarelle/copyright or LICENSE.\n";
  const struct {
    const char* argument;
    int status;
    std::string out;
    std::string err;  // standard error holds it (Qt may add a warning of its own)
  } cases[] = {
      {"--help", 0, help, ""},
      {"-h", 0, help, ""},
      {"--version", 0, version, ""},
      {"-v", 0, version, ""},
      {"--frobnicate", 2, "",
       "wmosaix: Unknown option 'frobnicate'.\nTry 'wmosaix --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const ProgramRun run = RunWmosaix(c.argument);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (c.err.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

}  // namespace
