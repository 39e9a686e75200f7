// SessionTableTest.cpp: claims, presence with a clock the test turns, and the table kept
// over a restart (a new table on the same folder, as a killed server's successor).
#include "SessionTable.h"

#include <gtest/gtest.h>

#include <chrono>

#include "SessionLines.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

using namespace std::chrono_literals;

// Drives a SessionTable through its public calls with a steady and a Unix clock that stand still
// until a test moves them, so that the limits of 60 seconds, 5 seconds and a day are met to the
// second without waiting. A test opens sessions, gets their keys from the tokens, as the presence
// and claim calls take the key, and asks TakeAway who has gone. Making a second table on the same
// folder stands for a restart: it has only the file to go by, while the clocks run on.
class SessionTableTest : public ::testing::Test {
 protected:
  // The clocks read the fixture's members at each call, so a later Pass also reaches a table made
  // before it.
  std::unique_ptr<SessionTable> Make() {
    SessionTable::Clocks clocks;
    clocks.steady = [this] { return steady_; };
    clocks.unixSeconds = [this] { return unix_; };
    return std::make_unique<SessionTable>(dir_.Path() + ".sessions", clocks);
  }
  // Both clocks move together: presence is measured on the steady one, the age of away and removed
  // sessions in Unix seconds.
  void Pass(std::chrono::seconds time) {
    steady_ += time;
    unix_ += time.count();
  }

  TempChatDir dir_;
  SessionTable::Steady::time_point steady_{std::chrono::hours(1)};
  std::int64_t unix_ = 1'800'000'000;
  const SessionOwner anna_{"AllInZorim.nms", "AllInZorim.dlg", "Анна", false};
  const SessionOwner boss_{"AllInZorim.nms", "AllInZorim.dlg", "Boss", true};
};

TEST_F(SessionTableTest, ATokenOwnsItsNameAndOnlyItsHashIsKept) {
  auto table = Make();
  const std::string token = table->Open(anna_);
  ASSERT_TRUE(IsToken(token));
  const auto found = table->Find(token);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->state, SessionState::Live);
  EXPECT_EQ(found->owner.userName, "Анна");
  EXPECT_EQ(table->ClaimOf("AllInZorim.nms", "Анна"), found->key);
  EXPECT_FALSE(table->ClaimOf("Other.nms", "Анна"));
  EXPECT_EQ(table->PostClaimOf("AllInZorim.dlg", "Анна"), found->key);
  // The two claims go by different files of the room, so a members file finds nothing where a
  // dialog is asked for.
  EXPECT_FALSE(table->PostClaimOf("AllInZorim.nms", "Анна"));
  EXPECT_FALSE(table->Find(std::string(32, '0')));
  EXPECT_FALSE(table->Find("not a token"));
  // Read while the table is still open: Open has written its record before it returns.
  EXPECT_EQ(dir_.Read(".sessions/table").find(token), std::string::npos);
  EXPECT_NE(dir_.Read(".sessions/table").find(found->key), std::string::npos);

  const std::string boss = table->Open(boss_);
  EXPECT_TRUE(table->Moderates(table->Find(boss)->key, "AllInZorim.nms"));
  EXPECT_FALSE(table->Moderates(table->Find(boss)->key, "Other.nms"));
  EXPECT_FALSE(table->Moderates(found->key, "AllInZorim.nms"));
}

TEST_F(SessionTableTest, PresenceRunsOutSixtySecondsAfterTheLastRequestOrHeldPoll) {
  auto table = Make();
  const std::string key = table->Find(table->Open(anna_))->key;
  Pass(59s);
  EXPECT_TRUE(table->TakeAway().empty());
  table->PollBegan(key);
  Pass(300s);  // a poll held (asked again and again) keeps the owner there
  EXPECT_TRUE(table->TakeAway().empty());
  table->PollEnded(key);
  // The poll ended at 359 s, so the owner is still there at 418 s and away at 419 s: reaching the
  // limit is enough.
  Pass(59s);
  EXPECT_TRUE(table->TakeAway().empty());
  Pass(1s);
  const std::vector<AwaySession> away = table->TakeAway();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].owner.userName, "Анна");
  EXPECT_FALSE(table->ClaimOf("AllInZorim.nms", "Анна"));
  // A session is reported once, when it turns away; a second call must not hand it out again.
  EXPECT_TRUE(table->TakeAway().empty());
}

TEST_F(SessionTableTest, APollClosedByItsOwnerCountsFromTheClose) {
  auto table = Make();
  const std::string key = table->Find(table->Open(anna_))->key;
  table->PollBegan(key);
  Pass(10s);
  table->PollClosed(key);  // the browser went away; the host still holds the poll
  Pass(59s);
  // Closed at 10 s and ended at 69 s, the session is away at 70 s; were the end counted, it would
  // stay until 129 s.
  table->PollEnded(key);  // the hold runs out: no news of the owner
  EXPECT_TRUE(table->TakeAway().empty());
  Pass(1s);
  EXPECT_EQ(table->TakeAway().size(), 1u);
}

