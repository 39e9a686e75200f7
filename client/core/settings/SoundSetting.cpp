// SoundSetting.cpp: reading and writing "zvuk.txt".
#include "SoundSetting.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

#include "TextFile.h"

namespace zorim {

SoundSetting::SoundSetting(const QString& settingsPath)
    : path_(QFileInfo(settingsPath).dir().filePath(kSoundFile)) {}

bool SoundSetting::Read() const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.read(64);
  if (file.error() != QFileDevice::NoError) return false;
  LineReader reader(std::string_view(data.constData(), data.size()));
  return QByteArray::fromStdString(reader.Next()).trimmed() == "1";
}

void SoundSetting::Write(bool on) const {
  // Written whole or not at all: a half-written file would read as off anyway, but the
  // old setting is the better one to keep.
  QSaveFile file(path_);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(on ? "1\r\n" : "0\r\n");
    if (file.commit()) return;
  }
  throw std::runtime_error(QStringLiteral("Не удаётся записать файл \"%1\". %2")
                               .arg(QFileInfo(path_).absoluteFilePath(), file.errorString())
                               .toStdString());
}

}  // namespace zorim
