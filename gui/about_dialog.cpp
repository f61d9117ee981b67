#include "gui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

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

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  ok->setGeometry(ToPixels(units, (kWidth - 50) / 2, 28, 50, 14));
  // OK, Escape and the close command all end the box.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
