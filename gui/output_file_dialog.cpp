/*
 * Checks the typed name when the user confirms, and hands over to Qt's own accept() only if it
 * holds no wildcard and its folder exists; otherwise a warning opens and the dialog stays up.
 */
#include "gui/output_file_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "support/platform.h"

OutputFileDialog::OutputFileDialog(QWidget* parent) : QFileDialog(parent, "Save as..", ".") {
  setObjectName("outputFileDialog");
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::DontConfirmOverwrite);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  setNameFilters({"All files(*.*)", "HTML files(*.htm)", "HTML files(*.html)"});
  selectNameFilter("All files(*.*)");
  selectFile("*.htm");
}

void OutputFileDialog::Refuse(const QString& message) {
  // open() returns at once, so the box must outlive this call: it lives on the heap and deletes
  // itself when closed.
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
  box->setObjectName("refusalMessage");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void OutputFileDialog::accept() {
  QStringList chosen = selectedFiles();
  if (chosen.size() == 1) {
    QFileInfo file(chosen.first());
    // The preset "*.htm" is a pattern, not a name.
    if (file.fileName().contains('*') || file.fileName().contains('?')) {
      Refuse("Please type a name for the catalogue file.");
      return;
    }
    // The path must exist: the folder the file would go into.
    if (!IsDirectory(CurrentDirectoryBase(), QFile::encodeName(file.path()).toStdString())) {
      Refuse(QString("The folder %1 does not exist.").arg(QDir::toNativeSeparators(file.path())));
      return;
    }
  }
  QFileDialog::accept();
}
