// RoomDirectory.cpp: rooms found by their files.
#include "RoomDirectory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Fields.h"

namespace zorim {

namespace fs = std::filesystem;

bool RoomExists(const std::string& chatDir, std::string_view room) {
  if (!IsValidRoomName(room)) return false;
  std::error_code error;
  // The suffix is added to the whole name, so a dot in it stays: "a.b" gives "a.b.nms".
  const fs::path base = fs::path(chatDir) / std::string(room);
  return fs::is_regular_file(fs::path(base.string() + ".nms"), error) &&
         fs::is_regular_file(fs::path(base.string() + ".nmss"), error);
}

std::vector<std::string> ListRooms(const std::string& chatDir, std::error_code* failed) {
  std::vector<std::string> rooms;
  std::error_code error;
  for (fs::directory_iterator it(chatDir, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    // The length test keeps the subtraction from wrapping and drops a bare ".nms"; "x.nmss" fails
    // too, as its last four characters are "nmss".
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".nms") != 0) continue;
    std::string room = file.substr(0, file.size() - 4);
    if (RoomExists(chatDir, room)) rooms.push_back(std::move(room));
  }
  // A failed step ends the loop midway, so the names gathered so far are dropped rather than
  // passed off as the full list.
  if (error) rooms.clear();
  // Written on success too, which clears an older error of the caller's.
  if (failed) *failed = error;
  std::sort(rooms.begin(), rooms.end());
  return rooms;
}

}  // namespace zorim
