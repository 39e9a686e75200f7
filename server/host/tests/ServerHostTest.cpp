// ServerHostTest.cpp: the server over real loopback TCP, on a port of its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "ServerHost.h"
#include "TempChatDir.h"
#include "TextFile.h"

namespace zorim {
namespace {

// Processor time used by this process so far, all threads.
std::chrono::microseconds ProcessorTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

class ServerHostTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(ModeratorPassword()); }
  void TearDown() override { Stop(); }

  void Start(ModeratorPassword password) {
    server = std::make_unique<Server>(dir.Path(), std::move(password));
    host = std::make_unique<ServerHost>(*server, "127.0.0.1", 0, 2);
    host->Start();
  }
  void Stop() { host.reset(); }
  std::string Ask(std::string_view bytes) { return Exchange(host->Port(), bytes); }

  TempChatDir dir;
  std::unique_ptr<Server> server;
  std::unique_ptr<ServerHost> host;
};

TEST_F(ServerHostTest, OneRequestPerConnection) {
  dir.MakeRoom("r");
  dir.Write("r.nmss", "ann\r\nbob\r\n");
  dir.Write("r.nms", "2");
  dir.Write("r.dlg", "ann:>> hi\r\n");
  // The second line is never read, so only the poll is answered.
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n:>>\r\n"), "ann:>> hi\r\n");
  // A leave followed by the hangup line: the leave is handled, the connection closed.
  EXPECT_EQ(Ask("-r.nms+r.dlg+ann+\r\nOTK/\\\r\n"), "");
  EXPECT_EQ(dir.Read("r.nmss"), "bob\r\n");
  EXPECT_EQ(Ask(":<<\r\n"), "ann\r\n");
  EXPECT_EQ(Ask("OTK/\\\r\n"), "");
  // Nothing is sent on connect, and a bare LF ends a line as well.
  EXPECT_EQ(Ask(":>>\n"), "\r\n");
}

// The store and the host share one watch on the chat directory: a change by hand reaches
// the kept member lists (the next join), the poll cache and the held polls from it.
TEST_F(ServerHostTest, OneWatchServesTheListsAndThePolls) {
  std::size_t watches = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error).string() == "anon_inode:inotify") ++watches;
  }
  EXPECT_EQ(watches, 1u);
  dir.MakeRoom("r");
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann++\r\n"), "Y\r\n1\r\nann\r\n");
  EXPECT_EQ(Ask("r.nms+r.dlg+ann:>> one\r\n"), "");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "ann:>> one\r\n");
  dir.Write("r.nmss", "bob\r\n");
  dir.Write("r.nms", "1");
  dir.Write("r.dlg", "by hand\r\n");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "by hand\r\n");
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann++\r\n"), "Y\r\n2\r\nbob\r\nann\r\n");
}

TEST_F(ServerHostTest, FailedRequestSendsWhatItWroteAndTheServerGoesOn) {
  dir.MakeRoom("r");
  std::filesystem::remove(dir.Path() + "ERRORS.txt");
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann++\r\n"), "Y\r\n");
  EXPECT_EQ(Ask("?r.nms+../x+\r\n"), "");
  EXPECT_EQ(Ask("\r\n"), "");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "\r\n");
}

TEST_F(ServerHostTest, LineLimit) {
  dir.MakeRoom("r");
  const std::string prefix = "r.nms+r.dlg+";
  // 16383 bytes and CR LF: handled.
  const std::string fits = prefix + std::string(16383 - prefix.size(), 'x');
  EXPECT_EQ(Ask(fits + "\r\n"), "");
  EXPECT_EQ(dir.Read("r.dlg"), fits.substr(prefix.size()) + "\r\n");
  // 16384 bytes and CR LF: not handled.
  dir.Write("r.dlg", "kept\r\n");
  EXPECT_EQ(Ask(fits + "y\r\n"), "");
  EXPECT_EQ(dir.Read("r.dlg"), "kept\r\n");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "kept\r\n");
}

TEST_F(ServerHostTest, PeerClosingMidLineChangesNothing) {
  dir.MakeRoom("r");
  {
    LoopbackPeer peer(host->Port());
    peer.Send("r.nms+r.dlg+half a line");
  }
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "");  // the poll fails: no dialog file was written
  EXPECT_FALSE(dir.Exists("r.dlg"));
}

