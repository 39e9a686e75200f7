// SessionHostTest.cpp: claimed names on port 6991: who may post and leave under them, a post
// sent twice, owners gone and back, and sessions kept over a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "HistoryLines.h"
#include "HistoryReply.h"
#include "LoopbackClient.h"
#include "OperatorKey.h"
#include "RequestLines.h"
#include "ServerHost.h"
#include "SessionLines.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

using namespace std::chrono_literals;

class SessionHostTest : public ::testing::Test {
 protected:
  SessionHostTest() { dir_.MakeRoom("r"); }
  ~SessionHostTest() override { Stop(); }

  void Start(SessionLimits limits = {}) {
    server_ = std::make_unique<Server>(dir_.Path(), ModeratorPassword(ModeratorPassword::Hash("s3")));
    host_ = std::make_unique<ServerHost>(*server_, "127.0.0.1", 0, 2, nullptr, limits);
    host_->SetSweepInterval(20ms);
    host_->Start();
  }
  void Stop() {
    host_.reset();
    server_.reset();
  }
  std::string Ask(const std::string& line) { return Exchange(host_->Port(), line + "\r\n"); }
  // Joins with a claim; the token, or "" when the reply carries none.
  std::string Claim(const std::string& name, const std::string& password = "") {
    const std::string reply = Ask(ClaimLine(JoinLine(room_, name, password)));
    const std::size_t at = reply.find("\x1Azs ");
    if (at == std::string::npos) return "";
    const auto parsed = ParseSessionReply(reply.substr(at, reply.find("\r\n", at) - at));
    return parsed ? parsed->token : "";
  }
  std::string As(const std::string& token, const std::string& line,
                 std::optional<std::uint64_t> id = std::nullopt) {
    return Ask(AsLine(token, id, line));
  }
  std::string Post(const std::string& name, const std::string& text) {
    return PostLine(room_, name, text);
  }
  std::string LastMessage() { return Ask(PollLine(room_)); }
  // The first line of the reply to `line`, without its line end.
  std::string FirstLine(const std::string& line) {
    const std::string reply = Ask(line);
    return reply.substr(0, reply.find("\r\n"));
  }
  bool Listed(const std::string& name) {
    return dir_.Read("r.nmss").find(name + "\r\n") != std::string::npos;
  }
  std::size_t Posts() {
    const auto reply = ReadHistoryReply(Ask(HistoryPollLine(room_, 0)));
    return reply ? reply->entries.size() : 0;
  }
  // Waits up to 5 s for `done`.
  template <typename Done>
  bool Eventually(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }

  TempChatDir dir_;
  const Room room_ = RoomFiles("r");
  std::unique_ptr<Server> server_;
  std::unique_ptr<ServerHost> host_;
};

// Every case after the same start: Anna and Eve claimed their names, Boss claimed his as the
// room's moderator, bob joined with a plain client and claimed nothing.
TEST_F(SessionHostTest, OnlyTheOwnerSpeaksUnderAClaimedName) {
  Start();
  const std::string anna = Claim("Anna");
  const std::string eve = Claim("Eve");
  const std::string boss = Claim("Boss", "s3");
  ASSERT_FALSE(anna.empty());
  ASSERT_FALSE(boss.empty());
  EXPECT_EQ(Ask(JoinLine(room_, "bob", "")).substr(0, 1), "Y");
  const std::string key = *ReadOperatorKey(dir_.Path() + ".sessions");

  struct Case {
    const char* what;
    std::string line;
    bool taken;  // stored (a post) or handled (a leave)
  };
  const Case posts[] = {
      {"plain post under a claimed name", Post("Anna", "fake 1"), false},
      {"another session's post under it", AsLine(eve, std::nullopt, Post("Anna", "fake 2")), false},
      {"the moderator's post under it", AsLine(boss, std::nullopt, Post("Anna", "fake 3")), false},
      {"a token that is none", AsLine(std::string(32, 'f'), std::nullopt, Post("Anna", "x")), false},
      {"the owner's post", AsLine(anna, std::nullopt, Post("Anna", "mine")), true},
      {"plain post under an unclaimed name", Post("bob", "plain"), true},
      {"a session's post under an unclaimed name", AsLine(anna, std::nullopt, Post("bob", "b")), true},
  };
  for (const Case& c : posts) {
    const std::string before = LastMessage();
    const std::string reply = Ask(c.line);
    const std::string after = LastMessage();
    EXPECT_EQ(after != before, c.taken) << c.what;
    if (!c.taken) {
      EXPECT_TRUE(reply.empty() || reply.starts_with("\x1Azs unknown")) << c.what;
    }
  }

  const auto leave = [&](const std::string& name) { return LeaveLines(room_, name).front(); };
  const std::pair<Case, std::string> leaves[] = {
      {{"plain leave of a claimed name", leave("Anna"), false}, "Anna"},
      {{"another session's leave of it", AsLine(eve, std::nullopt, leave("Anna")), false}, "Anna"},
      {{"the operator's leave with a wrong key", OperatorLine(std::string(32, '0'), leave("Anna")),
        false}, "Anna"},
      {{"a plain leave of an unclaimed name", leave("bob"), true}, "bob"},
      {{"the moderator's kick", AsLine(boss, std::nullopt, leave("Eve")), true}, "Eve"},
      {{"the operator's leave", OperatorLine(key, leave("Boss")), true}, "Boss"},
      {{"the owner's leave", AsLine(anna, std::nullopt, leave("Anna")), true}, "Anna"},
  };
  for (const auto& [c, name] : leaves) {
    ASSERT_TRUE(Listed(name)) << c.what;
    Ask(c.line);
    EXPECT_EQ(!Listed(name), c.taken) << c.what;
  }
  // Kicked sessions are told so; a session that left is no more.
  EXPECT_EQ(As(eve, HistoryPollLine(room_, 0)), "\x1Azs removed\r\n");
  EXPECT_EQ(As(boss, HistoryPollLine(room_, 0)), "\x1Azs removed\r\n");
  EXPECT_EQ(As(anna, HistoryPollLine(room_, 0)), "\x1Azs unknown\r\n");
}

