// Rooms.cpp: reading "rooms.txt".
#include "Rooms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Fields.h"
#include "TextFile.h"

namespace zorim {

bool IsRoomName(const QByteArray& line) {
  return IsValidRoomName(std::string_view(line.constData(), std::size_t(line.size())));
}

RoomChoice ParseRooms(const QByteArray& data) {
  RoomChoice choice;
  LineReader reader(std::string_view(data.constData(), data.size()));
  while (!reader.AtEnd()) {
    const QByteArray line = QByteArray::fromStdString(reader.Next());
    (IsRoomName(line) ? choice.rooms : choice.skipped).append(line);
  }
  return choice;
}

RoomChoice ReadRooms(const QString& settingsPath) {
  const QString path = QFileInfo(settingsPath).dir().filePath(kRoomsFile);
  QFile file(path);
  if (!file.exists()) return {};
  RoomChoice choice;
  if (!file.open(QIODevice::ReadOnly)) {
    choice.error = QString("Cannot open file \"%1\". %2")
                       .arg(QFileInfo(path).absoluteFilePath(), file.errorString());
    return choice;
  }
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    choice.error = QString("Cannot read file \"%1\". %2")
                       .arg(QFileInfo(path).absoluteFilePath(), file.errorString());
    return choice;
  }
  return ParseRooms(data);
}

}  // namespace zorim