TEST_F(ServerHostTest, IdlePeersDoNotHoldUpOthers) {
  dir.MakeRoom("r");
  dir.Write("r.dlg", "hi\r\n");
  std::vector<std::unique_ptr<LoopbackPeer>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<LoopbackPeer>(host->Port()));
    if (i % 2) idle.back()->Send("?r.nms+r.d");  // half a line, then silence
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "hi\r\n");
}

TEST_F(ServerHostTest, PeerThatDoesNotReadDoesNotBlockOthers) {
  dir.MakeRoom("r");
  std::string list;
  const int members = 200000;
  for (int i = 0; i < members; ++i) list += "member-number-" + std::to_string(i) + "\r\n";
  dir.Write("r.nmss", list);
  dir.Write("r.nms", std::to_string(members));
  LoopbackPeer stuck(host->Port());
  stuck.Send("+r.nms+r.dlg+late++\r\n");  // a reply of some megabytes that nobody reads
  // Once the join is handled (it empties the dialog file) its reply waits on the peer.
  const std::string joined = std::to_string(members + 1) + "\r\n";
  for (int i = 0; i < 500 && dir.Read("r.nms") != joined; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("r.nms+r.dlg+still served\r\n"), "");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "still served\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(dir.Read("r.nms"), joined);
}

TEST_F(ServerHostTest, ConcurrentJoinsKeepCountAndListTogether) {
  dir.MakeRoom("r");
  const int peers = 8, each = 25;
  std::vector<std::future<void>> runs;
  for (int p = 0; p < peers; ++p) {
    runs.push_back(std::async(std::launch::async, [this, p] {
      for (int i = 0; i < each; ++i) {
        const std::string name = "u" + std::to_string(p) + "-" + std::to_string(i);
        const std::string reply = Ask("+r.nms+r.dlg+" + name + "++\r\n");
        EXPECT_EQ(reply.substr(0, 3), "Y\r\n") << name;
        EXPECT_NE(reply.find("\r\n" + name + "\r\n"), std::string::npos) << name;
      }
    }));
  }
  for (auto& run : runs) run.get();
  const int total = peers * each;
  EXPECT_EQ(dir.Read("r.nms"), std::to_string(total) + "\r\n");
  const auto names = ReadAllLines(dir.Read("r.nmss"));
  EXPECT_EQ(names.size(), std::size_t(total));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), std::size_t(total));
  const auto log = ReadAllLines(dir.Read("ERRORS.txt"));
  ASSERT_EQ(log.size(), std::size_t(2 * total));
  for (int i = 0; i < total; ++i) {
    EXPECT_EQ(log[2 * i], std::to_string(i + 1));
    EXPECT_EQ(log[2 * i + 1], std::to_string(i + 1));
  }
}

TEST_F(ServerHostTest, ConcurrentPostsLeaveOneWholeLine) {
  dir.MakeRoom("r");
  std::vector<std::future<void>> runs;
  for (int p = 0; p < 8; ++p) {
    runs.push_back(std::async(std::launch::async, [this, p] {
      for (int i = 0; i < 25; ++i) {
        Ask("r.nms+r.dlg+u" + std::to_string(p) + ":>> " + std::string(500, char('a' + p)) +
            "\r\n");
      }
    }));
  }
  for (auto& run : runs) run.get();
  const std::string last = dir.Read("r.dlg");
  ASSERT_EQ(last.size(), 2 + 4 + 500 + 2u) << last;
  const char mark = last[1];
  EXPECT_EQ(last, "u" + std::string(1, mark) + ":>> " + std::string(500, char('a' + mark - '0')) +
                      "\r\n");
}

TEST_F(ServerHostTest, ModeratorJoinIsMarked) {
  Stop();
  Start(ModeratorPassword(ModeratorPassword::Hash("s3cret")));
  dir.MakeRoom("r");
  EXPECT_EQ(Ask("+r.nms+r.dlg+mod+s3cret+\r\n"), "YP\r\n1\r\nmod\r\n");
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann+wrong+\r\n"), "Y\r\n2\r\nmod\r\nann\r\n");
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann+s3cret+\r\n"), "NP\r\n");
}

