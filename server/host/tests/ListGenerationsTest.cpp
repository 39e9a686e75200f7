// ListGenerationsTest.cpp: a list's GEN is read once while its file stays as it was, and
// read again after any change the server or a hand makes; a link is read every time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "HistoryLines.h"
#include "ListGenerations.h"
#include "TempChatDir.h"

namespace zorim {
namespace {

namespace fs = std::filesystem;

struct Counted {
  std::string path;
  int reads = 0;
  ListGenerations::Read Reader() {
    return [this]() -> std::optional<std::string> {
      ++reads;
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::nullopt;
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
  }
};

TEST(ListGenerationsTest, ReadOnceWhileTheFileStaysTheSame) {
  TempChatDir dir;
  dir.Write("r.nmss", "ann\r\nbob\r\n");
  ListGenerations generations;
  Counted list{dir.Path() + "r.nmss"};
  const auto first = generations.Of(list.path, list.Reader());
  EXPECT_EQ(first, MembersGeneration("ann\r\nbob\r\n"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(generations.Of(list.path, list.Reader()), first);
  EXPECT_EQ(list.reads, 1);

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* list;
  } changes[] = {
      // The server's own way: a new file renamed over the old one.
      {"replaced",
       [&] {
         dir.Write("r.tmp", "ann\r\n");
         fs::rename(dir.Path() + "r.tmp", list.path);
       },
       "ann\r\n"},
      // A hand edit in place, of the same size.
      {"rewritten in place",
       [&] {
         std::fstream out(list.path, std::ios::in | std::ios::out | std::ios::binary);
         out.write("cid\r\n", 5);
       },
       "cid\r\n"},
  };
  for (const Change& c : changes) {
    ::usleep(20000);  // past the file system's clock tick
    c.make();
    const int before = list.reads;
    EXPECT_EQ(generations.Of(list.path, list.Reader()), MembersGeneration(c.list)) << c.what;
    EXPECT_EQ(list.reads, before + 1) << c.what;
  }
  fs::remove(list.path);
  EXPECT_EQ(generations.Of(list.path, list.Reader()), std::nullopt);
}

TEST(ListGenerationsTest, ALinkIsReadEachTime) {
  TempChatDir dir;
  dir.Write("real", "ann\r\n");
  fs::create_symlink(dir.Path() + "real", dir.Path() + "ln.nmss");
  ListGenerations generations;
  Counted list{dir.Path() + "ln.nmss"};
  generations.Of(list.path, list.Reader());
  generations.Of(list.path, list.Reader());
  EXPECT_EQ(list.reads, 2);
}

}  // namespace
}  // namespace zorim
