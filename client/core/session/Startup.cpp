// Startup.cpp: settings, rooms, log, hook.
#include "Startup.h"

#include <QtGlobal>

#include "Encoding.h"
#include "Rooms.h"
#include "StatusText.h"

namespace zorim {

StartupSettings RunStartup(RequestChannel& channel, ErrorHook& hook, const QString& settingsPath,
                           const QString& systemDir) {
  StartupSettings settings;
  settings.host = ReadHostSetting(settingsPath, systemDir);
  channel.SetHost(ConnectTarget(settings.host));
  const RoomChoice choice = ReadRooms(settingsPath, systemDir);
  settings.rooms = choice.rooms;
  hook.Log().Truncate();
  hook.Install();
  // After the log is emptied, so that the problem stays in it until the next start-up.
  if (!choice.error.isEmpty()) {
    hook.AppException(choice.error);
    qWarning("zorim: %s", qUtf8Printable(choice.error));
  } else if (!choice.skipped.isEmpty()) {
    QStringList lines;
    for (const QByteArray& line : choice.skipped) lines << '"' + FromWire(line) + '"';
    const QString why = QString("%1: %2 line(s) that cannot name a room skipped: %3")
                            .arg(kRoomsFile)
                            .arg(choice.skipped.size())
                            .arg(lines.join(", "));
    qWarning("zorim: %s", qUtf8Printable(why));
    settings.roomsNote = RoomsSkippedText(choice.skipped.size(), lines.join(", "));
  }
  return settings;
}

}  // namespace zorim
