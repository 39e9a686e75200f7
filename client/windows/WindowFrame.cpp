// WindowFrame.cpp: the frame is only known once the window manager has put one around the
// window, so the size is set again when it arrives.
#include "WindowFrame.h"

#include <QEvent>
#include <QMargins>
#include <QWidget>
#include <QWindow>

namespace zorim {
namespace {

class OuterSize : public QObject {
 public:
  OuterSize(QWidget* window, QSize outer) : QObject(window), window_(window), outer_(outer) {
    window->installEventFilter(this);
    Apply();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::WindowStateChange:
        Apply();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Apply() {
    if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QWindow* handle = window_->windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    if (applied_ && frame == frame_) return;
    applied_ = true;
    frame_ = frame;
    window_->resize(outer_.width() - frame.left() - frame.right(),
                    outer_.height() - frame.top() - frame.bottom());
  }

  QWidget* window_;
  QSize outer_;
  QMargins frame_;
  bool applied_ = false;
};

}  // namespace

void KeepOuterSize(QWidget* window, QSize outer) { new OuterSize(window, outer); }

}  // namespace zorim
