// RoomHistoryTest.cpp: the room history on its own: catching up, restarts, damaged files,
// the bound on disk and the bounds in memory.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileIo.h"
#include "HistoryReply.h"
#include "RoomHistory.h"
#include "StoreError.h"
#include "TempChatDir.h"
#include "TextFile.h"

namespace zorim {
namespace {

constexpr const char* kEpochText = "00000000000000e1";
constexpr std::uint64_t kEpoch = 0xe1;

std::string Text(std::uint64_t seq) { return "ann:>> message " + std::to_string(seq); }

HistoryReply Reply(const RoomHistory& history, const std::string& room,
                   std::optional<std::uint64_t> after) {
  std::string bytes;
  history.AppendReply(room, after, bytes);
  const auto reply = ReadHistoryReply(bytes);
  if (!reply) ADD_FAILURE() << "not a history reply: " << bytes;
  return reply.value_or(HistoryReply{});
}

std::vector<std::uint64_t> Seqs(const HistoryReply& reply) {
  std::vector<std::uint64_t> seqs;
  for (const HistoryEntry& entry : reply.entries) seqs.push_back(entry.seq);
  return seqs;
}

std::vector<std::uint64_t> Range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> seqs;
  for (std::uint64_t seq = first; seq <= last; ++seq) seqs.push_back(seq);
  return seqs;
}

// System calls replaced for the life of the object.
class Injected {
 public:
  Injected() : saved_(SystemCalls()) {}
  ~Injected() { SystemCalls() = saved_; }

