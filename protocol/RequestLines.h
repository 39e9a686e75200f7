// RequestLines.h: the lines the client composes for each request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorim {

inline constexpr std::string_view kDefaultRoom = "AllInZorim";

struct Room {
  std::string membersFile;  // room name + ".nms"
  std::string dialogFile;   // room name + ".dlg"
};

// The files of a room; an empty room name means the default room.
Room RoomFiles(std::string_view roomName);

std::string JoinLine(const Room& room, std::string_view userName, std::string_view password);
std::string PollLine(const Room& room);
// The post line before trailing blanks are removed: members "+" dialog "+" name ":>> " text.
std::string PostLine(const Room& room, std::string_view userName, std::string_view text);
// The post line a blank message leaves after its trailing blanks are gone.
std::string BlankPostLine(const Room& room, std::string_view userName);
// The leave line followed by the hangup line.
std::vector<std::string> LeaveLines(const Room& room, std::string_view userName);

// Removes blanks (code 32) from the end, one at a time.
std::string TrimTrailingBlanks(std::string line);

}  // namespace zorim
