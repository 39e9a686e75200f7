// HostStagesTest.cpp: the routing of lines, the poll cache and the password checks on their
// own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OperatorLog.h"
#include "PasswordChecks.h"
#include "PollCache.h"
#include "QuickAnswers.h"
#include "RoomStore.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

std::string Lookup(const PollCache& cache, const std::string& name,
                   std::uint64_t* ticket = nullptr) {
  std::string out;
  std::uint64_t unused = 0;
  return cache.AppendTo(name, out, ticket ? *ticket : unused) ? out : "<miss>";
}

// A line is read once on its way in: where it goes, a join's password for the check, and the
// files the writer may change, which the stages after take as they are.
TEST(QuickAnswersTest, RoutesEachLineWithWhatTheNextStagesNeed) {
  TempChatDir dir;
  RoomStore store(dir.Path());
  PollCache cache;
  PublishedState published;
  const std::vector<std::string> joinFiles = {"b", "a", "as", "ast", "ERRORS.txt"};
  const struct Case {
    const char* line;
    bool moderator;  // a moderator password is set
    Route route;
    std::string password;
    std::vector<std::string> files;
  } cases[] = {
      {"+a+b+ann+secret+", true, Route::ToPasswordCheck, "secret", joinFiles},
      {"+a+b+ann+secret+", false, Route::ToWriter, "", joinFiles},
      {"+a+b+ann++", true, Route::ToWriter, "", joinFiles},
      {"+a+b+ann+secret", true, Route::ToWriter, "", {}},  // malformed: the handler refuses it
      {"-a+b+ann+", true, Route::ToWriter, "", joinFiles},
      {"a+b+ann:>> hi", true, Route::ToWriter, "", {"b"}},
      {"a+b+ann+secret+", true, Route::ToWriter, "", {"b"}},  // a post, whatever it says
      {"?a+b+", true, Route::Answered, "", {}},
      {":>>", true, Route::Answered, "", {}},
      {"", true, Route::Answered, "", {}},
  };
  for (const Case& c : cases) {
    const QuickAnswers answers(store, cache, published, c.moderator);
    std::string reply;
    const Routing routing = answers.Answer(c.line, false, reply);
    EXPECT_EQ(routing.route, c.route) << c.line;
    EXPECT_EQ(routing.password, c.password) << c.line;
    EXPECT_EQ(routing.files, c.files) << c.line;
  }
}

TEST(PollCacheTest, KeepsOnlyWhatNoChangeOvertook) {
  PollCache cache(2, 8);
  std::uint64_t ticket = 0;
  EXPECT_EQ(Lookup(cache, "a.dlg", &ticket), "<miss>");
  cache.Keep("a.dlg", "read", ticket);
  EXPECT_EQ(Lookup(cache, "a.dlg"), "read");

  // A read that a change overtook is older than the change: not kept.
  EXPECT_EQ(Lookup(cache, "b.dlg", &ticket), "<miss>");
  cache.Forget("x.dlg");
  cache.Keep("b.dlg", "stale", ticket);
  EXPECT_EQ(Lookup(cache, "b.dlg"), "<miss>");

  cache.Set("b.dlg", "new");
  EXPECT_EQ(Lookup(cache, "b.dlg"), "new");
  cache.Set("c.dlg", "full");  // past the cap of two rooms: read from disk instead
  EXPECT_EQ(Lookup(cache, "c.dlg"), "<miss>");
  cache.Set("a.dlg", "too long a line");  // past the line cap: forgotten
  EXPECT_EQ(Lookup(cache, "a.dlg"), "<miss>");
  cache.Forget("b.dlg");
  EXPECT_EQ(cache.Size(), 0u);
}

// A join numbered `i` (its line), from `peer`, with nowhere to reply.
WriteJob JoinJob(std::size_t i, std::uint32_t peer) {
  return {ReplyTo(), "join " + std::to_string(i), false, peer, {}, {}};
}
std::size_t Number(const WriteJob& job) { return std::stoul(job.line.substr(5)); }

// Records what the checks hand on; `Verify` can be held at a gate.
struct CheckRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  bool gateOpen = true;
  std::vector<std::string> verified;
  std::vector<WriteJob> forwarded;
  std::vector<std::string> abandoned;  // the lines of the jobs ended without a reply

  PasswordChecks Make() {
    return PasswordChecks(
        [this](std::string_view password) {
          std::unique_lock lock(mutex);
          changed.wait(lock, [this] { return gateOpen; });
          verified.emplace_back(password);
          return password == "right";
        },
        [this](WriteJob job) {
          std::lock_guard lock(mutex);
          forwarded.push_back(std::move(job));
          changed.notify_all();
        },
        [this](WriteJob& job) {
          std::lock_guard lock(mutex);
          abandoned.push_back(job.line);
        });
  }
  void WaitForwarded(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return forwarded.size() >= count; });
  }
};

