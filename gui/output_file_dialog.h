// The "Browse" dialog: the name of the catalogue to write.
//
// Qt's own save-file dialog (not the desktop's, so that it looks and behaves
// the same everywhere), titled "Save as..", starting in the current directory
// (the main dialog moves it to the starting folder before it opens it)
// with the name "*.htm" and the filters "All files(*.*)" (selected),
// "HTML files(*.htm)" and "HTML files(*.html)".  An existing file is taken
// without asking (it is only a name until a run writes it), and there is no
// default extension.  A name whose folder does not exist, and a name with
// the wildcards * or ?, are refused with a message and the dialog stays open.
#pragma once

#include <QFileDialog>

class OutputFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  explicit OutputFileDialog(QWidget* parent = nullptr);

  void accept() override;

 private:
  // Shows why the typed name is not taken; the dialog stays open.
  void Refuse(const QString& message);
};