TEST_F(SessionTableTest, AGoingOwnerIsAwaySoonUnlessItAsksAgain) {
  auto table = Make();
  const std::string reloaded = table->Find(table->Open(anna_))->key;
  const std::string closed = table->Find(table->Open(boss_))->key;
  table->Going(reloaded);
  table->Going(closed);
  Pass(2s);
  table->Seen(reloaded);  // the reloaded page asks again
  // Now 5 s after both said they go: the closed page has reached its limit, while the reloaded one
  // counts 60 s from its request at 2 s.
  Pass(3s);
  const std::vector<AwaySession> away = table->TakeAway();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].key, closed);
}

TEST_F(SessionTableTest, EverySessionOutlivesARestartWithAFreshPresence) {
  std::string live, away, removed, left, old;
  {
    auto table = Make();
    old = table->Open({"R.nms", "R.dlg", "Old", false});
    Pass(61s);
    ASSERT_EQ(table->TakeAway().size(), 1u);
    live = table->Open(anna_);
    away = table->Open(boss_);
    removed = table->Open({"R.nms", "R.dlg", "Kicked", false});
    left = table->Open({"R.nms", "R.dlg", "Gone", false});
    table->RememberPost(table->Find(live)->key, 7);
    table->Removed("R.nms", "Kicked");
    table->Left(table->Find(left)->key);
    table->Going(table->Find(away)->key);
    Pass(5s);
    // Only the going session is due: the live one was opened 5 s ago, and the other two have been
    // removed or have left.
    ASSERT_EQ(table->TakeAway().size(), 1u);
    // no orderly end: the next table reads what this one appended
  }
  // Far beyond the presence limit but well within the day, so away and removed sessions must still
  // be found.
  Pass(3600s);
  auto table = Make();
  EXPECT_EQ(table->Find(live)->state, SessionState::Live);
  EXPECT_TRUE(table->Posted(table->Find(live)->key, 7));
  EXPECT_FALSE(table->Posted(table->Find(live)->key, 8));
  EXPECT_EQ(table->Find(away)->state, SessionState::Away);
  EXPECT_EQ(table->Find(removed)->state, SessionState::Removed);
  EXPECT_FALSE(table->Find(left));
  EXPECT_EQ(table->ClaimOf("AllInZorim.nms", "Анна"), table->Find(live)->key);
  EXPECT_FALSE(table->ClaimOf("AllInZorim.nms", "Boss"));
  Pass(59s);
  EXPECT_TRUE(table->TakeAway().empty());  // the 60 s start again after a restart
  Pass(1s);
  EXPECT_EQ(table->TakeAway().size(), 1u);
  // An away session is remembered a day, then forgotten.
  Pass(24h);
  // Forgetting is part of this call, so it is made for that effect and its result is dropped.
  table->TakeAway();
  EXPECT_FALSE(table->Find(old));
  EXPECT_FALSE(table->Find(away));
}

TEST_F(SessionTableTest, AnAwayOwnerComesBackOrFindsItsNameTaken) {
  auto table = Make();
  const std::string token = table->Open(anna_);
  const std::string key = table->Find(token)->key;
  Pass(60s);
  // Presence that has run out changes the state only here, and Back and Lost are meant for a
  // session already away.
  table->TakeAway();
  table->Back(key);
  EXPECT_EQ(table->Find(token)->state, SessionState::Live);
  EXPECT_EQ(table->ClaimOf("AllInZorim.nms", "Анна"), key);
  Pass(60s);
  table->TakeAway();
  table->Lost(key);
  EXPECT_FALSE(table->Find(token));
}

TEST_F(SessionTableTest, ANewClaimOnANameStillClaimedRemovesTheOldOne) {
  // The list was changed by hand, and someone joined under the name again.
  auto table = Make();
  const std::string first = table->Open(anna_);
  const std::string second = table->Open(anna_);
  // The older session is kept as removed, not erased, so its token is still recognised while the
  // name leads to the new key.
  EXPECT_EQ(table->Find(first)->state, SessionState::Removed);
  EXPECT_EQ(table->ClaimOf("AllInZorim.nms", "Анна"), table->Find(second)->key);
}

TEST_F(SessionTableTest, ARecordCutShortOrUnreadableIsSkipped) {
  std::string token;
  {
    auto table = Make();
    token = table->Open(anna_);
  }
  const std::string key = SessionTable::KeyOf(token);
  // Three whole lines that cannot be used, then one without its line end; were that last one
  // applied, the session would be gone and Find would give nothing.
  dir_.Write(".sessions/table", dir_.Read(".sessions/table") + "garbage\ni " + key +
                                    " notanumber\nx\ne " + key);  // the end record cut short
  auto table = Make();
  EXPECT_EQ(table->Find(token)->state, SessionState::Live);
  EXPECT_EQ(table->Size(), 1u);
}

}  // namespace
}  // namespace zorim