 private:
  FileSystemCalls saved_;
};

// What a reader is told while a post's record is on its way to the file.
struct Onlooker {
  const RoomHistory* history = nullptr;
  std::uint64_t writing = 0;  // the number of the post being written
  int looks = 0, early = 0;
};
Onlooker* onlooker = nullptr;

void LookWhileWriting() {
  if (!onlooker) return;
  std::string out;
  ++onlooker->looks;
  if (onlooker->history->AppendReply("r.dlg", 0, out).newest >= onlooker->writing) {
    ++onlooker->early;
  }
}

std::size_t RecordsInFile(const TempChatDir& dir, const std::string& room) {
  const std::vector<std::string> lines = ReadAllLines(dir.Read(".history/" + room));
  return lines.empty() ? 0 : lines.size() - 1;
}

TEST(RoomHistoryTest, CatchUpGivesThePostsAfterTheAskedOne) {
  struct Case {
    std::uint64_t posts;
    std::optional<std::uint64_t> after;
    std::uint64_t first, last;  // the entries expected; none when first > last
  } cases[] = {
      {5, 0, 1, 5},
      {5, 3, 4, 5},
      {5, 5, 1, 0},
      {5, 6, 1, 0},
      {5, {}, 1, 0},
      {0, 0, 1, 0},
      {0, {}, 1, 0},
      {250, 0, 1, 200},
      {250, 49, 50, 249},
      {250, 50, 51, 250},
      {250, 249, 250, 250},
      // Only the last 1000 are kept: an older cursor gets the oldest kept ones.
      {1200, 0, 201, 400},
      {1200, 1100, 1101, 1200},
  };
  TempChatDir dir;
  RoomHistory history(dir.Path());
  int n = 0;
  for (const Case& c : cases) {
    const std::string room = "r" + std::to_string(n++) + ".dlg";
    for (std::uint64_t seq = 1; seq <= c.posts; ++seq) history.Append(room, Text(seq));
    const HistoryReply reply = Reply(history, room, c.after);
    const std::string label = room + " posts " + std::to_string(c.posts) + " after " +
                              (c.after ? std::to_string(*c.after) : "-");
    EXPECT_EQ(reply.header.newest, c.posts) << label;
    EXPECT_EQ(reply.header.count, reply.entries.size()) << label;
    EXPECT_EQ(Seqs(reply), Range(c.first, c.last)) << label;
    for (const HistoryEntry& entry : reply.entries) EXPECT_EQ(entry.text, Text(entry.seq)) << label;
  }
}

// Each post keeps the time it was written, in memory and in its file; a file of records
// from before times were kept is read, its posts without a time.
TEST(RoomHistoryTest, PostsKeepTheirTimesAndOlderRecordsHaveNone) {
  TempChatDir dir;
  { RoomHistory folder(dir.Path()); }  // makes .history/
  dir.Write(".history/r.dlg", "ZH1 00000000000000aa\r\n1 ann:>> old\r\n");
  {
    RoomHistory history(dir.Path());
    history.SetClock([] { return std::int64_t{1'800'000'000}; });
    history.Append("r.dlg", "ann:>> 2 new");
  }
  EXPECT_EQ(dir.Read(".history/r.dlg"),
            "ZH1 00000000000000aa\r\n1 ann:>> old\r\n2@1800000000 ann:>> 2 new\r\n");
  RoomHistory restarted(dir.Path());
  std::string bytes;
  restarted.AppendReply("r.dlg", 0, bytes, {true, 200});
  const auto timed = ReadHistoryReply(bytes, true);
  ASSERT_TRUE(timed);
  ASSERT_EQ(timed->entries.size(), 2u);
  EXPECT_FALSE(timed->entries[0].time);
  EXPECT_EQ(timed->entries[1].time, 1'800'000'000);
  EXPECT_EQ(timed->entries[1].text, "ann:>> 2 new");
  // Without times asked, the reply is the one older clients know; at most M when asked.
  EXPECT_EQ(Reply(restarted, "r.dlg", 0).entries[1].text, "ann:>> 2 new");
  bytes.clear();
  restarted.AppendReply("r.dlg", 0, bytes, {false, 1});
  EXPECT_EQ(Seqs(*ReadHistoryReply(bytes)), std::vector<std::uint64_t>{1});
}

TEST(RoomHistoryTest, RoomsAreNumberedApartAndKeepTheirEpoch) {
  TempChatDir dir;
  RoomHistory history(dir.Path());
  history.Append("a.dlg", "one");
  history.Append("b.dlg", "uno");
  history.Append("a.dlg", "two");
  const HistoryReply a = Reply(history, "a.dlg", 0);
  const HistoryReply b = Reply(history, "b.dlg", 0);
  EXPECT_EQ(a.header.newest, 2u);
  EXPECT_EQ(b.header.newest, 1u);
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_EQ(a.entries[1].text, "two");
  EXPECT_NE(a.header.epoch, b.header.epoch);
  EXPECT_EQ(Reply(history, "a.dlg", {}).header.epoch, a.header.epoch);
  // Identical posts in a row are two posts.
  history.Append("b.dlg", "uno");
  EXPECT_EQ(Seqs(Reply(history, "b.dlg", 0)), Range(1, 2));
}

// A run of the server that posts `posts` to room r and ends; gives the history's EPOCH.
std::uint64_t RunThatPosted(const TempChatDir& dir, std::uint64_t posts) {
  RoomHistory history(dir.Path());
  for (std::uint64_t seq = 1; seq <= posts; ++seq) history.Append("r.dlg", Text(seq));
  return Reply(history, "r.dlg", {}).header.epoch;
}

TEST(RoomHistoryTest, RestartContinuesTheSequence) {
  TempChatDir dir;
  const std::uint64_t epoch = RunThatPosted(dir, 3);
  RoomHistory again(dir.Path());
  EXPECT_EQ(Reply(again, "r.dlg", {}).header.newest, 3u);
  again.Append("r.dlg", Text(4));
  const HistoryReply reply = Reply(again, "r.dlg", 0);
  EXPECT_EQ(reply.header.epoch, epoch);
  EXPECT_EQ(Seqs(reply), Range(1, 4));
  for (const HistoryEntry& entry : reply.entries) EXPECT_EQ(entry.text, Text(entry.seq));
  // A room that never had a post gets a new epoch with every run.
  RoomHistory third(dir.Path());
  EXPECT_EQ(Reply(third, "r.dlg", {}).header.epoch, epoch);
  EXPECT_NE(Reply(third, "new.dlg", {}).header.epoch, Reply(again, "new.dlg", {}).header.epoch);
}

TEST(RoomHistoryTest, DamagedFileKeepsWhatCameBeforeTheDamage) {
  const std::string header = std::string("ZH1 ") + kEpochText + "\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no file
    bool sameEpoch;
    std::vector<std::uint64_t> kept;
  } cases[] = {
      {"whole", header + "1 a\r\n2 b\r\n", true, {1, 2}},
      {"header only", header, true, {}},
      {"last line cut short", header + "1 a\r\n2 b\r\n3 c", true, {1, 2}},
      {"cut inside the line end", header + "1 a\r\n2 b\r", true, {1}},
      {"line end without CR", header + "1 a\r\n2 b\n3 c\r\n", true, {1}},
      {"sequence goes back", header + "1 a\r\n3 b\r\n2 c\r\n4 d\r\n", true, {1, 3}},
      {"sequence repeats", header + "1 a\r\n1 b\r\n", true, {1}},
      {"record without number", header + "1 a\r\nxx\r\n2 b\r\n", true, {1}},
      {"sequence zero", header + "0 a\r\n1 b\r\n", true, {}},
      {"byte 26 in a text", header + "1 a\r\n2 b\032c\r\n", true, {1}},
      {"empty line", header + "1 a\r\n\r\n2 b\r\n", true, {1}},
      {"empty file", std::string(), false, {}},
      {"no file", std::nullopt, false, {}},
      {"header of another format", std::string("ZH2 ") + kEpochText + "\r\n1 a\r\n", false, {}},
      {"epoch too short", "ZH1 00e1\r\n1 a\r\n", false, {}},
      {"epoch in capitals", "ZH1 00000000000000E1\r\n1 a\r\n", false, {}},
      {"header cut short", std::string("ZH1 ") + kEpochText, false, {}},
      {"garbage", "\x01\x02garbage\r\n1 a\r\n", false, {}},
  };
  for (const Case& c : cases) {
    TempChatDir dir;
    RoomHistory make(dir.Path());  // makes the folder
    if (c.file) dir.Write(".history/r.dlg", *c.file);
    std::uint64_t epoch;
    {
      RoomHistory history(dir.Path());
      const HistoryReply before = Reply(history, "r.dlg", 0);
      EXPECT_EQ(before.header.epoch == kEpoch, c.sameEpoch) << c.what;
      EXPECT_EQ(Seqs(before), c.kept) << c.what;
      const std::uint64_t newest = c.kept.empty() ? 0 : c.kept.back();
      EXPECT_EQ(before.header.newest, newest) << c.what;
      epoch = before.header.epoch;
      // The server goes on: the next post follows the last good one and the file is whole.
      history.Append("r.dlg", "next");
      EXPECT_EQ(Reply(history, "r.dlg", {}).header.newest, newest + 1) << c.what;
    }
    RoomHistory restarted(dir.Path());
    const HistoryReply after = Reply(restarted, "r.dlg", 0);
    EXPECT_EQ(after.header.epoch, epoch) << c.what;
    std::vector<std::uint64_t> expected = c.kept;
    expected.push_back(expected.empty() ? 1 : expected.back() + 1);
    EXPECT_EQ(Seqs(after), expected) << c.what;
    EXPECT_EQ(after.entries.back().text, "next") << c.what;
    EXPECT_EQ(RecordsInFile(dir, "r.dlg"), expected.size()) << c.what;
  }
}

TEST(RoomHistoryTest, FileKeepsAtMostTwoThousandAndIsCutToOneThousand) {
  TempChatDir dir;
  RoomHistory history(dir.Path());
  struct Step {
    std::uint64_t postsTo;
    std::size_t records;
    std::uint64_t firstOnDisk;
  } steps[] = {
      {1, 1, 1}, {2000, 2000, 1}, {2001, 1000, 1002}, {3001, 2000, 1002}, {3002, 1000, 2003}};
  std::uint64_t posted = 0;
  for (const Step& step : steps) {
    while (posted < step.postsTo) history.Append("r.dlg", Text(++posted));
    EXPECT_EQ(RecordsInFile(dir, "r.dlg"), step.records) << step.postsTo;
    const std::vector<std::string> lines = ReadAllLines(dir.Read(".history/r.dlg"));
    const auto first = ParseHistoryRecord(lines.at(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seq, step.firstOnDisk) << step.postsTo;
    EXPECT_EQ(ParseHistoryRecord(lines.back())->seq, step.postsTo);
    // What a restart reads from it: the last 1000, numbered on.
    RoomHistory restarted(dir.Path());
    const HistoryReply reply = Reply(restarted, "r.dlg", step.postsTo - 1);
    EXPECT_EQ(reply.header.newest, step.postsTo);
    EXPECT_EQ(Seqs(Reply(restarted, "r.dlg", 0)).front(),
              step.postsTo > kHistoryKept ? step.postsTo - kHistoryKept + 1 : 1);
  }
}

// A history that cannot be written is told, naming its file, at every post that misses
// it; replies go on from memory, and the file catches up whole once it can be written.
// (The folder is blocked by a plain file of its name: even root cannot write through that.)
TEST(RoomHistoryTest, WriteFailuresAreToldAndRepliesStayWhole) {
  TempChatDir dir;
  dir.Write(".history", "");
  RoomHistory history(dir.Path());
  std::vector<std::string> told;
  history.ReportWriteFailures([&](const std::string& what) { told.push_back(what); });
  history.Append("r.dlg", Text(1));
  history.Append("r.dlg", Text(2));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find(history.FileOf("r.dlg")), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("Not a directory"), std::string::npos) << told[0];
  EXPECT_EQ(Seqs(Reply(history, "r.dlg", 0)), Range(1, 2));

  std::filesystem::remove(dir.Path() + ".history");
  history.Append("r.dlg", Text(3));
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(RecordsInFile(dir, "r.dlg"), 3u);
}

// At the descriptor limit (or any failure to read but a missing file) the history is not
// taken for lost: the request fails, nothing is kept, the file stays as it is, and the
// next request reads it.
TEST(RoomHistoryTest, AHistoryThatCannotBeReadIsLeftAsItIs) {
  TempChatDir dir;
  const std::uint64_t epoch = RunThatPosted(dir, 50);
  const std::string file = dir.Read(".history/r.dlg");
  RoomHistory history(dir.Path());
  std::vector<std::string> told;
  history.ReportWriteFailures([&](const std::string& what) { told.push_back(what); });
  {
    Injected injected;
    SystemCalls().open = [](const char* path, int flags, mode_t mode) {
      if (std::string_view(path).find("/.history/") == std::string_view::npos) {
        return ::open(path, flags, mode);
      }
      errno = EMFILE;
      return -1;
    };
    std::string out;
    EXPECT_THROW(history.AppendReply("r.dlg", 0, out), StoreError);
    EXPECT_TRUE(out.empty());
    history.Append("r.dlg", "ann:>> not numbered");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Too many open files"), std::string::npos) << told[0];
    EXPECT_THROW(history.AppendReply("r.dlg", {}, out), StoreError);
  }
  EXPECT_EQ(dir.Read(".history/r.dlg"), file);
  const HistoryReply reply = Reply(history, "r.dlg", 45);
  EXPECT_EQ(reply.header.epoch, epoch);
  EXPECT_EQ(Seqs(reply), Range(46, 50));
  history.Append("r.dlg", Text(51));
  EXPECT_EQ(Seqs(Reply(history, "r.dlg", 50)), Range(51, 51));
}

// No reader learns a post's number before its record is in the file: not while it is
// appended, nor while a file written whole is prepared, kept in memory or not.
TEST(RoomHistoryTest, APostIsToldOnlyOnceItsRecordIsWritten) {
  struct Case {
    const char* what;
    std::size_t maxRooms;
    std::uint64_t postsBefore;  // none: the first post writes the file whole
  } cases[] = {
      {"appended, kept", 1024, 2},
      {"appended, read from the file", 0, 2},
      {"written whole, kept", 1024, 0},
      {"written whole, read from the file", 0, 0},
  };
  for (const Case& c : cases) {
    TempChatDir dir;
    RoomHistory history(dir.Path(), {c.maxRooms, std::size_t{1} << 20});
    for (std::uint64_t seq = 1; seq <= c.postsBefore; ++seq) history.Append("r.dlg", Text(seq));
    Onlooker look{&history, c.postsBefore + 1};
    {
      Injected injected;
      SystemCalls().write = [](int fd, const void* data, std::size_t size) {
        LookWhileWriting();
        return ::write(fd, data, size);
      };
      SystemCalls().rename = [](const char* from, const char* to) {
        LookWhileWriting();
        return ::rename(from, to);
      };
      onlooker = &look;
      history.Append("r.dlg", Text(c.postsBefore + 1));
      onlooker = nullptr;
    }
    EXPECT_GT(look.looks, 0) << c.what;
    EXPECT_EQ(look.early, 0) << c.what;
    EXPECT_EQ(Reply(history, "r.dlg", {}).header.newest, c.postsBefore + 1) << c.what;
  }
}

// Posts told while their file could not be written: after a restart, each number a
// reader was told still holds its text under its EPOCH, or the EPOCH is another.
TEST(RoomHistoryTest, NoNumberToldComesBackAfterAWriteFailure) {
  struct Case {
    const char* what;
    bool unlinkFails;
    bool epochChanges;
    std::uint64_t told;  // the newest number told during the failure
  } cases[] = {
      // The file goes, and the posts are told from memory: a restart begins anew.
      {"the file is removed", false, true, 5},
      // The file stays as it was: the posts are left out of the history.
      {"the file cannot be removed either", true, false, 3},
  };
  for (const Case& c : cases) {
    TempChatDir dir;
    std::map<std::uint64_t, std::string> told;
    std::uint64_t epoch;
    {
      RoomHistory history(dir.Path());
      for (std::uint64_t seq = 1; seq <= 3; ++seq) history.Append("r.dlg", Text(seq));
      {
        Injected injected;
        SystemCalls().write = [](int, const void*, std::size_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        };
        if (c.unlinkFails) {
          SystemCalls().unlink = [](const char*) {
            errno = EROFS;
            return -1;
          };
        }
        history.Append("r.dlg", "ann:>> in the failure 1");
        history.Append("r.dlg", "ann:>> in the failure 2");
        const HistoryReply reply = Reply(history, "r.dlg", 0);
        epoch = reply.header.epoch;
        EXPECT_EQ(reply.header.newest, c.told) << c.what;
        for (const HistoryEntry& entry : reply.entries) told[entry.seq] = entry.text;
      }
    }
    RoomHistory restarted(dir.Path());
    restarted.Append("r.dlg", "ann:>> after the restart 1");
    restarted.Append("r.dlg", "ann:>> after the restart 2");
    const HistoryReply reply = Reply(restarted, "r.dlg", 0);
    EXPECT_EQ(reply.header.epoch != epoch, c.epochChanges) << c.what;
    if (reply.header.epoch != epoch) continue;
    std::map<std::uint64_t, std::string> now;
    for (const HistoryEntry& entry : reply.entries) now[entry.seq] = entry.text;
    for (const auto& [seq, text] : told) EXPECT_EQ(now[seq], text) << c.what << " SEQ " << seq;
  }
}

// A history lost while the server runs (its file removed, the room not in memory) begins
// again under an EPOCH never seen before; until its first post, every reader gets the same.
TEST(RoomHistoryTest, AHistoryBegunAnewNeverHasAnEpochSeenBefore) {
  TempChatDir dir;
  RoomHistory history(dir.Path(), {0, std::size_t{1} << 20});  // every use reads the file
  std::set<std::uint64_t> epochs;
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t epoch = Reply(history, "r.dlg", {}).header.epoch;
    EXPECT_EQ(Reply(history, "r.dlg", {}).header.epoch, epoch) << round;
    history.Append("r.dlg", Text(1));
    EXPECT_EQ(Reply(history, "r.dlg", 0).header.epoch, epoch) << round;
    EXPECT_TRUE(epochs.insert(epoch).second) << round;
    std::filesystem::remove(history.FileOf("r.dlg"));
  }
}

TEST(RoomHistoryTest, RoomsBeyondTheMemoryLimitsAreReadFromTheirFiles) {
  struct Case {
    const char* what;
    HistoryLimits limits;
    std::size_t kept;
  } cases[] = {
      {"two rooms at most", {2, std::size_t{1} << 20}, 2},
      {"a few bytes at most", {1024, 300}, 1},  // room a's two short posts fit, no more
  };
  for (const Case& c : cases) {
    TempChatDir dir;
    RoomHistory history(dir.Path(), c.limits);
    for (const char* room : {"a.dlg", "b.dlg", "c.dlg"}) {
      history.Append(room, std::string(room) + " first");
      history.Append(room, std::string(room == std::string("a.dlg") ? 1 : 200, 'x'));
    }
    for (const char* room : {"a.dlg", "b.dlg", "c.dlg"}) {
      // Asked twice: once loading, once from wherever it is then.
      for (int i = 0; i < 2; ++i) {
        const HistoryReply reply = Reply(history, room, 0);
        EXPECT_EQ(Seqs(reply), Range(1, 2)) << c.what << " " << room;
        ASSERT_EQ(reply.entries.size(), 2u);
        EXPECT_EQ(reply.entries[0].text, std::string(room) + " first") << c.what;
      }
      history.Append(room, "third");
      EXPECT_EQ(Reply(history, room, 2).entries.at(0).text, "third") << c.what << " " << room;
    }
    EXPECT_EQ(history.RoomsKept(), c.kept) << c.what;
  }
}

TEST(RoomHistoryTest, ReadersDuringPostsSeeWholePrefixes) {
  TempChatDir dir;
  // A tight byte limit, so that rooms also go and come back while readers load them.
  RoomHistory history(dir.Path(), {1024, 4000});
  constexpr std::uint64_t kPosts = 600;
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::uint64_t seen[2] = {0, 0};
      while (!done.load()) {
        for (int room = 0; room < 2; ++room) {
          std::string bytes;
          history.AppendReply("r" + std::to_string(room) + ".dlg", seen[room], bytes);
          const auto reply = ReadHistoryReply(bytes);
          if (!reply || reply->header.newest < seen[room]) {
            ++faults;
            continue;
          }
          for (const HistoryEntry& entry : reply->entries) {
            if (entry.seq != ++seen[room] || entry.text != Text(entry.seq)) ++faults;
          }
        }
      }
    });
  }
  for (std::uint64_t seq = 1; seq <= kPosts; ++seq) {
    history.Append("r0.dlg", Text(seq));
    history.Append("r1.dlg", Text(seq));
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(Reply(history, "r1.dlg", {}).header.newest, kPosts);
}

}  // namespace
}  // namespace zorim
