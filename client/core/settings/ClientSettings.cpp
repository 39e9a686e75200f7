// ClientSettings.cpp: reading "configip.txt" and the host rules.
#include "ClientSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <stdexcept>

#include "TextFile.h"

namespace zorim {

std::optional<QString> SettingsFileToRead(const QString& localPath, const QString& systemDir) {
  if (QFileInfo::exists(localPath)) return localPath;
  const QString system = QDir(systemDir).filePath(QFileInfo(localPath).fileName());
  if (QFileInfo::exists(system)) return system;
  return std::nullopt;
}

QByteArray ReadHostSetting(const QString& localPath, const QString& systemDir) {
  const std::optional<QString> path = SettingsFileToRead(localPath, systemDir);
  if (!path) {
    throw std::runtime_error(
        QStringLiteral("Нет файла настроек %1 ни в папке «%2», ни в папке «%3». Создайте его в одной из "
                       "этих папок и запишите в первую строку имя или IP-адрес сервера ZORIM, "
                       "например: 192.168.1.10")
            .arg(QFileInfo(localPath).fileName(), QFileInfo(localPath).absolutePath(), systemDir)
            .toStdString());
  }
  QFile file(*path);
  const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  if (!file.isOpen() || file.error() != QFileDevice::NoError) {
    throw std::runtime_error(
        QStringLiteral("Не удаётся прочитать файл настроек «%1»: проверьте, что это файл и что у "
                       "вас есть право его читать.")
            .arg(QFileInfo(*path).absoluteFilePath())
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
