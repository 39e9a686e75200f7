// HostStagesTest.cpp: the poll cache and the password checks on their own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "PasswordChecks.h"
#include "PollCache.h"

namespace zorim {
namespace {

std::string Lookup(const PollCache& cache, const std::string& name,
                   std::uint64_t* ticket = nullptr) {
  std::string out;
  std::uint64_t unused = 0;
  return cache.AppendTo(name, out, ticket ? *ticket : unused) ? out : "<miss>";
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

// A flood of joins with passwords from one address delays another address's check by one
// check at most: the flood's extra joins go on unchecked.
TEST(PasswordChecksTest, FloodFromOneAddressWaitsForNobodyElse) {
  std::mutex mutex;
  std::condition_variable changed;
  bool gateOpen = false;
  std::vector<std::string> verified;
  std::vector<WriteJob> forwarded;
  PasswordChecks checks(
      [&](std::string_view password) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return gateOpen; });
        verified.emplace_back(password);
        return password == "right";
      },
      [&](WriteJob job) {
        std::lock_guard lock(mutex);
        forwarded.push_back(std::move(job));
        changed.notify_all();
      },
      8);
  checks.Start();
  const std::uint32_t flooder = 1, moderator = 2;
  for (int i = 0; i < 40; ++i) checks.Submit({i, "join", false, flooder, nullptr}, "right");
  checks.Submit({100, "join", false, moderator, nullptr}, "right");
  {
    std::unique_lock lock(mutex);
    // All but the flood's first join went on at once, unchecked.
    changed.wait(lock, [&] { return forwarded.size() == 39; });
    for (const WriteJob& job : forwarded) EXPECT_FALSE(job.moderator);
    gateOpen = true;
    changed.notify_all();
    changed.wait(lock, [&] { return forwarded.size() == 41; });
  }
  checks.Stop();
  EXPECT_EQ(verified.size(), 2u);  // the flood's first join, then the moderator's
  EXPECT_EQ(forwarded[39].fd, 0);
  EXPECT_EQ(forwarded[40].fd, 100);
  EXPECT_TRUE(forwarded[40].moderator);
}

}  // namespace
}  // namespace zorim
