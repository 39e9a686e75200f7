// AdminToolTest.cpp: the operator's commands on a temporary working folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AdminTool.h"
#include "ModeratorPassword.h"
#include "LoopbackClient.h"
#include "RequestLines.h"
#include "ServerHost.h"
#include "SessionLines.h"
#include "TempChatDir.h"
#include "Version.h"

namespace zorim {
namespace {

// Each test calls RunAdmin in-process through Run, with string streams in place of the standard
// ones and a temporary folder as the root. Run overwrites `out` and `err`, so checks on them must
// come before the next Run, while changes to `settings` last for the rest of the test. File
// contents are then read straight from the folder. The leave tests also need something listening:
// OneShotListener records the bytes sent, and a real Server shows their effect on the room files.
class AdminToolTest : public ::testing::Test {
 protected:
  TempChatDir dir;
  std::string out, err;
  AdminSettings settings{dir.Root()};

  int Run(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream o, e;
    const int status = RunAdmin(args, in, o, e, settings);
    out = o.str();
    err = e.str();
    return status;
  }
};

TEST_F(AdminToolTest, InitCreatesRoomsAndKeepsExistingFiles) {
  // The folder itself goes too, so init has to create it as well as the files in it.
  std::filesystem::remove_all(dir.Path());
  EXPECT_EQ(Run({"init"}), 0) << err;
  EXPECT_EQ(dir.Read("AllInZorim.nms"), "0");
  EXPECT_EQ(dir.Read("AllInZorim.nmss"), "");
  EXPECT_EQ(dir.Read("ERRORS.txt"), "");

  // A count and a list unlike a new room's, so that a second init overwriting them would show.
  dir.Write("AllInZorim.nms", "1");
  dir.Write("AllInZorim.nmss", "ann\r\n");
  EXPECT_EQ(Run({"init", "AllInZorim", "second"}), 0) << err;
  EXPECT_EQ(dir.Read("AllInZorim.nms"), "1");
  EXPECT_EQ(dir.Read("second.nms"), "0");

  EXPECT_EQ(Run({"rooms"}), 0);
  EXPECT_NE(out.find("AllInZorim: count 1, 1 listed\n  ann\n"), std::string::npos) << out;
  EXPECT_NE(out.find("second: count 0, 0 listed\n"), std::string::npos) << out;

  // The list of this room is still empty, so a count of 2 disagrees with it and rooms must also
  // return a failing status.
  dir.Write("second.nms", "2");
  EXPECT_NE(Run({"rooms"}), 0);
  EXPECT_NE(out.find("second: count 2, 0 listed (MISMATCH)"), std::string::npos) << out;
}

TEST_F(AdminToolTest, RejectsBadRoomNamesAndCommands) {
  // Among these are path parts, line breaks, the '+' that separates fields in a request line, and
  // the marks '-', '+' and '?' at the front.
  for (const char* room : {"../x", "a/b", "a\\b", "a+b", "", "..", "a\nb", "a\rb", "?Kitchen",
                           "-Kitchen", "+Kitchen", "a\x1A"}) {
    EXPECT_EQ(Run({"init", room}), 2) << room;
    EXPECT_NE(err.find("not a room name"), std::string::npos) << room;
  }
  // An accepted init creates ERRORS.txt, so its absence shows that the refusals came before any
  // file was made.
  EXPECT_FALSE(dir.Exists("ERRORS.txt"));
}

TEST_F(AdminToolTest, CommandLineErrorsTakeOneLineOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {},        {"frobnicate"},          {"--verbose"},           {"rooms", "x"}, {"passwd", "x"},
      {"leave"}, {"leave", "AllInZorim"}, {"leave", "a", "b", "c"}};
  for (const auto& args : cases) {
    // The number counts the command word too: {"rooms", "x"} is labelled "rooms +2".
    const std::string label =
        args.empty() ? "(none)" : args[0] + " +" + std::to_string(args.size());
    EXPECT_EQ(Run(args), 2) << label;
    EXPECT_EQ(out, "") << label;
    // The first line feed has to be the last byte, so a second line of output would fail here.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << label << ": " << err;
  }
}

TEST_F(AdminToolTest, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--help", "-h", "help"}) {
    EXPECT_EQ(Run({flag}), 0) << flag;
    EXPECT_TRUE(out.starts_with("usage: zorimadm init")) << flag << out;
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out, std::string("zorimadm ") + kVersion + "\n");
  EXPECT_FALSE(dir.Exists("ERRORS.txt"));
}