TEST_F(ServerHostTest, JoinsLeavesAndPostsRunOneAfterTheOther) {
  dir.MakeRoom("r");
  const int peers = 6, rounds = 20;
  std::vector<std::future<void>> runs;
  for (int p = 0; p < peers; ++p) {
    runs.push_back(std::async(std::launch::async, [this, p] {
      for (int i = 0; i < rounds; ++i) {
        const std::string name = "u" + std::to_string(p) + "-" + std::to_string(i);
        Ask("+r.nms+r.dlg+" + name + "++\r\n");
        Ask("r.nms+r.dlg+" + name + ":>> " + std::string(300, char('a' + p)) + "\r\n");
        if (i % 2) Ask("-r.nms+r.dlg+" + name + "+\r\n");
      }
    }));
  }
  for (auto& run : runs) run.get();
  const auto names = ReadAllLines(dir.Read("r.nmss"));
  EXPECT_EQ(names.size(), std::size_t(peers * rounds / 2));
  EXPECT_EQ(dir.Read("r.nms"), std::to_string(names.size()));  // a leave came last
  const auto log = ReadAllLines(dir.Read("ERRORS.txt"));
  ASSERT_EQ(log.size(), std::size_t(2 * peers * rounds));
  for (std::size_t i = 0; i < log.size(); i += 2) EXPECT_EQ(log[i], log[i + 1]) << i;
  const std::string last = Ask("?r.nms+r.dlg+\r\n");
  EXPECT_TRUE(last.empty() || last.size() == last.find(":>> ") + 4 + 300 + 2) << last;
}

// Whatever changes a dialog file by hand is seen by the very next poll, though polls are
// answered from memory.
TEST_F(ServerHostTest, HandEditsAreSeenByTheNextPoll) {
  dir.MakeRoom("r");
  ASSERT_EQ(Ask("r.nms+r.dlg+ann:>> one\r\n"), "");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "ann:>> one\r\n");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "ann:>> one\r\n");
  dir.Write("r.dlg", "edited in place\r\nmore\r\n");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "edited in place\r\n");
  dir.Write("r.dlg.new", "renamed over\r\n");
  std::filesystem::rename(dir.Path() + "r.dlg.new", dir.Path() + "r.dlg");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "renamed over\r\n");
  std::filesystem::remove(dir.Path() + "r.dlg");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "");  // a failed poll: no reply
  dir.Write("r.dlg", "back\r\n");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "back\r\n");
  // The chat directory itself moved away and back.
  std::filesystem::rename(dir.Path(), dir.Root() + "/moved");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "");
  std::filesystem::rename(dir.Root() + "/moved", dir.Path());
  dir.Write("r.dlg", "after the move\r\n");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "after the move\r\n");
}

// Peers that send nothing, or half a line, wait as long as they like (past the kernel's
// deferred accept) and hold up nobody; they are answered once their line is whole.
TEST_F(ServerHostTest, SilentAndHalfLinePeersAreNeverClosed) {
  dir.MakeRoom("r");
  dir.Write("r.dlg", "hi\r\n");
  LoopbackPeer silent(host->Port());
  LoopbackPeer half(host->Port());
  half.Send("?r.nms+r.");
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "hi\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  silent.Send("?r.nms+r.dlg+\r\n");
  half.Send("dlg+\r\n");
  EXPECT_EQ(silent.ReadAll(), "hi\r\n");
  EXPECT_EQ(half.ReadAll(), "hi\r\n");
}

// A reply far larger than the socket's buffers reaches a peer that reads late, whole,
// whether the writer sent it (a join) or an I/O thread (a poll).
TEST_F(ServerHostTest, LargeRepliesReachSlowReadersWhole) {
  dir.MakeRoom("r");
  std::string list;
  for (int i = 0; i < 100000; ++i) list += "member-" + std::to_string(i) + "\r\n";
  dir.Write("r.nmss", list);
  dir.Write("r.nms", "100000");
  const std::string bigLine(3 << 20, 'x');
  dir.Write("big.dlg", bigLine + "\r\n");
  LoopbackPeer joiner(host->Port());
  LoopbackPeer poller(host->Port());
  joiner.Send("+r.nms+r.dlg+late++\r\n");
  poller.Send("?r.nms+big.dlg+\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(joiner.ReadAll(), "Y\r\n100001\r\n" + list + "late\r\n");
  EXPECT_EQ(poller.ReadAll(), bigLine + "\r\n");
}

// Changes with no poll after them (the writer's own renames, a hand edit) leave the I/O
// threads asleep: the server uses next to no processor time while nobody asks anything.
TEST_F(ServerHostTest, ChangesWithNoPollAfterThemLeaveTheServerIdle) {
  dir.MakeRoom("r");
  ASSERT_EQ(Ask("r.nms+r.dlg+ann:>> one\r\n"), "");
  dir.Write("r.dlg", "edited\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto before = ProcessorTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Two threads spinning would take about a second of processor time here.
  EXPECT_LT(ProcessorTime() - before, std::chrono::milliseconds(100));
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "edited\r\n");
}

}  // namespace
}  // namespace zorim
