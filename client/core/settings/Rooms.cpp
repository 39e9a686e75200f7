// Rooms.cpp: reading "rooms.txt".
#include "Rooms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "Encoding.h"
#include "Fields.h"
#include "TextFile.h"

namespace zorim {

bool IsRoomName(const QByteArray& line) {
  return IsValidRoomName(std::string_view(line.constData(), std::size_t(line.size())));
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// People write the file with whatever editor is at hand: a file that begins with the UTF-8
// mark, or that holds bytes beyond ASCII that all read as UTF-8, is taken for UTF-8 and
// turned into Windows-1251; anything else is Windows-1251 already. (A Windows-1251 text of
// Cyrillic letters is almost never valid UTF-8.)
QByteArray AsWindows1251(const QByteArray& data) {
  const bool marked = data.startsWith(QByteArray(kUtf8Mark.data(), kUtf8Mark.size()));
  const QByteArray text = marked ? data.mid(kUtf8Mark.size()) : data;
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!marked && ascii) return text;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8.decode(text);
  if (utf8.hasError()) return text;
  QByteArray lines;
  // Line by line, since ToWire turns a line break into a blank.
  for (const QString& line : decoded.split('\n')) {
    if (!lines.isEmpty()) lines += '\n';
    lines += ToWire(QString(line).remove('\r'));
  }
  return lines;
}

}  // namespace

RoomChoice ParseRooms(const QByteArray& data) {
  RoomChoice choice;
  const QByteArray text = AsWindows1251(data);
  LineReader reader(std::string_view(text.constData(), text.size()));
  while (!reader.AtEnd()) {
    const QByteArray line = QByteArray::fromStdString(reader.Next()).trimmed();
    if (line.isEmpty()) continue;  // a blank line names nothing and is no mistake
    if (!IsRoomName(line)) {
      choice.skipped.append(line);
    } else if (!choice.rooms.contains(line)) {
      choice.rooms.append(line);
    }
  }
  return choice;
}

RoomChoice ReadRooms(const QString& settingsPath, const QString& systemDir) {
  const std::optional<QString> found =
      SettingsFileToRead(QFileInfo(settingsPath).dir().filePath(kRoomsFile), systemDir);
  if (!found) return {};
  const QString& path = *found;
  QFile file(path);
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