// The lines of every room there, those made before too: pasted as told, they are the whole
// rooms.txt.
TEST_F(AdminToolTest, InitPrintsTheLinesOfAllRoomsForRoomsTxt) {
  EXPECT_EQ(Run({"init", "Office", "Kitchen"}), 0) << err;
  EXPECT_TRUE(
      out.ends_with("rooms.txt, a Windows-1251 text file beside their configip.txt or in "
                    "/etc/zorim/.\nIts lines, for all the rooms here:\nKitchen\nOffice\n"))
      << out;
  EXPECT_EQ(Run({"init"}), 0) << err;
  EXPECT_TRUE(out.ends_with(":\nAllInZorim\nKitchen\nOffice\n")) << out;
  dir.Write("half.nms", "0");  // a count without its list is no room
  EXPECT_EQ(Run({"init", "Kitchen"}), 0) << err;
  EXPECT_TRUE(out.ends_with(":\nAllInZorim\nKitchen\nOffice\n")) << out;
}

TEST_F(AdminToolTest, NamesAreWindows1251OnDiskAndTerminalTextOnScreen) {
  const std::string kitchenUtf8 = "\xD0\x9A\xD1\x83\xD1\x85\xD0\xBD\xD1\x8F";  // Кухня
  // The same five letters: two bytes each in UTF-8 above, one byte each here.
  const std::string kitchen1251 = "\xCA\xF3\xF5\xED\xFF";
  EXPECT_EQ(Run({"init", kitchenUtf8}), 0) << err;
  EXPECT_EQ(dir.Read(kitchen1251 + ".nms"), "0");
  EXPECT_TRUE(out.ends_with(":\n" + kitchenUtf8 + "\n")) << out;

  dir.Write(kitchen1251 + ".nms", "1");
  dir.Write(kitchen1251 + ".nmss", "\xC0\xED\xED\xE0\r\n");  // Анна
  EXPECT_EQ(Run({"rooms"}), 0) << err;
  EXPECT_NE(out.find(kitchenUtf8 + ": count 1, 1 listed\n  \xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0\n"),
            std::string::npos)
      << out;

  // The files stay as they are; only the output changes, to one KOI8-R byte per letter.
  settings.terminalCharset = "KOI8-R";
  EXPECT_EQ(Run({"rooms"}), 0) << err;
  EXPECT_NE(out.find("\xEB\xD5\xC8\xCE\xD1: count 1"), std::string::npos) << out;

  settings.terminalCharset = "UTF-8";
  // Two different failures with one message: the first is valid UTF-8 for a character that
  // Windows-1251 lacks, the second is not valid UTF-8 at all.
  for (const std::string& typed : {std::string("\xE6\x97\xA5"), std::string("\xFF\xFE")}) {
    EXPECT_EQ(Run({"init", typed}), 2) << typed;
    EXPECT_NE(err.find("cannot be written in Windows-1251"), std::string::npos) << err;
  }
}

