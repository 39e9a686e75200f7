// ServerRooms.cpp: asking the server for its rooms, and merging them with rooms.txt.
#include "ServerRooms.h"

#include <stdexcept>
#include <string>

#include "HistoryCursor.h"
#include "HistoryLines.h"
#include "RoomListLines.h"

namespace zorim {

QList<OfferedRoom> MergeRooms(const std::optional<QList<QByteArray>>& server,
                              const QList<QByteArray>& file) {
  QList<OfferedRoom> offered;
  if (!server) {
    for (const QByteArray& room : file) offered.append({room, true});
    return offered;
  }
  for (const QByteArray& room : *server) offered.append({room, true});
  for (const QByteArray& room : file) {
    if (!server->contains(room)) offered.append({room, false});
  }
  return offered;
}

ReplyReader RoomListReader() {
  return [](const QList<QByteArray>& lines) {
    if (lines.isEmpty()) return false;
    const std::optional<std::size_t> count = ParseRoomListHeader(View(lines[0]));
    if (!count) throw std::runtime_error("not a room list");
    return static_cast<std::size_t>(lines.size()) >= *count + 1;
  };
}

void AskServerRooms(RequestChannel& channel,
                    std::function<void(std::optional<QList<QByteArray>>)> done,
                    std::function<void(const QString&)> failed) {
  AskHistoryProbe(
      channel, [&channel, done, failed](const RequestOutcome& probed, const ProbeAnswer& answer) {
        // Closed with no reply is how a plain server answers the probe: no failure.
        if (!probed.ok && !answer.plain && failed) failed(probed.error);
        if (!answer.version || *answer.version < kHistoryVersionRooms) return done(std::nullopt);
        const QByteArray ask(kRoomListLine.data(), kRoomListLine.size());
        channel.RunRequest({ask}, RoomListReader(), [done, failed](const RequestOutcome& asked) {
          if (!asked.ok) {
            if (failed) failed(asked.error);
            return done(std::nullopt);
          }
          std::string bytes;
          for (const QByteArray& line : asked.reply) bytes.append(View(line)).append("\r\n");
          const std::optional<std::vector<std::string>> rooms = ReadRoomListReply(bytes);
          if (!rooms) {
            if (failed) failed(QStringLiteral("room list: a name that cannot name a room"));
            return done(std::nullopt);
          }
          QList<QByteArray> names;
          for (const std::string& room : *rooms) names.append(QByteArray::fromStdString(room));
          done(names);
        });
      });
}

}  // namespace zorim