// Joins with passwords from one or two addresses, in any mix: every right password gets the
// mark and every wrong one does not, however many wait and whatever else is being checked.
TEST(PasswordChecksTest, EveryRightPasswordGetsTheMark) {
  struct Join {
    std::uint32_t peer;
    std::string password;
  };
  std::vector<Join> flood;
  for (int i = 0; i < 60; ++i)
    flood.push_back({1, i % 20 == 7 ? "right" : "wrong" + std::to_string(i)});
  flood.push_back({1, "right"});
  const struct Case {
    const char* name;
    std::vector<Join> joins;
  } cases[] = {
      {"right alone", {{1, "right"}}},
      {"wrong then right, one address", {{1, "wrong"}, {1, "right"}}},
      {"right then wrong, one address", {{1, "right"}, {1, "wrong"}}},
      {"interleaved", {{1, "wrong"}, {1, "right"}, {1, "wrong2"}, {1, "right"}, {1, "wrong"}}},
      {"two addresses", {{1, "wrong"}, {2, "right"}, {1, "right"}, {2, "wrong"}}},
      {"a flood with the right one inside", flood},
  };
  for (const Case& c : cases) {
    CheckRecorder recorder;
    PasswordChecks checks = recorder.Make();
    checks.Start();
    for (std::size_t i = 0; i < c.joins.size(); ++i) {
      checks.Submit(JoinJob(i, c.joins[i].peer), c.joins[i].password);
    }
    recorder.WaitForwarded(c.joins.size());
    checks.Stop();
    ASSERT_EQ(recorder.forwarded.size(), c.joins.size()) << c.name;
    for (const WriteJob& job : recorder.forwarded) {
      EXPECT_EQ(job.moderator, c.joins[Number(job)].password == "right")
          << c.name << ", " << job.line;
    }
    EXPECT_TRUE(recorder.abandoned.empty()) << c.name;
  }
}

// A flood of joins with passwords from one address delays another address's check by one
// check at most: the addresses take turns.
TEST(PasswordChecksTest, FloodFromOneAddressWaitsForNobodyElse) {
  CheckRecorder recorder;
  recorder.gateOpen = false;
  PasswordChecks checks = recorder.Make();
  const std::uint32_t flooder = 1, moderator = 2;
  for (int i = 0; i < 40; ++i) {
    checks.Submit(JoinJob(i, flooder), "wrong" + std::to_string(i));
  }
  checks.Submit(JoinJob(100, moderator), "right");
  checks.Start();  // all are waiting: the order of the checks is the test's alone
  {
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.forwarded.empty());  // nothing goes on unchecked
    recorder.gateOpen = true;
    recorder.changed.notify_all();
  }
  recorder.WaitForwarded(41);
  checks.Stop();
  ASSERT_EQ(recorder.verified.size(), 41u);
  EXPECT_EQ(recorder.verified[1], "right");  // right after the flood's first join
  EXPECT_EQ(Number(recorder.forwarded[1]), 100u);
  EXPECT_TRUE(recorder.forwarded[1].moderator);
  for (std::size_t i = 2; i < 41; ++i) EXPECT_FALSE(recorder.forwarded[i].moderator);
}

// A password checked once is answered from memory; jobs still waiting at the stop are
// closed, never passed on unchecked.
TEST(PasswordChecksTest, RepeatsFromMemoryAndNoUncheckedJobAtStop) {
  CheckRecorder recorder;
  PasswordChecks checks = recorder.Make();
  checks.Start();
  checks.Submit(JoinJob(0, 1), "right");
  recorder.WaitForwarded(1);
  for (int i = 1; i <= 5; ++i)
    checks.Submit(JoinJob(i, std::uint32_t(i)), "right");
  recorder.WaitForwarded(6);
  EXPECT_EQ(recorder.verified.size(), 1u);
  for (const WriteJob& job : recorder.forwarded) EXPECT_TRUE(job.moderator) << job.line;

  {
    std::lock_guard lock(recorder.mutex);
    recorder.gateOpen = false;
  }
  for (int i = 10; i < 14; ++i)
    checks.Submit(JoinJob(i, 1), "other" + std::to_string(i));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(recorder.mutex);
    recorder.gateOpen = true;
    recorder.changed.notify_all();
  });
  checks.Stop();
  opener.join();
  std::lock_guard lock(recorder.mutex);
  // The check in progress at the stop was finished; the rest were closed.
  EXPECT_EQ(recorder.forwarded.size() + recorder.abandoned.size(), 10u);
  EXPECT_GE(recorder.abandoned.size(), 2u);
  for (std::size_t i = 6; i < recorder.forwarded.size(); ++i) {
    EXPECT_FALSE(recorder.forwarded[i].moderator);
  }
}

TEST(OncePerMinuteTest, LetsOneWarningThroughAMinute) {
  OncePerMinute warning;
  const struct {
    long long second;
    bool due;
  } steps[] = {{100, true}, {100, false}, {159, false}, {160, true}, {161, false}, {1000, true}};
  for (const auto& step : steps) EXPECT_EQ(warning.Due(step.second), step.due) << step.second;
}

}  // namespace
}  // namespace zorim
