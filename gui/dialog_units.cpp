/*
 * Turns a font's measurements into pixels per dialog unit, and scales rectangles by them.
 */
#include "gui/dialog_units.h"

#include <QFont>
#include <QFontMetricsF>

#include <cmath>

DialogUnits UnitsOfFont(const QFont& font) {
  DialogUnits units;
  QFontMetricsF metrics(font);
  double average =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
  // A font measuring zero keeps the default 1.5, so controls never shrink to nothing.
  if (average > 0) units.x = average / 4.0;
  if (metrics.height() > 0) units.y = metrics.height() / 8.0;
  return units;
}

QRect ToPixels(const DialogUnits& units, int x, int y, int width, int height) {
  auto round = [](double v) { return static_cast<int>(std::lround(v)); };
  // Position and size round separately: at 1.5, x 1 and width 1 each give 2, ending at 4, not 3.
  return QRect(round(x * units.x), round(y * units.y), round(width * units.x),
               round(height * units.y));
}
