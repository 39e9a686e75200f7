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

}  // namespace zorim
