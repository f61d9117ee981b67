// wmosaix: the catalogue maker with a dialog in place of the command line.
//
// Starts with the defaults of the run settings, overwritten by the settings
// saved at the last orderly end (thumb.sav), shows the main dialog until it
// ends, and saves the settings again.  The command line is not read.

#include <QApplication>
#include <QIcon>

#include <cstdio>

#include "catalogue/run_settings.h"
#include "gui/main_dialog.h"
#include "gui/saved_settings.h"
#include "support/platform.h"
#include "support/run_log.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("wmosaix");
  QApplication::setDesktopFileName("wmosaix");
  QApplication::setWindowIcon(QIcon::fromTheme("wmosaix"));
  SetProgramTag("MOSAIXW");
  // Log lines go to the status line and log.txt; there is no console.
  SetConsoleEcho(false);
  // An interrupted run removes the files it had begun to write.
  InstallInterruptCleanup();

  std::unique_ptr<RunSettings> settings = InitSettings();
  if (!settings) {
    std::fputs("Calloc error\n", stdout);
    return 1;
  }
  LoadSavedSettings(settings.get());
  settings->styleCount = kStyleCount;
  {
    MainDialog dialog(settings.get());
    dialog.exec();
  }
  SaveSettings(*settings);
  return 0;
}
