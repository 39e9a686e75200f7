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
  // Shows `text` and returns once the user has closed it; events go on meanwhile.
  virtual void Show(const QString& text) = 0;
  // Replaces the text of the error on show.
  virtual void Update(const QString& text) = 0;
};

// While failures keep coming, the log takes at most one line in this span after the first.
inline constexpr qint64 kLogQuietMs = 60 * 1000;

// Before Install, and after a start whose settings could not be read, errors are shown,
// one at a time: what fails while an error is on show is counted into its text. Once
// installed, each error becomes a line of the error log and nothing is shown; a failure
// that follows a success is always logged, but while failures keep coming only one line
// per kLogQuietMs is.
class ErrorHook {
 public:
  ErrorHook(ErrorDisplay& display, ErrorLog log = ErrorLog());

  void Install();
  bool Installed() const { return installed_; }
  const ErrorLog& Log() const { return log_; }

  // The error hook proper: one log line (or a message box before Install).
  void AppException(const QString& message);
  void AppException(const std::exception& error) {
    AppException(QString::fromLocal8Bit(error.what()));
  }
  // A request to the server failed (a poll, a send, a leave, a login): logged as an error
  // is once installed, and never shown in a box, installed or not. The window's outage
  // line tells the user; a box after every failed poll would come back after every OK.
  void NetworkFailure(const QString& message);
  // A request went through: the next failure is logged whatever came before.
  void Succeeded() { failing_ = false; }
  // Something was lost for good: logged even while failures keep coming.
  void Lost();

  // Runs `body`; an exception it throws goes to AppException instead of the event loop.
  void Guarded(const std::function<void()>& body);

  // Every error handed to the hook, also those neither shown nor logged.
  int Errors() const { return errors_; }
  // For tests: a clock in milliseconds in place of the steady clock.
  void SetClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

 private:
  void Show(const QString& message);
  void Write();

  ErrorDisplay& display_;
  ErrorLog log_;
  std::function<qint64()> clock_;
  bool installed_ = false;
  bool failing_ = false;
  qint64 lastLogged_ = 0;
  int errors_ = 0;
  bool showing_ = false;
  QString shown_;
  int missed_ = 0;
};

}  // namespace zorim
