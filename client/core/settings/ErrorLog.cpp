// ErrorLog.cpp: writing "ConErr.log".
#include "ErrorLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Encoding.h"

namespace zorim {

void ErrorLog::Truncate() const {
  QFile file(path_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw std::runtime_error(QStringLiteral("Не удаётся создать файл \"%1\". %2")
                                 .arg(path_, file.errorString())
                                 .toStdString());
  }
}

QByteArray ErrorLog::Line(std::time_t when) {
  char time[64] = {};
  std::tm local{};
  ::localtime_r(&when, &local);
  std::strftime(time, sizeof time, "%X", &local);
  return ToWire(QStringLiteral("Произошла ошибка связи ") + QString::fromLocal8Bit(time));
}

void ErrorLog::Append(std::time_t when) const {
  // Opened without O_CREAT: the log must already exist.
  const QByteArray path = QFile::encodeName(path_);
  const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(path_.toStdString() + ": " + std::strerror(errno));
  }
  const QByteArray line = Line(when) + "\r\n";
  const bool written = ::write(fd, line.constData(), line.size()) == line.size();
  ::close(fd);
  if (!written) throw std::runtime_error(path_.toStdString() + ": write failed");
}

}  // namespace zorim
