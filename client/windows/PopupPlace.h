// PopupPlace.h: where the popup stands, clear of the active window's title bar.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zorim {

// The strip above a window's contents where its title bar is, from its frame (`frame`, as
// the window system draws it) and its contents (`contents`), both in screen coordinates.
// Where the window system has not told the frame (no strip between the two), a bar of
// `guessedHeight` is taken to lie right above the contents; a window without a title bar
// gives an empty rectangle.
QRect TitleBar(const QRect& frame, const QRect& contents, int guessedHeight, bool hasTitle);

// The top-left corner for a popup of `size` on a screen whose free area (less panels and
// docks) is `available`. Its place is the bottom-right corner of that area: windows keep
// their title bars at the top, so it is clear of them, also of the windows of other
// programs, which this one cannot see. Should `titleBar` (the active window's, empty when
// unknown) reach down into that corner, the popup stands right above the bar, or where the
// screen is too short for that, left of the bar; with no room there either, in the corner
// still. A popup larger than the area starts at the area's left or top edge.
QPoint PopupPosition(const QRect& available, const QSize& size, const QRect& titleBar);

}  // namespace zorim
