// ListGenerationsTest.cpp: a list's GEN stays while its file stays as it was, and moves on
// with every change, the server's own (even one that gives back the same names) or a hand's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "ListGenerations.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

namespace fs = std::filesystem;

TEST(ListGenerationsTest, EveryChangeGivesANumberNotGivenBefore) {
  TempChatDir dir;
  dir.Write("r.nmss", "ann\r\nbob\r\n");
  const std::string path = dir.Path() + "r.nmss";
  ListGenerations generations;
  const auto first = generations.Of(path);
  ASSERT_TRUE(first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(generations.Of(path), first);
  std::set<std::uint64_t> given{*first};

  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      // The server's own way: a new file renamed over the old one, and told.
      {"replaced by the server",
       [&] {
         dir.Write("r.tmp", "ann\r\n");
         fs::rename(dir.Path() + "r.tmp", path);
         generations.Changed(path);
       }},
      // A leave and a join of the same name: the same bytes as before, told twice.
      {"the same names again",
       [&] {
         generations.Changed(path);
         generations.Changed(path);
       }},
      // A hand edit in place, of the same size, told to no one.
      {"rewritten in place by hand",
       [&] {
         ::usleep(20000);  // past the file system's clock tick
         std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
         out.write("cid\r\n", 5);
       }},
  };
  for (const Change& c : changes) {
    c.make();
    const auto now = generations.Of(path);
    ASSERT_TRUE(now) << c.what;
    EXPECT_TRUE(given.insert(*now).second) << c.what << ": a GEN given before";
    EXPECT_EQ(generations.Of(path), now) << c.what;
  }
  fs::remove(path);
  EXPECT_EQ(generations.Of(path), std::nullopt);
}

TEST(ListGenerationsTest, EachServerStartsElsewhereAndALinkHasNone) {
  TempChatDir dir;
  dir.Write("r.nmss", "ann\r\n");
  ListGenerations one, two;
  EXPECT_NE(one.Of(dir.Path() + "r.nmss"), two.Of(dir.Path() + "r.nmss"));
  fs::create_symlink(dir.Path() + "r.nmss", dir.Path() + "ln.nmss");
  EXPECT_EQ(one.Of(dir.Path() + "ln.nmss"), std::nullopt);
}

}  // namespace
}  // namespace zorim
