// RoomListHostTest.cpp: the room list line against the real host, and what the same line
// does to a server without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HistoryLines.h"
#include "LoopbackClient.h"
#include "RequestHandler.h"
#include "RoomDirectory.h"
#include "RoomListLines.h"
#include "ServerHost.h"
#include "TempChatDir.h"

namespace zorim {
namespace fs = std::filesystem;
namespace {

// Every file of a chat directory, folders' too, and its bytes.
std::map<std::string, std::string> Files(const TempChatDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), dir.Path()).string();
    files[name] = dir.Read(name);
  }
  return files;
}

// The host of zorimserv over loopback, and the plain request handler on a twin chat
// directory with the same rooms: what a server without the line makes of it.
class RoomListHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const TempChatDir* d : {&dir, &twin}) {
      fs::create_directory(d->Path() + ".history");
      fs::create_directory(d->Path() + ".tmp");
      for (const char* room : {"Office", "AllInZorim", "\xCA\xF3\xF5\xED\xFF"}) d->MakeRoom(room);
      // Not rooms: a count without its list, and a list without its count.
      d->Write("half.nms", "0\r\n");
      d->Write("other.nmss", "");
      d->Write("Office.dlg", "ann:>> hi\r\n");
    }
    server = std::make_unique<Server>(dir.Path());
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
    host->Start();
  }
  std::string Ask(const std::string& line) { return Exchange(host->Port(), line + "\r\n"); }
  std::string AskPlain(const std::string& line) {
    BufferedConnection conn(line);
    try {
      IdTCPServer1Exception(conn, twinStore, twinState, false);
    } catch (const std::exception&) {
      // A failed request: what was written still goes out.
    }
    return conn.Output();
  }

  TempChatDir dir;
  TempChatDir twin;
  RoomStore twinStore{twin.Path()};
  ServerState twinState;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
};

TEST_F(RoomListHostTest, ListsTheRoomsThePageListsReadAfreshEachTime) {
  const std::vector<std::string> rooms = {"AllInZorim", "Office", "\xCA\xF3\xF5\xED\xFF"};
  ASSERT_EQ(ListRooms(dir.Path()), rooms);
  EXPECT_EQ(ReadRoomListReply(Ask(std::string(kRoomListLine))), rooms);
  // A room the operator makes, or takes away, while the server runs.
  dir.MakeRoom("Kitchen");
  fs::remove(dir.Path() + "Office.nmss");
  EXPECT_EQ(ReadRoomListReply(Ask(std::string(kRoomListLine))),
            (std::vector<std::string>{"AllInZorim", "Kitchen", "\xCA\xF3\xF5\xED\xFF"}));
}

// Each line as a server without the room list (plain, or with older history: it reads the
// line as a plain poll) answers it, and as this host does. Neither changes a file.
TEST_F(RoomListHostTest, CompatibilityWithServersWithoutTheLine) {
  const std::string list = RoomListReply({"AllInZorim", "Office", "\xCA\xF3\xF5\xED\xFF"});
  struct Case {
    std::string line;
    std::string plain;  // a server without the line: "" is closed with no reply
    std::string host;
  } cases[] = {
      {std::string(kRoomListLine), "", list},
      {std::string(kHistoryProbeLine), "", std::string(kHistoryProbeReply) + "\r\n"},
      {"?zorim-rooms+.+x", "", ""},
      {"?zorim-rooms+..+", "", ""},
      {"?zorim-rooms+Office.dlg+", "ann:>> hi\r\n", "ann:>> hi\r\n"},
      {"?Office.nms+Office.dlg+", "ann:>> hi\r\n", "ann:>> hi\r\n"},
  };
  const auto hostFiles = Files(dir);
  const auto plainFiles = Files(twin);
  for (const Case& c : cases) {
    EXPECT_EQ(AskPlain(c.line), c.plain) << c.line;
    EXPECT_EQ(Ask(c.line), c.host) << c.line;
  }
  EXPECT_EQ(Files(twin), plainFiles);
  EXPECT_EQ(Files(dir), hostFiles);
  // Nothing a plain server answers looks like a room list.
  EXPECT_FALSE(ReadRoomListReply(AskPlain("?Office.nms+Office.dlg+")));
}

}  // namespace
}  // namespace zorim
