// ServerHostTest.cpp: the server over real loopback TCP, on a port of its own.
#include <gtest/gtest.h>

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

// Runs the whole server behind real loopback connections and checks both the replies and the room
// files. Start builds the server, the io_context and the host, then lets two threads run the
// context; Stop undoes this, and a test may call the pair again to change the password. Ask makes
// one connection per request and returns everything sent before the server closes. The chat
// directory belongs to the fixture, so its files survive such a restart.
class ServerHostTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(ModeratorPassword()); }
  void TearDown() override { Stop(); }

  void Start(ModeratorPassword password) {
    server = std::make_unique<Server>(dir.Path(), std::move(password));
    io = std::make_unique<asio::io_context>();
    // Port 0 lets the system pick a free port, which Ask then gets from host->Port().
    host = std::make_unique<ServerHost>(
        *io, pool, *server, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The host starts before the threads because run() returns at once on a context that has no
    // work.
    host->Start();
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io->run(); });
  }
  void Stop() {
    // Stopping the context makes run() return even while connections are open. The threads must be
    // joined before anything they use is destroyed, and the host goes before the context it was
    // built on.
    io->stop();
    for (std::thread& t : threads) t.join();
    threads.clear();
    host.reset();
    io.reset();
  }
  std::string Ask(std::string_view bytes) { return Exchange(host->Port(), bytes); }

  TempChatDir dir;
  asio::thread_pool pool{1};
  std::unique_ptr<Server> server;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<ServerHost> host;
  std::vector<std::thread> threads;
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
  // This line names no room and no member, so the name in the answer comes from what the server
  // kept from an earlier connection.
  EXPECT_EQ(Ask(":<<\r\n"), "ann\r\n");
  EXPECT_EQ(Ask("OTK/\\\r\n"), "");
  // Nothing is sent on connect, and a bare LF ends a line as well.
  EXPECT_EQ(Ask(":>>\n"), "\r\n");
}

TEST_F(ServerHostTest, FailedRequestSendsWhatItWroteAndTheServerGoesOn) {
  dir.MakeRoom("r");
  std::filesystem::remove(dir.Path() + "ERRORS.txt");
  // A complete join reply goes on with the count and the names. Without ERRORS.txt the join fails
  // part way, and the client gets just the line written before that.
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann++\r\n"), "Y\r\n");
  EXPECT_EQ(Ask("?r.nms+../x+\r\n"), "");
  EXPECT_EQ(Ask("\r\n"), "");
  // MakeRoom creates no dialog file, so this blank answer also shows that the failed join had
  // already made an empty one.
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "\r\n");
}

TEST_F(ServerHostTest, LineLimit) {
  dir.MakeRoom("r");
  const std::string prefix = "r.nms+r.dlg+";
  // 16383 bytes and CR LF: handled.
  const std::string fits = prefix + std::string(16383 - prefix.size(), 'x');
  // The prefix is 12 bytes, so 16371 x's fill the line to 16383. The missing reply proves nothing
  // by itself, as a post is never answered; the dialog file shows that it was handled.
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
    // The inner block ends the peer's life, which closes the connection before any line end is
    // sent.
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
  // Half of the 200 peers send nothing at all and half stop in the middle of a line. The vector
  // keeps all of them connected while the polls below run.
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
  // Each line is 14 letters and dashes, up to 6 digits and CR LF, which makes a list of about 4.3
  // million bytes.
  for (int i = 0; i < members; ++i) list += "member-number-" + std::to_string(i) + "\r\n";
  dir.Write("r.nmss", list);
  dir.Write("r.nms", std::to_string(members));
  LoopbackPeer stuck(host->Port());
  stuck.Send("+r.nms+r.dlg+late++\r\n");  // a reply of some megabytes that nobody reads
  // Once the join is handled (it empties the dialog file) its reply waits on the peer.
  const std::string joined = std::to_string(members + 1) + "\r\n";
  // Waits at most 500 times 10 ms, about 5 seconds, and goes on as soon as the count file reads
  // 200001.
  for (int i = 0; i < 500 && dir.Read("r.nms") != joined; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("r.nms+r.dlg+still served\r\n"), "");
  EXPECT_EQ(Ask("?r.nms+r.dlg+\r\n"), "still served\r\n");
  // The bound is shorter than the peer's own 10 second limit, so an exchange that merely timed out
  // cannot pass as served.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(dir.Read("r.nms"), joined);
}

// Eight clients make 25 joins each, all with different names such as "u3-7". If two joins
// overlapped inside the server, a count, a name or a log line would be lost or out of order.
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
        // The line ends around the name make it match a whole line, so "u1-1" is not found inside
        // "u1-10".
        EXPECT_NE(reply.find("\r\n" + name + "\r\n"), std::string::npos) << name;
      }
    }));
  }
  // get() waits for the client and rethrows what it threw, so a failed connection fails the test.
  for (auto& run : runs) run.get();
  const int total = peers * each;
  EXPECT_EQ(dir.Read("r.nms"), std::to_string(total) + "\r\n");
  const auto names = ReadAllLines(dir.Read("r.nmss"));
  EXPECT_EQ(names.size(), std::size_t(total));
  // Putting the names in a set reveals duplicates that the plain size would hide.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), std::size_t(total));
  const auto log = ReadAllLines(dir.Read("ERRORS.txt"));
  // Each join logs its count twice, so 200 joins give 400 lines. The check must stop the test when
  // it fails, since the loop below indexes that far.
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
        // Digit and letter belong together: client 3 posts "u3:>> " and 500 times "d". A line
        // mixed from two posts would break that pairing.
        Ask("r.nms+r.dlg+u" + std::to_string(p) + ":>> " + std::string(500, char('a' + p)) +
            "\r\n");
      }
    }));
  }
  for (auto& run : runs) run.get();
  const std::string last = dir.Read("r.dlg");
  // 2 bytes for "u3", 4 for ":>> ", 500 letters and 2 for CR LF make 508.
  ASSERT_EQ(last.size(), 2 + 4 + 500 + 2u) << last;
  // Any client may be the last to write, so the expected line is rebuilt from the digit found: '3'
  // gives 'a' + 3, which is "d".
  const char mark = last[1];
  EXPECT_EQ(last, "u" + std::string(1, mark) + ":>> " + std::string(500, char('a' + mark - '0')) +
                      "\r\n");
}

TEST_F(ServerHostTest, ModeratorJoinIsMarked) {
  // SetUp started a server without a moderator password, so it is replaced by one that has a
  // password.
  Stop();
  Start(ModeratorPassword(ModeratorPassword::Hash("s3cret")));
  dir.MakeRoom("r");
  EXPECT_EQ(Ask("+r.nms+r.dlg+mod+s3cret+\r\n"), "YP\r\n1\r\nmod\r\n");
  // A wrong password does not refuse the join; the member enters as an ordinary one, marked "Y"
  // and not "YP".
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann+wrong+\r\n"), "Y\r\n2\r\nmod\r\nann\r\n");
  // "ann" is listed by now, so even with the right password the reply is "NP", with no count or
  // names after it.
  EXPECT_EQ(Ask("+r.nms+r.dlg+ann+s3cret+\r\n"), "NP\r\n");
}

}  // namespace
}  // namespace zorim
