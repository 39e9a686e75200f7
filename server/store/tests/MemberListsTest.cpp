// MemberListsTest.cpp: the lists kept in memory, and what bounds them.
#include <gtest/gtest.h>

#include <string>

#include "MemberLists.h"
#include "WatchReports.h"

namespace zorim {
namespace {

FileIdentity Version(long n) {
  FileIdentity identity;
  identity.inode = 7;
  identity.size = n;
  return identity;
}

TEST(MemberListsTest, GivesAListOnlyWhileItsFileIsUnchanged) {
  MemberLists lists;
  ASSERT_NE(lists.Keep("r.nmss", MemberLists::Make(Version(10), "ann\r\nbob\r\n")), nullptr);
  const MemberLists::List* kept = lists.Find("r.nmss", Version(10));
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Has("bob"));
  EXPECT_FALSE(kept->Has("Bob"));
  EXPECT_EQ(kept->AsSent(), "ann\r\nbob\r\n");
  EXPECT_EQ(lists.Find("r.nmss", Version(11)), nullptr);
  // A changed file is forgotten, not merely passed over.
  EXPECT_EQ(lists.Find("r.nmss", Version(10)), nullptr);
  EXPECT_EQ(lists.Size(), 0u);
}

TEST(MemberListsTest, AppendsReadBackAsTheFileWould) {
  struct Case {
    std::string bytes, name, sent;
    bool has;
  } cases[] = {
      {"ann\r\n", "bob", "ann\r\nbob\r\n", true},
      {"ann\n", "bob", "ann\r\nbob\r\n", true},
      {"ann", "bob", "annbob\r\n", false},     // no line end before: one line
      {"ann\r\n", "b\rob", "ann\r\nbob\r\n", false},  // a lone CR is dropped on reading
      {"ann\r\n", "b\x1a", "ann\r\nb\r\n", false},    // byte 26 ends what is read
      {"", "", "\r\n", true},
  };
  for (const Case& c : cases) {
    MemberLists::List list = MemberLists::Make(Version(1), c.bytes);
    list.Append(c.name);
    EXPECT_EQ(list.bytes, c.bytes + c.name + "\r\n");
    EXPECT_EQ(list.AsSent(), c.sent) << c.bytes << "+" << c.name;
    EXPECT_EQ(list.Has(c.name), c.has) << c.bytes << "+" << c.name;
  }
}

TEST(MemberListsTest, KeepsWithinItsBoundsAndGivesUpTheLeastUsedFirst) {
  const std::string list(1000, 'x');
  MemberLists lists(3 * MemberLists::Make(Version(1), list + "\r\n").Footprint(), 3);
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_NE(lists.Keep(name, MemberLists::Make(Version(1), list + "\r\n")), nullptr);
  }
  ASSERT_NE(lists.Find("a", Version(1)), nullptr);  // "b" is now the least used
  ASSERT_NE(lists.Keep("d", MemberLists::Make(Version(1), list + "\r\n")), nullptr);
  EXPECT_EQ(lists.Size(), 3u);
  EXPECT_EQ(lists.Find("b", Version(1)), nullptr);
  EXPECT_NE(lists.Find("a", Version(1)), nullptr);
  // Too large to keep at all: refused, and the list handed in stays whole.
  MemberLists::List huge = MemberLists::Make(Version(1), std::string(10000, 'y') + "\r\n");
  EXPECT_EQ(lists.Keep("e", std::move(huge)), nullptr);
  EXPECT_EQ(huge.bytes.size(), 10002u);
  EXPECT_EQ(lists.Size(), 3u);
}

// Writes down what it is told, as a string of events.
struct Told : FileCopies {
  void Forget(std::string_view name) override { events += std::string(name) + ";"; }
  void ForgetAll() override { events += "*;"; }
  std::string events;
};

// The watch's reports reach the sharer at once and the kept lists when the store takes them
// in: each name once, however often reported; and a flood of names, or a lost watch, as one
// "any file".
TEST(WatchReportsTest, ListsHearOnceTakenInAndTheSharerAtOnce) {
  WatchReports reports;
  Told lists, sharer;
  reports.Share(&sharer);
  reports.Forget("r.nmss");
  reports.Forget("r.nmss");
  EXPECT_EQ(sharer.events, "r.nmss;r.nmss;");
  EXPECT_EQ(lists.events, "");
  reports.ApplyTo(lists);
  EXPECT_EQ(lists.events, "r.nmss;");
  reports.ApplyTo(lists);
  EXPECT_EQ(lists.events, "r.nmss;");  // nothing new

  lists.events.clear();
  for (std::size_t i = 0; i <= WatchReports::kMostWaiting; ++i) reports.Forget(std::to_string(i));
  reports.Forget("after.nmss");
  reports.ApplyTo(lists);
  EXPECT_EQ(lists.events, "*;");

  lists.events.clear();
  sharer.events.clear();
  reports.Share(nullptr);
  reports.ForgetAll();
  reports.Forget("r.nmss");
  reports.ApplyTo(lists);
  EXPECT_EQ(lists.events, "*;");
  EXPECT_EQ(sharer.events, "");
}

}  // namespace
}  // namespace zorim
