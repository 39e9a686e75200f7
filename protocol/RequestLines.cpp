// RequestLines.cpp: composes the client's request lines.
#include "RequestLines.h"

#include "RequestKind.h"

namespace zorim {

Room RoomFiles(std::string_view roomName) {
  Room room{std::string(roomName) + ".nms", std::string(roomName) + ".dlg"};
  // An empty room name leaves just the extension, and that is how it is recognised; both files are
  // then replaced together.
  if (room.dialogFile == ".dlg") {
    room = Room{std::string(kDefaultRoom) + ".nms", std::string(kDefaultRoom) + ".dlg"};
  }
  return room;
}

std::string JoinLine(const Room& room, std::string_view userName, std::string_view password) {
  std::string line = "+" + room.membersFile + "+" + room.dialogFile + "+";
  // For room "den", user "ann" and password "pw" the line is "+den.nms+den.dlg+ann+pw+".
  line.append(userName).append("+").append(password).append("+");
  return line;
}

std::string PollLine(const Room& room) {
  return "?" + room.membersFile + "+" + room.dialogFile + "+";
}

std::string PostLine(const Room& room, std::string_view userName, std::string_view text) {
  std::string line = room.membersFile + "+" + room.dialogFile + "+";
  // Trailing blanks in the text are kept here; TrimTrailingBlanks is a separate step.
  line.append(userName).append(":>> ").append(text);
  return line;
}

std::string BlankPostLine(const Room& room, std::string_view userName) {
  std::string line = room.membersFile + "+" + room.dialogFile + "+";
  // PostLine with a text of two blanks ends in "ann:>>   "; trimmed, that is "ann:>>", the same as
  // this.
  line.append(userName).append(":>>");
  return line;
}

std::vector<std::string> LeaveLines(const Room& room, std::string_view userName) {
  std::string line = "-" + room.membersFile + "+" + room.dialogFile + "+";
  line.append(userName).append("+");
  // The order matters: the leave goes first, the hangup last. Neither carries a line end yet.
  return {line, std::string(kHangupLine)};
}

// Works on its own copy and stops at the first other character, so a tab at the end stays.
std::string TrimTrailingBlanks(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace zorim
