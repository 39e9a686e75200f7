// ErrorHook.cpp: logging or showing errors.
#include "ErrorHook.h"

#include <QElapsedTimer>
#include <ctime>

namespace zorim {

ErrorHook::ErrorHook(ErrorDisplay& display, ErrorLog log)
    : display_(display), log_(std::move(log)) {
  clock_ = [] {
    static QElapsedTimer started = [] {
      QElapsedTimer timer;
      timer.start();
      return timer;
    }();
    return started.elapsed();
  };
}

void ErrorHook::Install() {
  installed_ = true;
  failing_ = false;  // the log has just been emptied: its first failure belongs in it
}

void ErrorHook::AppException(const QString& message) {
  if (!installed_) {
    ++errors_;
    return Show(message);
  }
  NetworkFailure(message);
}

void ErrorHook::NetworkFailure(const QString&) {
  ++errors_;
  const qint64 now = clock_();
  if (failing_ && now - lastLogged_ < kLogQuietMs) return;
  failing_ = true;
  lastLogged_ = now;
  Write();
}

void ErrorHook::Lost() {
  ++errors_;
  if (installed_) Write();
}

void ErrorHook::Write() {
  try {
    log_.Append(std::time(nullptr));
  } catch (const std::exception&) {
    // The log itself is gone or unwritable: there is nowhere left to report to.
  }
}

void ErrorHook::Show(const QString& message) {
  // The box runs events while it is open, and they may fail again: those are added to the
  // box on show rather than opening one box inside the other.
  if (showing_) {
    ++missed_;
    display_.Update(shown_ +
                    QStringLiteral("\n\nЕщё ошибок, пока открыто это окно: %1").arg(missed_));
    return;
  }
  showing_ = true;
  shown_ = message;
  missed_ = 0;
  display_.Show(message);
  showing_ = false;
}

void ErrorHook::Guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    AppException(error);
  }
}

}  // namespace zorim