TEST_F(AdminToolTest, PasswdWritesOnlyTheHash) {
  settings.terminalInput = false;
  const std::string file = dir.Root() + "/moderator.hash";
  // An empty line is an empty password, which is refused before a hash file appears.
  EXPECT_EQ(Run({"passwd"}, "\n"), 1);
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(Run({"passwd"}, "abc12345\n"), 0) << err;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string hash;
  std::getline(in, hash);
  EXPECT_EQ(hash.find("abc12345"), std::string::npos);
  EXPECT_TRUE(ModeratorPassword::Load(file).Verify("abc12345"));

  EXPECT_EQ(Run({"passwd", "--clear"}), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(AdminToolTest, PasswdAsksTwiceAtATerminal) {
  const std::string file = dir.Root() + "/moderator.hash";
  settings.terminalInput = true;
  EXPECT_EQ(Run({"passwd"}, "first1\nsecond2\n"), 1);
  EXPECT_NE(err.find("the two passwords differ"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(file));
  // One line for two prompts: the second read meets the end of input and gives an empty string,
  // which differs from "same1234".
  EXPECT_EQ(Run({"passwd"}, "same1234\n"), 1);
  EXPECT_FALSE(std::filesystem::exists(file));

  // Only the first line ends in CR LF. The two match because the CR is dropped from each line
  // before they are compared.
  EXPECT_EQ(Run({"passwd"}, "same1234\r\nsame1234\n"), 0) << err;
  EXPECT_TRUE(ModeratorPassword::Load(file).Verify("same1234"));

  // A pipe gives the password once; a second line is not a confirmation.
  settings.terminalInput = false;
  EXPECT_EQ(Run({"passwd"}, "piped123\nother\n"), 0) << err;
  EXPECT_TRUE(ModeratorPassword::Load(file).Verify("piped123"));
}

TEST_F(AdminToolTest, PasswdReplacesTheHashWhole) {
  const std::string file = dir.Root() + "/moderator.hash";
  ASSERT_EQ(Run({"passwd"}, "old12345\n"), 0) << err;
  ::chmod(file.c_str(), 0644);
  ASSERT_EQ(Run({"passwd"}, "new12345\n"), 0) << err;
  EXPECT_TRUE(ModeratorPassword::Load(file).Verify("new12345"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The old file was widened to 0644 above, so 0600 here shows that the new one does not take over
  // its mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Sorted first because directory order is unspecified. The exact list also proves that no
  // temporary file stays behind in the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"dialogi", "moderator.hash"}));

  // A folder that cannot take the new file keeps the old one.
  if (::geteuid() != 0) {
    ::chmod(dir.Root().c_str(), 0555);
    // Mode 0555 takes away the right to create files in the folder. Root is not held back by these
    // bits, hence the check on the user id around this part.
    EXPECT_EQ(Run({"passwd"}, "third123\n"), 1);
    EXPECT_NE(err.find("moderator.hash"), std::string::npos) << err;
    ::chmod(dir.Root().c_str(), 0755);
    EXPECT_TRUE(ModeratorPassword::Load(file).Verify("new12345"));
  }
}

// Run as root in a folder owned by another user, every file goes to that user.
TEST_F(AdminToolTest, RootGivesNewFilesToTheFolderOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  // chown works on plain numbers, so no account with these ids has to exist.
  const uid_t uid = 4242;
  const gid_t gid = 4343;
  // Makes init create the chat folder as root, so the folder's own ownership is tested along with
  // its files.
  std::filesystem::remove_all(dir.Path());
  ASSERT_EQ(::chown(dir.Root().c_str(), uid, gid), 0);
  ASSERT_EQ(Run({"init", "Kitchen"}), 0) << err;
  ASSERT_EQ(Run({"passwd"}, "m0der8tr\n"), 0) << err;
  // Files root made before, by hand or by an older zorimadm, are handed over by init;
  // a symbolic link is left alone.
  dir.Write("Office.nms", "0");
  // Written by the test as root, so both Office files start with the wrong owner and init must
  // change an existing file, not just a new one.
  dir.Write("Office.nmss", "");
  const std::string outside = dir.Root() + "/outside";
  std::ofstream(outside) << "0";
  // Following this link while handing files over would give away a file outside the chat folder;
  // the check on `outside` below would then see uid 4242 instead of 0.
  std::filesystem::create_symlink(outside, dir.Path() + "Cellar.nms");
  ASSERT_EQ(Run({"init", "Office", "Cellar"}), 0) << err;
  EXPECT_NE(out.find("handed  " + dir.Path() + "Office.nms"), std::string::npos) << out;
  struct stat target {};
  ASSERT_EQ(::stat(outside.c_str(), &target), 0);
  EXPECT_EQ(target.st_uid, 0u);
  for (const char* name :
       {"dialogi", "dialogi/ERRORS.txt", "dialogi/Kitchen.nms", "dialogi/Kitchen.nmss",
        "moderator.hash", "dialogi/Office.nms", "dialogi/Office.nmss", "dialogi/Cellar.nmss"}) {
    struct stat info {};
    // lstat looks at the entry itself, so a link in place of a file could not pass on its target's
    // owner. Cellar.nms is left out of the list because it is the link.
    ASSERT_EQ(::lstat((dir.Root() + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, uid) << name;
    EXPECT_EQ(info.st_gid, gid) << name;
  }
}

// A listener on a free port that takes one connection and keeps what it was sent.
class OneShotListener {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. Listening
  // starts before the thread does, so a client may connect as soon as the constructor returns.
  OneShotListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      // Bounds each receive to ten seconds, so a client that connects and never finishes its line
      // cannot hang the test.
      timeval limit{10, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[512];
      // Like the server: one line, handled, then the connection is closed.
      for (ssize_t n; received_.find('\n') == std::string::npos &&
                      (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) {
        received_.append(buffer, n);
      }
      ::close(peer);
    });
  }
  // The shutdown wakes a thread still waiting in accept, which then returns on the error; without
  // it the join would block when nobody ever connected. The descriptor is closed only after the
  // thread has stopped using it.
  ~OneShotListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t Port() const { return port_; }
  // Joining first means the thread has finished writing `received_` before it is read. It waits
  // for a connection to come and end, so call it only after a client has run.
  std::string Received() {
    thread_.join();
    // An empty thread takes the place of the joined one, because the destructor joins again and
    // joining a finished handle twice throws.
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string received_;
  std::thread thread_;
};

TEST_F(AdminToolTest, LeaveSendsTheClientsLeaveLines) {
  dir.MakeRoom("Kitchen");
  dir.Write("Kitchen.nms", "1");
  dir.Write("Kitchen.nmss", "\xC0\xED\xED\xE0\r\n");
  OneShotListener server;  // takes the lines and changes nothing
  settings.serverPort = server.Port();
  // The name is typed in UTF-8 and must arrive as Windows-1251. The status is 1 because this
  // listener leaves the list alone, so the name is still in it afterwards.
  EXPECT_EQ(Run({"leave", "Kitchen", "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0"}), 1);
  const std::string received = server.Received();
  EXPECT_TRUE(received.starts_with("-Kitchen.nms+Kitchen.dlg+\xC0\xED\xED\xE0+\r\n")) << received;
  EXPECT_NE(err.find("is still in Kitchen"), std::string::npos) << err;

  // These fail on the name's form alone, with the usage status 2; the listener has already served
  // its one connection.
  for (const char* name : {"a+b", ""}) {
    EXPECT_EQ(Run({"leave", "Kitchen", name}), 2) << name;
    EXPECT_NE(err.find("not a user name"), std::string::npos) << err;
  }
  EXPECT_EQ(Run({"leave", "../x", "ann"}), 2);
}

// Against the real server of the folder: nothing is sent for a room or a name that is not
// there, and success is said only when the name is gone from the list.
TEST_F(AdminToolTest, LeaveSaysWhatHappened) {
  dir.MakeRoom("Kitchen");
  dir.Write("Kitchen.nms", "2");
  dir.Write("Kitchen.nmss", "ann\r\nbob\r\n");
  Server server(dir.Path());
  // Port 0 lets the system choose, so the real number has to be taken from the host after Start.
  ServerHost host(server, "127.0.0.1", 0, 1);
  host.Start();
  settings.serverPort = host.Port();

  EXPECT_EQ(Run({"leave", "Kichten", "ann"}), 1);
  EXPECT_EQ(err, "zorimadm: no room Kichten in " + dir.Root() + "/dialogi/\n");
  EXPECT_EQ(Run({"leave", "Kitchen", "eve"}), 1);
  EXPECT_EQ(err, "zorimadm: eve is not in Kitchen\n");
  EXPECT_EQ(server.state.LastLeft, "");  // nothing was sent

  EXPECT_EQ(Run({"leave", "Kitchen", "ann"}), 0) << err;
  EXPECT_EQ(out, "ann has left Kitchen; `zorimadm rooms` shows the list\n");
  EXPECT_EQ(dir.Read("Kitchen.nmss"), "bob\r\n");
  // Both files must follow the leave: the list loses ann and the count drops from 2 to 1.
  EXPECT_EQ(dir.Read("Kitchen.nms"), "1");

  // A name its owner's session has claimed is freed too: the operator's key makes the
  // leave the operator's. Without the key the server refuses it, and the tool says why.
  const std::string claimed =
      Exchange(host.Port(), ClaimLine(JoinLine(RoomFiles("Kitchen"), "eve", "")) + "\r\n");
  ASSERT_NE(claimed.find("\x1Azs "), std::string::npos) << claimed;
  // Kept so that the working key can be written back after the attempt without it.
  const std::string key = dir.Read(".sessions/operator");
  dir.Write(".sessions/operator", "none\n");
  EXPECT_EQ(Run({"leave", "Kitchen", "eve"}), 1);
  EXPECT_NE(err.find("cannot be read: run zorimadm as the server's user"), std::string::npos) << err;
  dir.Write(".sessions/operator", key);
  EXPECT_EQ(Run({"leave", "Kitchen", "eve"}), 0) << err;
  // Only bob is left, so the leave removed eve, who had joined after ann left.
  EXPECT_EQ(dir.Read("Kitchen.nmss"), "bob\r\n");
}

TEST_F(AdminToolTest, LeaveWithoutAServerSaysSo) {
  // The room and the name must exist, since leave stops earlier with another message when either
  // is missing.
  dir.MakeRoom("Kitchen");
  dir.Write("Kitchen.nms", "1");
  dir.Write("Kitchen.nmss", "ann\r\n");
  std::uint16_t port = 0;
  {
    OneShotListener closed;  // a port that was free a moment ago and is closed now
    // Read while the listener is alive; its destructor closes the port at the end of the block,
    // before leave runs.
    port = closed.Port();
  }
  settings.serverPort = port;
  EXPECT_EQ(Run({"leave", "Kitchen", "ann"}), 1);
  EXPECT_NE(err.find("no chat server answers on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
}  // namespace zorim
