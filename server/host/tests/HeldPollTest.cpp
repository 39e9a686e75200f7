// HeldPollTest.cpp: held polls over loopback: what answers them, what does not, and what
// they cost the loops while they wait.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HistoryLines.h"
#include "HistoryReply.h"
#include "LoopbackClient.h"
#include "ServerHost.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

using namespace std::chrono_literals;

class HeldPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* room : {"r", "other"}) {
      dir.MakeRoom(room);
      dir.Write(std::string(room) + ".dlg", "");
    }
    Start(10s);
  }
  void Start(std::chrono::milliseconds limit) {
    host.reset();
    server = std::make_unique<Server>(dir.Path());
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
    host->SetHeldPollLimit(limit);
    host->Start();
  }
  std::string Ask(const std::string& line) { return Exchange(host->Port(), line + "\r\n"); }
  void Post(const std::string& room, const std::string& text) {
    Ask(room + ".nms+" + room + ".dlg+" + text);
  }
  // Sends a held poll of room `r` after `after` on a connection of its own.
  std::unique_ptr<LoopbackPeer> Hold(std::uint64_t after, const std::string& room = "r") {
    auto peer = std::make_unique<LoopbackPeer>(host->Port());
    peer->Send(HeldPollLine(RoomFiles(room), after) + "\r\n");
    return peer;
  }
  // Waits until the host holds `count` polls (they are held once their line is read).
  void WaitHeld(std::size_t count) {
    for (int i = 0; i < 500 && host->HeldPolls() != count; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(host->HeldPolls(), count);
  }
  static HistoryReply Read(LoopbackPeer& peer) {
    const std::optional<HistoryReply> reply = ReadHistoryReply(peer.ReadAll());
    EXPECT_TRUE(reply);
    return reply.value_or(HistoryReply{});
  }

  TempChatDir dir;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
};

TEST_F(HeldPollTest, ThePostOfItsRoomAnswersItAndNoOtherDoes) {
  EXPECT_EQ(Ask(std::string(kHistoryProbeLine)), "\x1Azorim-history 7\r\n");
  auto held = Hold(0);
  WaitHeld(1);
  Post("other", "ann:>> elsewhere");
  Ask("+r.nms+r.dlg+bob++");  // a join empties the dialog file: no post
  EXPECT_FALSE(held->Readable(150));
  Post("r", "ann:>> hello");
  const HistoryReply reply = Read(*held);
  EXPECT_EQ(reply.header.newest, 1u);
  ASSERT_EQ(reply.entries.size(), 1u);
  EXPECT_EQ(reply.entries[0].text, "ann:>> hello");
  // The post's own change to the dialog file is no news to a poll that has seen the post.
  auto next = Hold(1);
  EXPECT_FALSE(next->Readable(400));
  EXPECT_EQ(host->HeldPolls(), 1u);
}

TEST_F(HeldPollTest, PostsAlreadyThereAnswerAtOnce) {
  Post("r", "ann:>> one");
  Post("r", "ann:>> two");
  for (std::uint64_t after : {0u, 1u, 7u}) {  // behind, or a number of another history
    auto held = Hold(after);
    ASSERT_TRUE(held->Readable(2000)) << after;
    const HistoryReply reply = Read(*held);
    EXPECT_EQ(reply.header.newest, 2u);
    EXPECT_EQ(reply.entries.size(), after < 2 ? 2 - after : 0) << after;
  }
  EXPECT_EQ(host->HeldPolls(), 0u);
}

// A post reaches each loop once: the writer's own change of the dialog file is not taken
// again, from the directory watch, for a change by hand. A join's change is no news to a
// held poll that does not follow the list, at once or once an edit would have settled.
TEST_F(HeldPollTest, APostWakesEachLoopOnceAndAJoinWakesNone) {
  std::vector<std::unique_ptr<LoopbackPeer>> peers;
  for (int i = 0; i < 20; ++i) peers.push_back(Hold(0));
  WaitHeld(20);
  const std::vector<std::size_t> before = host->RoomChangesPerLoop();
  Post("r", "ann:>> to all");
  for (auto& peer : peers) EXPECT_EQ(Read(*peer).entries.size(), 1u);
  std::this_thread::sleep_for(300ms);  // past the settling of an edit
  const std::vector<std::size_t> after = host->RoomChangesPerLoop();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t loop = 0; loop < after.size(); ++loop) {
    EXPECT_EQ(after[loop] - before[loop], 1u) << "loop " << loop;
  }
  auto held = Hold(1);
  WaitHeld(1);
  Ask("+r.nms+r.dlg+bob++");
  EXPECT_FALSE(held->Readable(400));
}

