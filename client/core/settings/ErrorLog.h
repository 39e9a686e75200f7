// ErrorLog.h: the client's error log, "ConErr.log", one line per error.
#pragma once

#include <QString>
#include <ctime>

namespace zorim {

inline constexpr const char* kErrorLogFile = "ConErr.log";

class ErrorLog {
 public:
  explicit ErrorLog(QString path = kErrorLogFile) : path_(std::move(path)) {}

  // Creates or empties the log. Throws std::runtime_error on failure.
  void Truncate() const;
  // Appends "Произошла ошибка связи " and `when` in the system's long time format, in
  // Windows-1251 with CR LF. The log must exist; throws std::runtime_error otherwise.
  void Append(std::time_t when) const;

  // The line Append writes, without its line end.
  static QByteArray Line(std::time_t when);

 private:
  QString path_;
};

}  // namespace zorim
