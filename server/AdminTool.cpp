// AdminTool.cpp: init, passwd and rooms for the operator.
#include "AdminTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Fields.h"
#include "ModeratorPassword.h"
#include "RequestLines.h"
#include "RoomStore.h"

namespace zorim {
namespace {

namespace fs = std::filesystem;

// Runs one operator command on the files of a working folder and turns the outcome into an exit
// status. RunAdmin picks the command by the first argument and hands on the rest; an exception
// that escapes a command is printed and becomes status 1. Init creates files through
// CreateIfMissing, Passwd stores a hash made by ModeratorPassword, and Rooms reads through
// RoomStore. Status 2 marks refused arguments, and 3 a room whose count and member list disagree
// or cannot be read.
constexpr const char* kUsage =
    "usage: zorimadm init [ROOM...]   create ./dialogi/, the join log and each room\n"
    "                                 (default room: AllInZorim); existing files are kept\n"
    "       zorimadm passwd           set the moderator password, read from standard input\n"
    "       zorimadm passwd --clear   remove the moderator password\n"
    "       zorimadm rooms            list the rooms, their counts and members\n"
    "       zorimadm --help\n";

// Creates `path` holding `bytes` unless it exists. Gives false (with a message) on failure.
bool CreateIfMissing(const fs::path& path, const std::string& bytes, std::ostream& out,
                     std::ostream& err) {
  // O_EXCL makes the existence test and the creation one step, so a file that appears in between
  // is kept, not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      out << "kept    " << path.string() << "\n";
      return true;
    }
    err << "zorimadm: cannot create " << path.string() << ": " << std::strerror(errno) << "\n";
    return false;
  }
  const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  // The close comes first in the condition, so the descriptor is released even when the write fell
  // short.
  if (::close(fd) != 0 || !written) {
    err << "zorimadm: cannot write " << path.string() << "\n";
    return false;
  }
  out << "created " << path.string() << "\n";
  return true;
}

// Checks all the names before it touches the disk, so one bad name among good ones creates
// nothing. `rooms` is taken by value because the default room may be added to it.
int Init(std::vector<std::string> rooms, const fs::path& work, std::ostream& out,
         std::ostream& err) {
  if (rooms.empty()) rooms.emplace_back(kDefaultRoom);
  for (const std::string& room : rooms) {
    // The name is tested with its extension, as it will stand on disk. An empty room would pass on
    // as plain ".nms", hence the separate test for it.
    if (!IsValidFileName(room + ".nms") || room.find('+') != std::string::npos || room.empty()) {
      err << "zorimadm: not a room name: '" << room
          << "' (it must be non-empty and hold no '/', '\\' or '+')\n";
      return 2;
    }
  }
  const fs::path chatDir = work / "dialogi";
  std::error_code error;
  // A folder that is already there sets no error, so init can be repeated to add rooms.
  fs::create_directory(chatDir, error);
  if (error) {
    err << "zorimadm: cannot create " << chatDir.string() << ": " << error.message() << "\n";
    return 1;
  }
  bool ok = CreateIfMissing(chatDir / std::string(kJoinLogName), "", out, err);
  // A new room starts with the count 0 and an empty member list, which Rooms reports as agreeing.
  for (const std::string& room : rooms) {
    // The call stands to the left of `&& ok`: after one failure the remaining files are still
    // tried, and the failure is still remembered.
    ok = CreateIfMissing(chatDir / (room + ".nms"), "0", out, err) && ok;
    ok = CreateIfMissing(chatDir / (room + ".nmss"), "", out, err) && ok;
  }
  return ok ? 0 : 1;
}

// Reads one line without echo when standard input is a terminal.
std::string ReadPassword(std::istream& in, std::ostream& err) {
  // Only the real std::cin can be the terminal; with another stream the prompt and the echo
  // settings are left alone.
  const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    err << "Moderator password: " << std::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    // Starts from the saved settings, so that echo is the only one to change and `saved` can
    // restore it afterwards.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(in, password);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter that ended the password was not echoed, so the line is ended here.
    err << "\n";
  }
  // getline strips only the LF: piped input "secret\r\n" arrives as "secret\r", and the CR would
  // otherwise become part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

