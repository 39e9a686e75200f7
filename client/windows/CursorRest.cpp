// CursorRest.cpp: see CursorRest.h.
#include "CursorRest.h"

#include <QApplication>
#include <QEvent>
#include <QStyleHints>

namespace zorim {

CursorRest::CursorRest(int restMs, QObject* parent)
    : QObject(parent), flashMs_(QGuiApplication::styleHints()->cursorFlashTime()) {
  rest_.setSingleShot(true);
  rest_.setInterval(restMs);
  connect(&rest_, &QTimer::timeout, this, &CursorRest::Rest);
  qApp->installEventFilter(this);
  rest_.start();
}

CursorRest::~CursorRest() {
  if (!qApp) return;  // the application went first, and its settings with it
  qApp->removeEventFilter(this);
  Wake();
}

bool CursorRest::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::InputMethod:
      Wake();
      rest_.start();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void CursorRest::Rest() {
  if (resting_ || flashMs_ <= 0) return;
  resting_ = true;
  // A flash time of 0 leaves the cursor drawn and still: the field keeps showing where the
  // next key goes.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CursorRest::Wake() {
  if (!resting_) return;
  resting_ = false;
  QGuiApplication::styleHints()->setCursorFlashTime(flashMs_);
}

}  // namespace zorim
