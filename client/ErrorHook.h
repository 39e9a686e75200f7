// ErrorHook.h: where every error that reaches the event loop goes.
#pragma once

#include <QString>
#include <exception>
#include <functional>

#include "ErrorLog.h"

namespace zorim {

// Shows an error to the user: the standard error message box, or a stand-in in tests.
class ErrorDisplay {
 public:
  virtual ~ErrorDisplay() = default;
  virtual void Show(const QString& text) = 0;
};

// The standard error message box, titled with the program's name.
class MessageBoxDisplay : public ErrorDisplay {
 public:
  void Show(const QString& text) override;
};

// Before Install, and after a start whose settings could not be read, errors are shown;
// once installed, each error becomes a line of the error log and nothing is shown.
class ErrorHook {
 public:
  ErrorHook(ErrorDisplay& display, ErrorLog log = ErrorLog())
      : display_(display), log_(std::move(log)) {}

  void Install() { installed_ = true; }
  bool Installed() const { return installed_; }
  const ErrorLog& Log() const { return log_; }

  // The error hook proper: one log line (or a message box before Install).
  void AppException(const QString& message);
  void AppException(const std::exception& error) {
    AppException(QString::fromLocal8Bit(error.what()));
  }

  // Runs `body`; an exception it throws goes to AppException instead of the event loop.
  void Guarded(const std::function<void()>& body);

 private:
  ErrorDisplay& display_;
  ErrorLog log_;
  bool installed_ = false;
};

}  // namespace zorim
