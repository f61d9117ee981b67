// Dialog units: the dialogs are laid out in units of the font, so that they
// keep their proportions whatever font the desktop gives them.  A horizontal
// unit is a quarter of the font's average character width (that of the 52
// letters A-Z and a-z), a vertical unit an eighth of its height.
#pragma once

#include <QRect>

class QFont;

struct DialogUnits {
  double x = 1.5;  // pixels per horizontal unit
  double y = 1.5;  // pixels per vertical unit
};

DialogUnits UnitsOfFont(const QFont& font);

// A rectangle given in dialog units, in pixels (rounded to the nearest).
QRect ToPixels(const DialogUnits& units, int x, int y, int width, int height);
