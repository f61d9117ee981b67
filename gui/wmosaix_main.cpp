// wmosaix: the catalogue maker with a dialog in place of the command line.
//
// Starts with the defaults of the run settings, overwritten by the settings
// saved at the last orderly end (thumb.sav), shows the main dialog until it
// ends, and saves the settings again (saying so in a message box when they
// cannot be saved).
//
// The command line knows only --help (-h) and --version (-v), answered on
// standard output with status 0 before any window or display is needed.
// Qt's own options (-style, -platform, ...) are taken by QApplication; any
// other option is named on standard error with status 2.  Other arguments
// are passed over.

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QStringList>

#include <cstdio>
#include <string>

#include "catalogue/run_settings.h"
#include "gui/main_dialog.h"
#include "gui/saved_settings.h"
#include "support/licence_notice.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

QStringList ArgumentsOf(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

void PrintOn(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedMemoryForReuse();
  QCoreApplication::setApplicationName("wmosaix");
  QCoreApplication::setApplicationVersion(
      QString::fromUtf8(kVersionText.data(), static_cast<qsizetype>(kVersionText.size())));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Vistarelle: makes a thumbnail of every picture in a tree of photographs\n"
      "(JPEG .jpg .jpeg .jpe, PNG, WebP, HEIC/HEIF and AVIF) and an HTML catalogue\n"
      "of them, in a dialog: the same catalogue maker as mosaix, styles 0 to 5\n"
      "included.  Its settings are kept in ~/.config/wmosaix/thumb.sav.");
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption versionOption = parser.addVersionOption();
  // Read once before the application exists, so that --help and --version
  // work without a display.  Qt's own options are not known to the parser
  // yet, so an error here is not yet an error.
  parser.parse(ArgumentsOf(argc, argv));
  if (parser.isSet(helpOption) || parser.isSet("help-all")) {
    // Without an application the parser cannot know the program's name.
    PrintOn(stdout, parser.helpText().replace("<executable_name>", "wmosaix"));
    return 0;
  }
  if (parser.isSet(versionOption)) {
    PrintOn(stdout, QCoreApplication::applicationName() + " " +
                        QCoreApplication::applicationVersion() + "\n" + kLicenceNotice);
    return 0;
  }

  QApplication application(argc, argv);  // takes Qt's own options out of argv
  if (!parser.parse(QApplication::arguments())) {
    PrintOn(stderr, "wmosaix: " + parser.errorText() +
                        "\nTry 'wmosaix --help' for more information.\n");
    return 2;
  }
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
  // Written whole or not at all: when it cannot be, the user is told, and
  // the earlier file stays.
  std::string reason;
  if (SaveSettings(*settings, &reason) != 0)
    ShowSettingsNotSaved(nullptr, SavedSettingsPath(), reason);
  return 0;
}
