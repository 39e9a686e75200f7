// RoomListLines.h: the line that asks a server which rooms it has, beside the history lines
// (version 7).
//
//   room list       "?zorim-rooms+.+"
//   its reply       "\x1A" "zr " COUNT, then COUNT lines, one room name each (Windows-1251),
//                   in byte order: the rooms whose member count and list files are both
//                   there, the same the web page offers
//
// Like the probe, the line is a poll of the dialog file "." to a server without history or
// with an older one, which refuses it before touching a file and closes with no reply. A
// client sends it only to a server whose probe named version 7 or more; any other reply
// (none, or one without byte 26 in front) is no room list, and the client offers its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorim {

// The first history version whose servers answer the room list line.
inline constexpr int kHistoryVersionRooms = 7;
inline constexpr std::string_view kRoomListLine = "?zorim-rooms+.+";

bool IsRoomListLine(std::string_view line);

std::string RoomListHeaderLine(std::size_t count);
// The COUNT of a reply's first line, or nothing for any other line.
std::optional<std::size_t> ParseRoomListHeader(std::string_view line);

// The whole reply for `rooms`, each line with CR LF.
std::string RoomListReply(const std::vector<std::string>& rooms);
// The rooms of a whole reply (its header and as many names as it announces, each line with
// CR LF); nothing for anything else: a list cut short, a name that cannot name a room.
std::optional<std::vector<std::string>> ReadRoomListReply(std::string_view bytes);

}  // namespace zorim
