// main() of the dialog tests: one QApplication for every test.  Listing the
// tests (which CTest does at build time) needs no application.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/run_log.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // CTest sets this; it is also the default when the tests are run by hand.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName("wmosaix");
  SetProgramTag("MOSAIXW");
  SetConsoleEcho(false);
  return RUN_ALL_TESTS();
}