TEST_F(SessionHostTest, APostSentAgainIsStoredOnce) {
  Start();
  const std::string anna = Claim("Anna");
  As(anna, Post("Anna", "once"), 7);
  As(anna, Post("Anna", "once"), 7);
  As(anna, Post("Anna", "twice"), 8);
  EXPECT_EQ(Posts(), 2u);
}

TEST_F(SessionHostTest, WhoTellsTheSessionsRoomAndName) {
  Start();
  const std::string boss = Claim("Boss", "s3");
  const auto who = ParseWhoReply(FirstLine(AsLine(boss, std::nullopt, kWhoLine)));
  ASSERT_TRUE(who);
  EXPECT_EQ(who->membersFile, "r.nms");
  EXPECT_EQ(who->userName, "Boss");
  EXPECT_TRUE(who->moderator);
}

TEST_F(SessionHostTest, AnOwnerGoneIsFreedAndComesBackUnlessTheNameWasTaken) {
  SessionLimits limits;
  // Long enough that a loaded machine's pauses between two requests do not free the name.
  limits.presence = 1s;
  limits.going = 50ms;
  Start(limits);
  host_->SetHeldPollLimit(1500ms);
  const std::string anna = Claim("Anna");
  // A held poll keeps its owner there past the limit.
  const auto header = ParseHistoryHeader(FirstLine(HistoryPollLine(room_, std::nullopt)));
  ASSERT_TRUE(header);
  As(anna, HeldPollLine(room_, header->newest));
  EXPECT_TRUE(Listed("Anna"));
  // Then nothing: the name is freed through the leave, which others see.
  ASSERT_TRUE(Eventually([&] { return !Listed("Anna"); }));
  // The list file is written before the leave is published: it may show first.
  EXPECT_TRUE(Eventually([&] { return Ask(std::string(kQueryLastLeftLine)) == "Anna\r\n"; }));
  // The owner asks again: its name is joined again, and it asks once more.
  EXPECT_EQ(As(anna, Post("Anna", "back")), "\x1Azs back\r\n");
  EXPECT_TRUE(Listed("Anna"));
  As(anna, Post("Anna", "back"));
  EXPECT_EQ(LastMessage(), "Anna:>> back\r\n");
  // A page going is freed sooner; someone joins under the name meanwhile.
  As(anna, std::string(kGoingLine));
  As(anna, std::string(kClosedLine));  // its tab's poll closing calls nothing off
  ASSERT_TRUE(Eventually([&] { return !Listed("Anna"); }));
  EXPECT_EQ(Ask(JoinLine(room_, "Anna", "")).substr(0, 1), "Y");
  EXPECT_EQ(As(anna, Post("Anna", "mine?")), "\x1Azs taken\r\n");
  EXPECT_EQ(As(anna, Post("Anna", "mine?")), "\x1Azs unknown\r\n");
}

TEST_F(SessionHostTest, SessionsOutliveARestart) {
  Start();
  const std::string anna = Claim("Anna");
  As(anna, Post("Anna", "before"), 1);
  Stop();
  Start();
  As(anna, Post("Anna", "before"), 1);  // the reply was lost: sent again
  As(anna, Post("Anna", "after"), 2);
  EXPECT_EQ(Posts(), 2u);
  Ask(Post("Anna", "fake"));
  EXPECT_EQ(LastMessage(), "Anna:>> after\r\n");
}

}  // namespace
}  // namespace zorim
