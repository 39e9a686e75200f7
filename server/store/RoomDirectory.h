// RoomDirectory.h: which rooms the chat directory holds; what the web side offers and what
// zorimadm lists.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorim {

// A room is there when both its members file ROOM.nms and its list file ROOM.nmss are.
bool RoomExists(const std::string& chatDir, std::string_view room);
// The rooms of `chatDir` (Windows-1251 names a request can carry), sorted; none when the
// directory cannot be read, and then why in `error`, when given.
std::vector<std::string> ListRooms(const std::string& chatDir, std::error_code* error = nullptr);

}  // namespace zorim