int Passwd(const std::vector<std::string>& args, std::istream& in, const fs::path& work,
           std::ostream& out, std::ostream& err) {
  const fs::path file = work / std::string(kModeratorHashFile);
  if (args.size() == 1 && args[0] == "--clear") {
    std::error_code error;
    // A missing file is no error here: remove gives false, and the command still ends with status
    // 0.
    const bool removed = fs::remove(file, error);
    if (error) {
      err << "zorimadm: cannot remove " << file.string() << ": " << error.message() << "\n";
      return 1;
    }
    out << (removed ? "moderator password removed\n" : "no moderator password was set\n");
    return 0;
  }
  if (!args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string password = ReadPassword(in, err);
  // End of input without a line also arrives here as an empty password, so it cannot replace the
  // stored hash.
  if (password.empty()) {
    err << "zorimadm: the moderator password must not be empty\n";
    return 1;
  }
  if (password.find('+') != std::string::npos) {
    err << "zorimadm: the moderator password cannot hold '+' (it ends a request field)\n";
    return 1;
  }
  const std::string line = ModeratorPassword::Hash(password) + "\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open counts only when the file is created; fchmod also narrows a file that
  // already existed, and does so before the hash is written.
  if (fd < 0 || ::fchmod(fd, 0600) != 0 ||
      ::write(fd, line.data(), line.size()) != ssize_t(line.size()) || ::close(fd) != 0) {
    err << "zorimadm: cannot write " << file.string() << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  out << "moderator password set in " << file.string()
      << " (a running server reads it at its next start)\n";
  return 0;
}

// Lists each room with its stored count beside the members actually listed.
int Rooms(const fs::path& work, std::ostream& out, std::ostream& err) {
  const fs::path chatDir = work / "dialogi";
  std::error_code error;
  std::vector<std::string> rooms;
  for (const auto& entry : fs::directory_iterator(chatDir, error)) {
    const std::string name = entry.path().filename().string();
    // "AllInZorim.nms" gives the room "AllInZorim". The member list "AllInZorim.nmss" does not end
    // in ".nms" and is passed over, as is a file named just ".nms".
    if (entry.is_regular_file() && name.size() > 4 && name.ends_with(".nms")) {
      rooms.push_back(name.substr(0, name.size() - 4));
    }
  }
  // `error` tells only whether the folder could be opened. A failure while stepping through it
  // throws instead and ends in RunAdmin's catch.
  if (error) {
    err << "zorimadm: cannot read " << chatDir.string() << ": " << error.message() << "\n";
    return 1;
  }
  // Directory order is unspecified; sorting keeps the listing stable between runs.
  std::sort(rooms.begin(), rooms.end());
  // The store joins folder and file name as they are, so the slash must be added here.
  RoomStore store(chatDir.string() + "/");
  bool allAgree = true;
  for (const std::string& room : rooms) {
    out << room << ": ";
    // Caught room by room, so an unreadable one does not hide those after it. Both files are read
    // before either result is printed.
    try {
      const int count = store.ReadCount(room + ".nms");
      std::vector<std::string> members;
      // ListMembers adds the final "s" itself, so it gets the same name as ReadCount.
      store.ListMembers(room + ".nms", [&](const std::string& m) { members.push_back(m); });
      const bool agree = count == static_cast<int>(members.size());
      allAgree = allAgree && agree;
      out << "count " << count << ", " << members.size() << " listed"
          << (agree ? "" : " (MISMATCH)") << "\n";
      for (const std::string& member : members) out << "  " << member << "\n";
    } catch (const std::exception& e) {
      allAgree = false;
      out << "unreadable: " << e.what() << "\n";
    }
  }
  if (rooms.empty()) out << "no rooms in " << chatDir.string() << "\n";
  return allAgree ? 0 : 3;
}

}  // namespace

int RunAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, const std::string& workDir) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  // Stepping past the first argument relies on the empty case having returned above.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& command = args[0];
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      out << kUsage;
      return 0;
    }
    if (command == "init") return Init(rest, workDir, out, err);
    if (command == "passwd") return Passwd(rest, in, workDir, out, err);
    if (command == "rooms" && rest.empty()) return Rooms(workDir, out, err);
  } catch (const std::exception& e) {
    err << "zorimadm: " << e.what() << "\n";
    return 1;
  }
  err << "zorimadm: unknown command '" << command << "'\n" << kUsage;
  return 2;
}

}  // namespace zorim
