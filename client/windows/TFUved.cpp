// TFUved.cpp: red text on black in the bottom-right corner, above everything, never focused.
#include "TFUved.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>

#include "Fonts.h"
#include "PopupPlace.h"

namespace zorim {
namespace {

// Where the popup goes for `size`: on the screen of this program's active window, clear of
// its title bar; with no window of ours active, on the screen the user's pointer is on.
QPoint PlaceFor(const QWidget* popup, const QSize& size) {
  const QWidget* active = QApplication::activeWindow();
  if (active == popup) active = nullptr;
  QScreen* screen = active ? active->screen() : QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {0, 0};
  QRect titleBar;
  if (active) {
    const bool hasTitle = !(active->windowFlags() & Qt::FramelessWindowHint);
    titleBar = TitleBar(active->frameGeometry(), active->geometry(),
                        active->style()->pixelMetric(QStyle::PM_TitleBarHeight), hasTitle);
  }
  return PopupPosition(screen->availableGeometry(), size, titleBar);
}

}  // namespace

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
}

void TFUved::ShowNotice(const QString& text) {
  TOff.stop();
  hide();
  LbSoob->setText(text);
  LbSoob->adjustSize();
  setFixedSize(LbSoob->size());
  move(PlaceFor(this, size()));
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