// Every waiter of the room gets the post once, on both loops.
TEST_F(HeldPollTest, EveryWaiterOfTheRoomGetsThePost) {
  std::vector<std::unique_ptr<LoopbackPeer>> peers;
  for (int i = 0; i < 40; ++i) peers.push_back(Hold(0));
  WaitHeld(40);
  // Shared out over the loops, whichever took the connections.
  for (const std::size_t held : host->HeldPollsPerLoop()) EXPECT_LE(held, 30u);
  Post("r", "ann:>> to all");
  for (auto& peer : peers) {
    const HistoryReply reply = Read(*peer);
    ASSERT_EQ(reply.entries.size(), 1u);
    EXPECT_EQ(reply.entries[0].seq, 1u);
  }
  WaitHeld(0);
}

// A poll that follows the member list is answered by a change of the list, a leave among
// them; one that does not is not; the list line gives the names and the GEN to follow.
TEST_F(HeldPollTest, AChangeOfTheMemberListAnswersThePollsThatFollowIt) {
  Post("r", "ann:>> one");
  Ask("+r.nms+r.dlg+ann++");
  Ask("+r.nms+r.dlg+bob++");
  Post("r", "ann:>> two");  // after the joins, which empty the dialog file
  const std::string list = Ask(MembersLine(RoomFiles("r")));
  ASSERT_EQ(list.substr(list.find("\r\n")), "\r\nann\r\nbob\r\n");
  const auto header = ParseMembersHeader(list.substr(0, list.find("\r\n")));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->second, 2u);
  // Asked again with no change between: the same GEN.
  EXPECT_EQ(ParseMembersHeader(Ask(MembersLine(RoomFiles("r"))).substr(0, list.find("\r\n"))),
            header);

  // A GEN that is not the list's now: answered at once, with the GEN now.
  auto stale = std::make_unique<LoopbackPeer>(host->Port());
  stale->Send(HeldPollLine(RoomFiles("r"), 2, header->first + 1) + "\r\n");
  EXPECT_EQ(Read(*stale).header.members, header->first);

  auto following = std::make_unique<LoopbackPeer>(host->Port());
  following->Send(HeldPollLine(RoomFiles("r"), 2, header->first) + "\r\n");
  auto plain = Hold(2);
  WaitHeld(2);
  Ask("-r.nms+r.dlg+bob+");
  const HistoryReply reply = Read(*following);
  EXPECT_TRUE(reply.entries.empty());
  ASSERT_TRUE(reply.header.members);
  EXPECT_NE(reply.header.members, header->first);
  EXPECT_FALSE(plain->Readable(300));
  WaitHeld(1);
  // The reply to a plain held poll never carries a GEN.
  Post("r", "ann:>> three");
  EXPECT_FALSE(Read(*plain).header.members);
}

// The list's GEN counts changes, not names: a name that leaves and comes back at once (a
// kick, and the name taken again) leaves the same names, and still answers the polls that
// follow the list.
TEST_F(HeldPollTest, ALeaveAndARejoinOfOneNameAnswerThePollsThatFollowTheList) {
  Ask("+r.nms+r.dlg+ann++");
  const std::string list = Ask(MembersLine(RoomFiles("r")));
  const auto before = ParseMembersHeader(list.substr(0, list.find("\r\n")));
  ASSERT_TRUE(before);
  auto following = std::make_unique<LoopbackPeer>(host->Port());
  following->Send(HeldPollLine(RoomFiles("r"), 0, before->first) + "\r\n");
  WaitHeld(1);
  Ask("-r.nms+r.dlg+ann+");
  Ask("+r.nms+r.dlg+ann++");
  const HistoryReply reply = Read(*following);
  ASSERT_TRUE(reply.header.members);
  EXPECT_NE(*reply.header.members, before->first);
  const std::string after = Ask(MembersLine(RoomFiles("r")));
  EXPECT_EQ(after.substr(after.find("\r\n")), "\r\nann\r\n");
  EXPECT_NE(ParseMembersHeader(after.substr(0, after.find("\r\n")))->first, before->first);
}

