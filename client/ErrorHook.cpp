// ErrorHook.cpp: logging or showing errors.
#include "ErrorHook.h"

#include <QMessageBox>
#include <ctime>

namespace zorim {

void MessageBoxDisplay::Show(const QString& text) {
  QMessageBox::critical(nullptr, QStringLiteral("ZORIM"), text);
}

void ErrorHook::AppException(const QString& message) {
  if (!installed_) {
    display_.Show(message);
    return;
  }
  try {
    log_.Append(std::time(nullptr));
  } catch (const std::exception&) {
    // The log itself is gone or unwritable: there is nowhere left to report to.
  }
}

void ErrorHook::Guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    AppException(error);
  }
}

}  // namespace zorim
