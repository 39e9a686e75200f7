// TFUved.cpp: red text on black in the top-left corner, above everything, never focused.
#include "TFUved.h"

#include <QMouseEvent>

#include "Fonts.h"

namespace zorim {

TFUved::TFUved(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      LbSoob(new QLabel(this)) {
  setObjectName("FUved");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);

  LbSoob->setObjectName("LbSoob");
  LbSoob->setFont(PixelFont(11));
  QPalette red = LbSoob->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  LbSoob->setPalette(red);
  LbSoob->setWordWrap(false);
  LbSoob->setTextFormat(Qt::PlainText);
  LbSoob->move(0, 0);

  TOff.setInterval(3000);
  TOff.setTimerType(Qt::PreciseTimer);
  TOff.setSingleShot(false);
  connect(&TOff, &QTimer::timeout, this, [this] { TOffTimer(); });
  move(0, 0);
}

void TFUved::ShowNotice(const QString& text) {
  TOff.stop();
  hide();
  LbSoob->setText(text);
  LbSoob->adjustSize();
  setFixedSize(LbSoob->size());
  move(0, 0);
  show();
  TOff.start();
}

void TFUved::TOffTimer() {
  TOff.stop();
  hide();
}

void TFUved::mousePressEvent(QMouseEvent* event) {
  event->accept();
  TOffTimer();
  emit Clicked();
}

}  // namespace zorim
