// Rooms.h: the rooms offered at login, read from "rooms.txt" beside the settings file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "ClientSettings.h"

namespace zorim {

inline constexpr const char* kRoomsFile = "rooms.txt";

struct RoomChoice {
  QList<QByteArray> rooms;    // in file order, Windows-1251 bytes
  QList<QByteArray> skipped;  // lines that cannot name a room
  QString error;              // the file exists but could not be read
};

// Whether `line` can name a room: not empty, not "." or "..", without "/", "\", "+", a
// zero byte, byte 26, CR or LF, and not beginning with "?" or "-" (IsValidRoomName).
bool IsRoomName(const QByteArray& line);

// One room a line, read as the settings file is read (LF or CR LF ends a line, a lone CR
// is dropped, byte 26 ends the data); blanks around a name are trimmed, a room named twice
// is offered once, blank lines are passed over, and other lines that cannot name a room
// are skipped (and said). A file in UTF-8 (with or
// without its mark) is read as UTF-8, any other as Windows-1251.
RoomChoice ParseRooms(const QByteArray& data);

// The rooms file beside `settingsPath`, or else the one in `systemDir`. A file that is in
// neither place offers no rooms and is no error.
RoomChoice ReadRooms(const QString& settingsPath, const QString& systemDir = kSystemSettingsDir);

}  // namespace zorim
