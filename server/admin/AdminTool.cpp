// AdminTool.cpp: init, passwd, rooms and leave for the operator.
#include "AdminTool.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

#include "Fields.h"
#include "LeaveRequest.h"
#include "OperatorKey.h"
#include "SessionTable.h"
#include "ModeratorPassword.h"
#include "OperatorFiles.h"
#include "PasswordPrompt.h"
#include "ProgramOptions.h"
#include "RequestLines.h"
#include "RoomDirectory.h"
#include "RoomStore.h"
#include "TerminalText.h"

namespace zorim {
namespace {

namespace fs = std::filesystem;

// Init takes its default room from kDefaultRoom, while this text spells the name out, so a change
// to one has to be repeated in the other.
constexpr const char* kUsage =
    "usage: zorimadm init [ROOM...]   create ./dialogi/, the join log and each room\n"
    "                                 (default room: AllInZorim); existing files are kept\n"
    "       zorimadm passwd           set the moderator password (asked twice on a\n"
    "                                 terminal, else the first line of standard input)\n"
    "       zorimadm passwd --clear   remove the moderator password\n"
    "       zorimadm rooms            list the rooms, their counts and members\n"
    "       zorimadm leave ROOM NAME  take NAME off ROOM's list through the server\n"
    "                                 running on this machine\n"
    "       zorimadm --help | --version\n"
    "Run it in the server's working folder. Run as root in a folder owned by another\n"
    "user, it gives the files it makes to that user.\n";

// A name typed by the operator, as the files and the wire hold it.
std::optional<std::string> NameFromTerminal(const std::string& typed, const char* what,
                                            const AdminSettings& settings, std::ostream& err) {
  // The name is converted first, so the checks below and the callers work on the bytes that go
  // into files and requests, while the messages repeat what was typed. Each failure prints its own
  // message and gives nullopt, which both callers turn into exit status 2.
  std::optional<std::string> name = FromTerminal(typed, settings.terminalCharset);
  if (!name) {
    err << "zorimadm: the " << what << " '" << typed << "' cannot be written in Windows-1251\n";
  } else if (name->empty() || name->find('+') != std::string::npos ||
             name->find_first_of("\r\n") != std::string::npos) {
    err << "zorimadm: not a " << what << ": '" << typed
        << "' (it must be non-empty and hold no '+')\n";
    // Without the reset the refused name would still be returned at the end and taken as good.
    name.reset();
  } else if (std::string_view(what) == "room name" &&
             (!IsValidRoomName(*name) || !IsValidFileName(*name + ".nms"))) {
    // This branch depends on `what` being exactly "room name"; a user name passes with only the
    // checks above. The file name is tested with ".nms" added because that is the name that will
    // be opened.
    err << "zorimadm: not a room name: '" << typed
        << "' (it must not begin with '?' or '-', hold no '/', '\\' or byte 26, and be"
           " neither '.' nor '..')\n";
    name.reset();
  }
  return name;
}

int Init(std::vector<std::string> typed, const AdminSettings& settings, std::ostream& out,
         std::ostream& err) {
  if (typed.empty()) typed.emplace_back(kDefaultRoom);
  std::vector<std::string> rooms;
  for (const std::string& room : typed) {
    std::optional<std::string> name = NameFromTerminal(room, "room name", settings, err);
    if (!name) return 2;
    rooms.push_back(*name);
  }
  const fs::path work = settings.workDir;
  const FileOwner owner = FileOwner::For(work);
  const fs::path chatDir = work / "dialogi";
  const auto report = [&](Made made, const fs::path& path) {
    const char* what = made == Made::Created ? "created "
                       : made == Made::Kept  ? "kept    "
                                             : "handed  ";
    out << what << ToTerminal(path.string(), settings.terminalCharset);
    if (made == Made::Handed) out << " (now the folder owner's, for the server)";
    out << "\n";
  };
  report(MakeFolder(chatDir, owner), chatDir);
  const fs::path joinLog = chatDir / std::string(kJoinLogName);
  report(MakeFileIfMissing(joinLog, "", owner), joinLog);
  for (const std::string& room : rooms) {
    for (const auto& [suffix, bytes] : {std::pair{".nms", "0"}, std::pair{".nmss", ""}}) {
      const fs::path file = chatDir / (room + suffix);
      report(MakeFileIfMissing(file, bytes, owner), file);
    }
  }
  // Every room of the folder, not only those just made: the lines replace the whole file.
  std::error_code error;
  const std::vector<std::string> all = ListRooms(chatDir.string() + "/", &error);
  if (error) {
    err << "zorimadm: cannot list the rooms of " << chatDir.string() << ": " << error.message()
        << "\n";
    return 1;
  }
  out << "\nThe desktops offer the server's rooms by themselves; older ones offer the lines of\n"
         "rooms.txt, a Windows-1251 text file beside their configip.txt or in /etc/zorim/.\n"
         "Its lines, for all the rooms here:\n";
  for (const std::string& room : all) out << ToTerminal(room, settings.terminalCharset) << "\n";
  return 0;
}

// Both ways of changing the password touch only the hash file; nothing is sent to the server.
int Passwd(const std::vector<std::string>& args, std::istream& in, const AdminSettings& settings,
           std::ostream& out, std::ostream& err) {
  const fs::path file = fs::path(settings.workDir) / std::string(kModeratorHashFile);
  if (args.size() == 1 && args[0] == "--clear") {
    std::error_code error;
    // With an error_code, remove gives false without an error when the file is missing, so
    // clearing a password that was never set still ends with status 0. Only a real failure, such
    // as missing permission on the folder, gives 1.
    const bool removed = fs::remove(file, error);
    if (error) {
      err << "zorimadm: cannot remove " << file.string() << ": " << error.message() << "\n";
      return 1;
    }
    out << (removed ? "moderator password removed\n" : "no moderator password was set\n");
    return 0;
  }
  if (!args.empty()) {
    err << "zorimadm: passwd takes no argument but --clear (see zorimadm --help)\n";
    return 2;
  }
  const std::optional<std::string> password = ReadNewPassword(in, err, settings.terminalInput);
  if (!password) return 1;
  // VerifyJoin in the server turns down an empty password field before any hash is checked, so an
  // empty password could never be used.
  if (password->empty()) {
    err << "zorimadm: the moderator password must not be empty\n";
    return 1;
  }
  if (password->find('+') != std::string::npos) {
    err << "zorimadm: the moderator password cannot hold '+' (it ends a request field)\n";
    return 1;
  }
  // Only the hash is stored, readable by its owner alone. That makes the owner matter: when root
  // runs this in the folder of the server's user, a file left to root with mode 0600 could not be
  // read by the server.
  ReplaceFile(file, ModeratorPassword::Hash(*password) + "\n", 0600,
              FileOwner::For(settings.workDir));
  out << "moderator password set in " << file.string()
      << " (a running server reads it at its next start)\n";
  return 0;
}

// Reads the files directly, so it works whether or not a server is running. A folder that cannot
// be listed gives 1, while trouble with single rooms gives 3 after all rooms have been shown.
int Rooms(const AdminSettings& settings, std::ostream& out, std::ostream& err) {
  const fs::path chatDir = fs::path(settings.workDir) / "dialogi";
  std::error_code error;
  const std::vector<std::string> rooms = ListRooms(chatDir.string() + "/", &error);
  if (error) {
    err << "zorimadm: cannot read " << chatDir.string() << ": " << error.message() << "\n";
    return 1;
  }
  RoomStore store(chatDir.string() + "/");
  const auto shown = [&](const std::string& name) {
    return ToTerminal(name, settings.terminalCharset);
  };
  bool allAgree = true;
  for (const std::string& room : rooms) {
    out << shown(room) << ": ";
    // The try sits inside the loop so that one unreadable room is reported on its own line and the
    // rest are still listed.
    try {
      const int count = store.ReadCount(room + ".nms");
      std::vector<std::string> members;
      // The members are gathered before anything more is printed, so a list that fails half-way
      // gives just "unreadable" after the room's name, not a partial list. It also gives the
      // number to compare with the count.
      store.ListMembers(room + ".nms", [&](const std::string& m) { members.push_back(m); });
      // A count of 3 with two listed members prints "count 3, 2 listed (MISMATCH)" and makes the
      // exit status 3.
      const bool agree = count == static_cast<int>(members.size());
      allAgree = allAgree && agree;
      out << "count " << count << ", " << members.size() << " listed"
          << (agree ? "" : " (MISMATCH)") << "\n";
      for (const std::string& member : members) out << "  " << shown(member) << "\n";
    } catch (const std::exception& e) {
      // A room that cannot be read counts as a disagreement, so a script that looks only at the
      // status notices it.
      allAgree = false;
      out << "unreadable: " << e.what() << "\n";
    }
  }
  if (rooms.empty()) out << "no rooms in " << chatDir.string() << "\n";
  return allAgree ? 0 : 3;
}

// Whether `name` is on the room's list as the file stands now. A store of its own each
// time: the server changes the file behind this process's back.
bool IsListed(const fs::path& chatDir, const std::string& room, const std::string& name) {
  RoomStore store(chatDir.string() + "/");
  return store.IsMember(room + ".nms", name);
}

// The list is never edited here: the running server does the removal, and this process only reads
// the file before and after. Success therefore means that the name was seen on the list first and
// was gone afterwards.
int Leave(const std::vector<std::string>& args, const AdminSettings& settings, std::ostream& out,
          std::ostream& err) {
  if (args.size() != 2) {
    err << "zorimadm: leave needs a room and a user name (see zorimadm --help)\n";
    return 2;
  }
  const std::optional<std::string> room = NameFromTerminal(args[0], "room name", settings, err);
  // The user name is looked at only when the room name passed, so a bad command line gets one
  // message, not two.
  const std::optional<std::string> name =
      room ? NameFromTerminal(args[1], "user name", settings, err) : std::nullopt;
  if (!room || !name) return 2;
  // The tool runs in the server's folder, so it can see for itself whether there is
  // anything to free, and whether it was freed.
  const fs::path chatDir = fs::path(settings.workDir) / "dialogi";
  if (!RoomExists(chatDir.string() + "/", *room)) {
    err << "zorimadm: no room " << args[0] << " in " << (chatDir / "").string() << "\n";
    return 1;
  }
  // A leave has no reply, so without this check a mistyped name would look the same as a
  // successful leave.
  if (!IsListed(chatDir, *room, *name)) {
    err << "zorimadm: " << args[1] << " is not in " << args[0] << "\n";
    return 1;
  }
  // The running server's key makes the leave the operator's, which frees a name a session
  // has claimed too; without it only an unclaimed name can be freed.
  const fs::path sessions = chatDir / kSessionsFolder;
  // A missing key is no error here: the leave is then sent as an ordinary one, and whether it was
  // enough shows in the second look at the list.
  const std::optional<std::string> key = ReadOperatorKey(sessions.string());
  SendLeave(settings.serverHost, settings.serverPort, *room, *name, key);
  // SendLeave returns once the connection has been closed, which does not say that the leave was
  // accepted. Reading the list again settles it, and the message then names the likelier cause,
  // depending on whether a key was found.
  if (IsListed(chatDir, *room, *name)) {
    err << "zorimadm: " << args[1] << " is still in " << args[0] << ": the server on "
        << settings.serverHost << ":" << settings.serverPort << " did not take the leave ("
        << (key ? "is it the server of this folder?"
                : "the name may be claimed by its owner's session, and the operator's key in " +
                      (sessions / "operator").string() +
                      " cannot be read: run zorimadm as the server's user")
        << ")\n";
    return 1;
  }
  out << args[1] << " has left " << args[0] << "; `zorimadm rooms` shows the list\n";
  return 0;
}

}  // namespace

// Hands each command the arguments after its name and returns that command's status. The commands
// let exceptions from files and sockets pass; they are caught here, printed on one line and turned
// into status 1.
int RunAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, const AdminSettings& settings) {
  if (args.empty()) {
    err << "zorimadm: a command is needed (see zorimadm --help)\n";
    return 2;
  }
  // The empty check above must come first, since begin() + 1 is not valid on an empty vector.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& command = args[0];
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      out << kUsage;
      return 0;
    }
    if (command == "--version") {
      PrintVersion("zorimadm", out);
      return 0;
    }
    if (command == "init") return Init(rest, settings, out, err);
    if (command == "passwd") return Passwd(rest, in, settings, out, err);
    // Rooms takes no argument list, so extra words are refused here by the second test; the other
    // commands check their own arguments.
    if (command == "rooms" && rest.empty()) return Rooms(settings, out, err);
    if (command == "rooms") {
      err << "zorimadm: rooms takes no argument (see zorimadm --help)\n";
      return 2;
    }
    if (command == "leave") return Leave(rest, settings, out, err);
  } catch (const std::exception& e) {
    err << "zorimadm: " << e.what() << "\n";
    return 1;
  }
  // Reached only when no command matched, as each branch above returns.
  err << "zorimadm: unknown command '" << command << "' (see zorimadm --help)\n";
  return 2;
}

}  // namespace zorim
