// CrashTest.cpp: the real server killed (SIGKILL) at random instants under a mixed load of
// joins, leaves and posts; after each restart every room file must be whole and agree with
// what the server confirmed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "TempChatDir.h"
#include "TextFile.h"

namespace zorim {
namespace {

using namespace std::chrono_literals;

class ServerProcess {
 public:
  explicit ServerProcess(std::string workDir) : workDir_(std::move(workDir)) {}
  ~ServerProcess() { Kill(); }

  void Start() {
    try {
      LoopbackPeer held(6991);
      FAIL() << "another program holds port 6991, which this test's server needs: stop it "
                "and run the test again";
    } catch (const std::exception&) {
      // Free, as it must be.
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(workDir_.c_str()) != 0) ::_exit(127);
      ::freopen("/dev/null", "w", stderr);
      ::execl(ZORIMSERV_PATH, "zorimserv", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      try {
        LoopbackPeer probe(6991);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(10ms);
      }
    }
    FAIL() << "the server did not start";
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string workDir_;
  pid_t pid_ = -1;
};

struct Ledger {
  std::mutex lock;
  std::set<std::string> joined;   // the join reply arrived whole
  std::set<std::string> leaving;  // a leave was sent, finished or not
  std::set<std::string> left;     // the leave finished while the server lived on
};

bool Ask(const std::string& request, std::string& reply) {
  try {
    reply = Exchange(6991, request);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One client of the load: joins, leaves its own names again, and posts.
void Load(int id, int round, Ledger& ledger, const std::atomic<bool>& stop) {
  std::mt19937 random(id * 1000 + round);
  std::vector<std::string> mine;
  for (int i = 0; !stop; ++i) {
    const int dice = static_cast<int>(random() % 4);
    std::string reply;
    if (dice < 2 || mine.empty()) {
      const std::string name =
          "t" + std::to_string(id) + "-r" + std::to_string(round) + "-" + std::to_string(i);
      if (!Ask("+r.nms+r.dlg+" + name + "++\r\n", reply)) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (reply.starts_with("Y\r\n") && reply.ends_with("\r\n" + name + "\r\n")) {
        std::lock_guard guard(ledger.lock);
        ledger.joined.insert(name);
        mine.push_back(name);
      }
    } else if (dice == 2) {
      const std::string name = mine.back();
      mine.pop_back();
      {
        std::lock_guard guard(ledger.lock);
        ledger.leaving.insert(name);
      }
      // The server closes a leave's connection once it is handled, or dies. An answer to
      // the next request tells the two apart.
      if (Ask("-r.nms+r.dlg+" + name + "+\r\nOTK/\\\r\n", reply) && reply.empty() &&
          Ask(":<<\r\n", reply) && reply.ends_with("\r\n")) {
        std::lock_guard guard(ledger.lock);
        ledger.left.insert(name);
      }
    } else {
      Ask("r.nms+r.dlg+t" + std::to_string(id) + ":>> message " + std::to_string(i) + " " +
              std::string(300, 'x') + "\r\n",
          reply);
    }
  }
}

void CheckRoom(const TempChatDir& dir, const Ledger& ledger) {
  const std::string list = dir.Read("r.nmss");
  const auto count = ParseCount(dir.Read("r.nms"));
  ASSERT_TRUE(count.has_value()) << dir.Read("r.nms");
  EXPECT_TRUE(list.empty() || list.ends_with("\r\n")) << "a partial line ends the list";
  std::set<std::string> names;
  int lines = 0;
  const std::regex nameShape("t[0-9]+-r[0-9]+-[0-9]+");
  LineReader reader(list);
  while (!reader.AtEnd()) {
    const std::string name = reader.Next();
    EXPECT_TRUE(std::regex_match(name, nameShape)) << "partial name '" << name << "'";
    names.insert(name);
    ++lines;
  }
  EXPECT_EQ(*count, lines) << "count and list disagree";
  for (const std::string& name : ledger.joined) {
    if (!ledger.leaving.count(name)) {
      EXPECT_TRUE(names.count(name)) << name << " was lost";
    }
  }
  for (const std::string& name : ledger.left) EXPECT_FALSE(names.count(name)) << name;

  const std::string log = dir.Read("ERRORS.txt");
  EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << "a partial line ends the join log";
  LineReader logReader(log);
  while (!logReader.AtEnd()) {
    const std::string first = logReader.Next(), second = logReader.Next();
    EXPECT_TRUE(ParseCount(first).has_value() && first == second) << first << "/" << second;
  }

  const std::string dialog = dir.Exists("r.dlg") ? dir.Read("r.dlg") : "";
  const std::regex message("(t[0-9]+:>> message [0-9]+ x{300}\r\n)?");
  EXPECT_TRUE(std::regex_match(dialog, message)) << "dialog: " << dialog.substr(0, 60);
}

TEST(CrashTest, RoomFilesSurviveKillsWhole) {
  TempChatDir dir;
  dir.MakeRoom("r");
  ServerProcess server(dir.Root());
  server.Start();
  Ledger ledger;
  std::mt19937 random(20261214);
  // Twelve rounds at least, and more (up to 40) until enough leaves were confirmed: on a
  // busy machine the writer, which yields to the polls, gets through less per round.
  for (int round = 0; round < 40 && (round < 12 || ledger.left.size() <= 5u); ++round) {
    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    for (int id = 0; id < 4; ++id) {
      clients.emplace_back(Load, id, round, std::ref(ledger), std::cref(stop));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 200));
    server.Kill();
    stop = true;
    for (std::thread& client : clients) client.join();
    server.Start();  // rolls back what the kill cut short
    CheckRoom(dir, ledger);
    if (HasFailure()) break;
  }
  EXPECT_GT(ledger.joined.size(), 20u) << "the load hardly ran";
  EXPECT_GT(ledger.left.size(), 5u) << "the load hardly ran";
}

}  // namespace
}  // namespace zorim
