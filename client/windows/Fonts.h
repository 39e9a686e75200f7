// Fonts.h: the windows' font, a sans serif at a size given in pixels.
#pragma once

#include <QFont>

namespace zorim {

// "MS Sans Serif" at `pixels`; the application maps the name to the nearest font installed.
inline QFont PixelFont(int pixels) {
  QFont font("MS Sans Serif");
  font.setPixelSize(pixels);
  return font;
}

}  // namespace zorim
