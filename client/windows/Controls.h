// Controls.h: places a named control on its parent at a fixed position and size.
#pragma once

#include <QRect>
#include <QWidget>
#include <utility>

namespace zorim {

// Makes a `Control` from `args` and `parent`, names it and places it at `geometry`
// (relative to the parent).
template <typename Control, typename... Args>
Control* Place(QWidget* parent, const char* name, QRect geometry, Args&&... args) {
  auto* control = new Control(std::forward<Args>(args)..., parent);
  control->setObjectName(name);
  control->setGeometry(geometry);
  return control;
}

}  // namespace zorim
