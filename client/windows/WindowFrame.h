// WindowFrame.h: gives a window an outer size, frame included, as the window system draws it.
#pragma once

#include <QSize>

class QWidget;

namespace zorim {

// Sizes `window` so that with its frame it is `outer` large, now and whenever the window
// system reports a different frame (it does so only after the window is shown). A
// maximized or full-screen window is left alone.
void KeepOuterSize(QWidget* window, QSize outer);

}  // namespace zorim
