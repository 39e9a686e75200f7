// ZorimApplication.cpp: catching errors where events are delivered.
#include "ZorimApplication.h"

namespace zorim {

bool ZorimApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    if (hook_) hook_->AppException(error);
  } catch (...) {
    if (hook_) hook_->AppException(QStringLiteral("unknown error"));
  }
  return false;
}

bool ZorimApplication::event(QEvent* event) {
  // Quitting closes every window; the program's own end must come before that.
  if (event->type() == QEvent::Quit && beforeQuit_) beforeQuit_();
  return QApplication::event(event);
}

}  // namespace zorim
