// ClientSettings.cpp: reading "configip.txt" and the host rules.
#include "ClientSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <stdexcept>

#include "TextFile.h"

namespace zorim {

QByteArray ReadHostSetting(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error(QStringLiteral("Не удаётся открыть файл \"%1\". %2")
                                 .arg(QFileInfo(path).absoluteFilePath(), file.errorString())
                                 .toStdString());
  }
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw std::runtime_error(QStringLiteral("Не удаётся прочитать файл \"%1\". %2")
                                 .arg(QFileInfo(path).absoluteFilePath(), file.errorString())
                                 .toStdString());
  }
  LineReader reader(std::string_view(data.constData(), data.size()));
  return QByteArray::fromStdString(reader.Next());
}

QString ConnectTarget(const QByteArray& host) {
  if (host.toUpper() == "LOCALHOST") return kDefaultHost;
  if (host.isEmpty()) return QHostInfo::localHostName();
  const QList<QByteArray> parts = host.split('.');
  bool dotted = parts.size() == 4;
  quint32 address = 0;
  for (const QByteArray& part : parts) {
    bool digits = !part.isEmpty() && part.size() <= 3;
    for (char c : part) digits = digits && c >= '0' && c <= '9';
    const int value = digits ? part.toInt() : -1;
    dotted = dotted && value >= 0 && value <= 255;
    address = (address << 8) | static_cast<quint32>(value & 0xFF);
  }
  if (dotted) return QHostAddress(address).toString();
  return QString::fromLatin1(host);
}

}  // namespace zorim
