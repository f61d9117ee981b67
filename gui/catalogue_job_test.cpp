// Where the dialog's runs write their files, and which job the log's lines
// reach.
#include "gui/catalogue_job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>
#include <string>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"

namespace {

using CatalogueJobTest = TempDirTest;

// Where a run's files are written: in the output folder when it has one (a
// relative one taken from the current directory, as the run takes it), else
// in the folder it works in.
TEST_F(CatalogueJobTest, WrittenFiles) {
  MakeDirs("pics");
  struct {
    const char* name;
    std::string startDirectory;
    std::string outputDirectory;
    std::string file;
    std::string path;
  } cases[] = {
      {"no output folder: the starting folder", root_ + "/pics", "", "log.txt",
       root_ + "/pics/log.txt"},
      {"no output folder, no starting folder: the current directory", "", "", "cat.htm",
       root_ + "/cat.htm"},
      {"relative output folder: from the current directory", root_ + "/pics", "web", "log.txt",
       root_ + "/web/log.txt"},
      {"absolute output folder", root_ + "/pics", "/srv/web", "sub\\cat.htm",
       "/srv/web/sub/cat.htm"},
      {"output folder with backslashes", "", "web\\2026", "log.txt",
       root_ + "/web/2026/log.txt"},
      {"an absolute name stays", root_ + "/pics", "/srv/web", "/tmp/cat.htm", "/tmp/cat.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.startDirectory = c.startDirectory;
    settings.outputDirectory = c.outputDirectory;
    EXPECT_EQ(c.path, RunWrittenFile(settings, c.file));
  }
}

// The log's lines reach the job made last, while it exists; a job that goes
// takes nothing from another, and a line logged after every job has gone
// reaches nobody.
TEST_F(CatalogueJobTest, LinesReachTheLastJob) {
  SetConsoleEcho(false);
  auto first = std::make_unique<CatalogueJob>();
  QSignalSpy toFirst(first.get(), &CatalogueJob::LineLogged);
  LogMessage("one");
  auto second = std::make_unique<CatalogueJob>();
  QSignalSpy toSecond(second.get(), &CatalogueJob::LineLogged);
  LogMessage("two");
  first.reset();
  LogMessage("three");
  QCoreApplication::processEvents();
  ASSERT_EQ(1, toFirst.count());
  EXPECT_TRUE(toFirst[0][0].toString().endsWith(": one\n"));
  ASSERT_EQ(2, toSecond.count());
  EXPECT_TRUE(toSecond[0][0].toString().endsWith(": two\n"));
  EXPECT_TRUE(toSecond[1][0].toString().endsWith(": three\n"));
  second.reset();
  LogMessage("after every job");
  QCoreApplication::processEvents();
  SetConsoleEcho(true);
}

}  // namespace
