// PopupPlace.cpp: the popup's corner and the ways out of the active window's title bar.
#include "PopupPlace.h"

#include <algorithm>

namespace zorim {

QRect TitleBar(const QRect& frame, const QRect& contents, int guessedHeight, bool hasTitle) {
  if (!hasTitle) return {};
  const int above = contents.top() - frame.top();
  if (above > 0) return QRect(frame.left(), frame.top(), frame.width(), above);
  return QRect(contents.left(), contents.top() - guessedHeight, contents.width(), guessedHeight);
}

QPoint PopupPosition(const QRect& available, const QSize& size, const QRect& titleBar) {
  // Edges past the end, so that the arithmetic needs no "+ 1" of QRect::right().
  const int areaRight = available.x() + available.width();
  const int areaBottom = available.y() + available.height();
  const QPoint corner(std::max(available.x(), areaRight - size.width()),
                      std::max(available.y(), areaBottom - size.height()));
  const auto clear = [&](const QPoint& at) { return !QRect(at, size).intersects(titleBar); };
  if (clear(corner)) return corner;

  // A bar that reaches into the corner is low on the screen: above it there is room, unless
  // the screen is hardly taller than the bar and the popup.
  const QPoint above(corner.x(), titleBar.y() - size.height());
  if (above.y() >= available.y()) return above;
  const QPoint left(titleBar.x() - size.width(), corner.y());
  if (left.x() >= available.x()) return left;
  return corner;
}

}  // namespace zorim
