#include "gui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "catalogue/run_settings.h"
#include "gui/dialog_units.h"

namespace {
// Size of the client area in dialog units.
constexpr int kWidth = 120;
constexpr int kHeight = 50;
}  // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("aboutDialog");
  setWindowTitle("About");
  DialogUnits units = UnitsOfFont(font());
  setFixedSize(ToPixels(units, 0, 0, kWidth, kHeight).size());

  auto* title = new QLabel(" Vistarelle", this);
  title->setObjectName("aboutTitle");
  title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title->setGeometry(ToPixels(units, 4, 8, kWidth - 8, 10));

  // Beside the designed title: the version and the licence, in the room
  // between the title and the button.
  auto* licence = new QLabel(QString("Version %1 - MIT License")
                                 .arg(QString::fromUtf8(kVersionText.data(),
                                                        static_cast<qsizetype>(kVersionText.size()))),
                             this);
  licence->setObjectName("aboutLicence");
  licence->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  licence->setGeometry(ToPixels(units, 4, 18, kWidth - 8, 9));

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  ok->setGeometry(ToPixels(units, (kWidth - 50) / 2, 28, 50, 14));
  // OK, Escape and the close command all end the box.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
