// InProcessTest.cpp: request lines handed to the host inside the process, as the web side
// hands them, against the same lines sent over loopback TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AskInProcess.h"
#include "HistoryLines.h"
#include "HistoryReply.h"
#include "LoopbackClient.h"
#include "ServerHost.h"
#include "TempChatDir.h"
#include "TextFile.h"

namespace zorim {
namespace {

using namespace std::chrono_literals;

// A server of its own on a chat directory of its own, with a moderator password.
struct Side {
  Side() {
    dir.MakeRoom("r");
    server = std::make_unique<Server>(dir.Path(), ModeratorPassword(ModeratorPassword::Hash("s3")));
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
    host->Start();
  }
  TempChatDir dir;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
};

// EPOCHs and GENs are drawn at random by each server: the same bytes otherwise.
std::string Masked(const std::string& bytes) {
  static const std::regex kHex("[0-9a-f]{16}");
  return std::regex_replace(bytes, kHex, "<hex>");
}

// Every file of the chat directory and what it holds (masked). The error log is written
// with the time of each entry: its number of lines stands for it.
std::map<std::string, std::string> Files(const TempChatDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(dir.Path()).string();
    const std::string bytes = dir.Read(name);
    files[name] = name == "ERRORS.txt" ? std::to_string(std::count(bytes.begin(), bytes.end(), '\n'))
                                       : Masked(bytes);
  }
  return files;
}

// A table of lines, in order, to one server over TCP and to another in process: the same
// replies, and in the end the same files.
TEST(InProcessTest, RepliesAndFilesAreThoseOfASocket) {
  const Room room = RoomFiles("r");
  const std::string lines[] = {
      "+r.nms+r.dlg+ann++",  // a join
      "+r.nms+r.dlg+ann++",  // the name is taken
      "+r.nms+r.dlg+mod+s3+",
      "+r.nms+r.dlg+eve+wrong+",
      "r.nms+r.dlg+ann:>> hello",
      "?r.nms+r.dlg+",
      std::string(kHistoryProbeLine),
      HistoryPollLine(room, 0),
      HistoryPollLine(room, std::nullopt),
      HeldPollLine(room, 0),  // posts are there: answered at once
      MembersLine(room),
      ":>>",
      ":<<",
      "-r.nms+r.dlg+eve+",
      "?r.nms+../x+",
      "?nosuch.nms+nosuch.dlg+",
      "",
      "OTK/\\",
      "r.nms+r.dlg+" + std::string(20000, 'x'),   // past the line limit
      "r.nms+r.dlg+mod:>> one\nr.nms+r.dlg+mod:>> smuggled",  // a line ends at its LF
      "r.nms+r.dlg+mod:>> last",
      HistoryPollLine(room, 0),
  };
  Side tcp, inside;
  for (const std::string& line : lines) {
    const std::string overTcp = Exchange(tcp.host->Port(), line + "\r\n");
    const std::string inProcess = ReplyOf(AskInProcess(*inside.host, line));
    EXPECT_EQ(Masked(inProcess), Masked(overTcp)) << line.substr(0, 60);
  }
  EXPECT_EQ(Files(inside.dir), Files(tcp.dir));
}

class InProcessHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.MakeRoom("r");
    dir.Write("r.dlg", "");
    server = std::make_unique<Server>(dir.Path());
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
    host->SetHeldPollLimit(10s);
    host->Start();
  }
  void WaitHeld(std::size_t count) {
    for (int i = 0; i < 500 && host->HeldPolls() != count; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(host->HeldPolls(), count);
  }
  static std::size_t Entries(const std::string& reply) {
    const std::optional<HistoryReply> read = ReadHistoryReply(reply);
    EXPECT_TRUE(read) << reply;
    return read ? read->entries.size() : 0;
  }

  TempChatDir dir;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
};

// Held polls from inside the process wait among the desktops' in one room, count in the
// same budget, are shared out over the loops, and one post answers them all with one
// wake-up of each loop.
TEST_F(InProcessHoldTest, OnePostAnswersWebAndDesktopHoldsWithOneWakeUpPerLoop) {
  const std::string held = HeldPollLine(RoomFiles("r"), 0);
  std::vector<std::unique_ptr<LoopbackPeer>> desktops;
  std::vector<InProcessReply> web;
  for (int i = 0; i < 20; ++i) {
    desktops.push_back(std::make_unique<LoopbackPeer>(host->Port()));
    desktops.back()->Send(held + "\r\n");
    web.push_back(AskInProcess(*host, held));
  }
  WaitHeld(40);
  for (const std::size_t inLoop : host->HeldPollsPerLoop()) EXPECT_LE(inLoop, 30u);
  for (const InProcessReply& reply : web) EXPECT_NE(reply.wait_for(0s), std::future_status::ready);
  const std::vector<std::size_t> before = host->RoomChangesPerLoop();
  EXPECT_EQ(Exchange(host->Port(), "r.nms+r.dlg+ann:>> to all\r\n"), "");
  for (auto& desktop : desktops) EXPECT_EQ(Entries(desktop->ReadAll()), 1u);
  for (const InProcessReply& reply : web) EXPECT_EQ(Entries(ReplyOf(reply)), 1u);
  WaitHeld(0);
  std::this_thread::sleep_for(300ms);  // past the settling of an edit
  const std::vector<std::size_t> after = host->RoomChangesPerLoop();
  for (std::size_t loop = 0; loop < after.size(); ++loop) {
    EXPECT_EQ(after[loop] - before[loop], 1u) << "loop " << loop;
  }
}

// A hold that reaches its limit is answered with COUNT 0; one still held when the host
// stops is told that no reply comes, and the host takes no new request after.
TEST_F(InProcessHoldTest, HoldsEndAtTheLimitOrWithNothingWhenTheHostStops) {
  host.reset();
  host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
  host->SetHeldPollLimit(200ms);
  host->Start();
  const InProcessReply timedOut = AskInProcess(*host, HeldPollLine(RoomFiles("r"), 0));
  ASSERT_EQ(timedOut.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(Entries(ReplyOf(timedOut)), 0u);

  host->SetHeldPollLimit(10s);
  const InProcessReply pending = AskInProcess(*host, HeldPollLine(RoomFiles("r"), 0));
  WaitHeld(1);
  host->Stop();
  EXPECT_EQ(ReplyOf(pending), "<none: the host ended>");
  EXPECT_EQ(ReplyOf(AskInProcess(*host, "?r.nms+r.dlg+")), "<none: the host ended>");
}

}  // namespace
}  // namespace zorim
