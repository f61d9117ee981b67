// The About box of wmosaix: the product title, the version and licence
// ("Version 1.0 Rev. 1 - MIT License") and an OK button.
#pragma once

#include <QDialog>

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};