// A held poll that names the EPOCH its client knows is answered at once when the room's
// history is another (begun anew), and waits as any other when it is the same.
TEST_F(HeldPollTest, APollThatNamesAnotherEpochIsAnsweredAtOnce) {
  Post("r", "ann:>> one");
  const std::uint64_t epoch =
      ReadHistoryReply(Ask(HistoryPollLine(RoomFiles("r"), 0)))->header.epoch;
  auto other = std::make_unique<LoopbackPeer>(host->Port());
  other->Send(HeldPollLine(RoomFiles("r"), 1, std::nullopt, epoch + 1) + "\r\n");
  const HistoryReply reply = Read(*other);
  EXPECT_EQ(reply.header.epoch, epoch);
  EXPECT_EQ(reply.header.newest, 1u);
  auto same = std::make_unique<LoopbackPeer>(host->Port());
  same->Send(HeldPollLine(RoomFiles("r"), 1, std::nullopt, epoch) + "\r\n");
  WaitHeld(1);
  EXPECT_FALSE(same->Readable(200));
  Post("r", "ann:>> two");
  EXPECT_EQ(Read(*same).header.newest, 2u);
}

TEST_F(HeldPollTest, AHandEditOfTheDialogFileAnswersIt) {
  Post("r", "ann:>> one");
  auto held = Hold(1);
  WaitHeld(1);
  dir.Write("r.dlg", "edited by hand\r\n");
  const HistoryReply reply = Read(*held);
  EXPECT_EQ(reply.header.newest, 1u);
  EXPECT_TRUE(reply.entries.empty());
  // A dialog file that is removed fails the poll, as a plain poll fails.
  auto again = Hold(1);
  WaitHeld(1);
  std::filesystem::remove(dir.Path() + "r.dlg");
  EXPECT_EQ(again->ReadAll(), "");
  WaitHeld(0);
}

TEST_F(HeldPollTest, ANewHistoryAnswersIt) {
  Post("r", "ann:>> one");
  const std::uint64_t epoch =
      ReadHistoryReply(Ask(HistoryPollLine(RoomFiles("r"), 0)))->header.epoch;
  // The server starts again over a history that is gone: the room's numbers start anew, so
  // a poll that waits for number 2 would wait for ever.
  host.reset();
  std::filesystem::remove(dir.Path() + ".history/r.dlg");
  Start(10s);
  auto stale = Hold(1);  // a number from the old history: not one this history has
  const HistoryReply reply = Read(*stale);
  EXPECT_NE(reply.header.epoch, epoch);
  EXPECT_NE(reply.header.newest, 1u);
  auto held = Hold(reply.header.newest);
  WaitHeld(1);
  Post("r", "ann:>> next");
  EXPECT_EQ(Read(*held).entries.size(), 1u);
}

TEST_F(HeldPollTest, TheLimitAnswersWithNothingNew) {
  Start(300ms);
  Post("r", "ann:>> one");
  const auto start = std::chrono::steady_clock::now();
  auto held = Hold(1);
  const HistoryReply reply = Read(*held);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.header.newest, 1u);
  EXPECT_TRUE(reply.entries.empty());
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 5s);
}

TEST_F(HeldPollTest, APeerThatClosesIsGoneAtOnce) {
  auto held = Hold(0);
  auto kept = Hold(0);
  WaitHeld(2);
  held->Close();
  WaitHeld(1);
  Post("r", "ann:>> still here");
  EXPECT_EQ(Read(*kept).entries.size(), 1u);
}

TEST_F(HeldPollTest, PlainAndExtendedPollsAreNeverHeld) {
  Post("r", "ann:>> one");
  const std::vector<std::string> lines = {
      "?r.nms+r.dlg+",
      HistoryPollLine(RoomFiles("r"), 1),
      HistoryPollLine(RoomFiles("r"), std::nullopt),
      "?r.nms+r.dlg+\x1A"
      "after wait",
      "?r.nms+r.dlg+ wait",
      "?nope.nms+nope.dlg+\x1A"
      "after 0 wait",  // a room that is not there fails at once
  };
  for (const std::string& line : lines) {
    LoopbackPeer peer(host->Port());
    peer.Send(line + "\r\n");
    EXPECT_TRUE(peer.Readable(2000)) << line;
  }
  EXPECT_EQ(host->HeldPolls(), 0u);
}

TEST_F(HeldPollTest, NothingRunsWhileAllWait) {
  std::vector<std::unique_ptr<LoopbackPeer>> peers;
  for (int i = 0; i < 200; ++i) peers.push_back(Hold(0));
  WaitHeld(200);
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(500ms);
  const double seconds = double(std::clock() - before) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 0.02) << "the process used CPU while every poll was held";
}

}  // namespace
}  // namespace zorim
