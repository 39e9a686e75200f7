// RoomListLines.cpp: the room list line and its reply.
#include "RoomListLines.h"

#include "Fields.h"
#include "HistoryLines.h"

namespace zorim {

namespace {

constexpr std::string_view kHeaderStart = "\x1Azr ";

}  // namespace

bool IsRoomListLine(std::string_view line) { return line == kRoomListLine; }

std::string RoomListHeaderLine(std::size_t count) {
  return std::string(kHeaderStart) + std::to_string(count);
}

std::optional<std::size_t> ParseRoomListHeader(std::string_view line) {
  if (!line.starts_with(kHeaderStart)) return std::nullopt;
  const std::optional<std::uint64_t> count = ParseDecimal(line.substr(kHeaderStart.size()));
  if (!count) return std::nullopt;
  return static_cast<std::size_t>(*count);
}

std::string RoomListReply(const std::vector<std::string>& rooms) {
  std::string reply = RoomListHeaderLine(rooms.size());
  reply.append("\r\n");
  for (const std::string& room : rooms) reply.append(room).append("\r\n");
  return reply;
}

std::optional<std::vector<std::string>> ReadRoomListReply(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::optional<std::size_t> count = ParseRoomListHeader(bytes.substr(0, end));
  if (!count) return std::nullopt;
  bytes.remove_prefix(end + 2);
  std::vector<std::string> rooms;
  while (!bytes.empty()) {
    const std::size_t next = bytes.find("\r\n");
    if (next == std::string_view::npos) return std::nullopt;
    const std::string_view room = bytes.substr(0, next);
    if (!IsValidRoomName(room)) return std::nullopt;
    rooms.emplace_back(room);
    bytes.remove_prefix(next + 2);
  }
  if (rooms.size() != *count) return std::nullopt;
  return rooms;
}

}  // namespace zorim
