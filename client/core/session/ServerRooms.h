// ServerRooms.h: the rooms the login window offers: the server's, then those of rooms.txt
// that the server lacks.
#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>

#include "RequestChannel.h"

namespace zorim {

struct OfferedRoom {
  QByteArray name;       // Windows-1251, as the requests carry it
  bool onServer = true;  // false: a room of rooms.txt that the server said it lacks
  bool operator==(const OfferedRoom&) const = default;
};

// With the server's list, its rooms in its order, then those of `file` that it lacks, in
// the file's order and marked; without one (a server that does not say, or cannot be
// asked), the rooms of `file` as they are.
QList<OfferedRoom> MergeRooms(const std::optional<QList<QByteArray>>& server,
                              const QList<QByteArray>& file);

// Asks the channel's server which rooms it has: the history probe, then, where it names
// version 7 or more, the room list line. `done` gets the rooms, or nothing when the server
// does not say (plain or older), cannot be reached, or cuts its reply short; a failure to
// reach it is logged through `failed`.
void AskServerRooms(RequestChannel& channel,
                    std::function<void(std::optional<QList<QByteArray>>)> done,
                    std::function<void(const QString&)> failed = {});

// The reader of the room list line's reply: its header, then as many names.
ReplyReader RoomListReader();

}  // namespace zorim
