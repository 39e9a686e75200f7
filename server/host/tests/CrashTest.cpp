// CrashTest.cpp: the real server killed (SIGKILL) at random instants under a mixed load of
// joins, leaves and posts; after each restart every room file must be whole and agree with
// what the server confirmed, and every post a held poll was told must still be in the
// room's history under the number it was told, or the history's EPOCH must be another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "HistoryLines.h"
#include "RoomHistory.h"
#include "HistoryReply.h"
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

// What the history told its readers: each (EPOCH, SEQ) with its text.
struct Told {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> posts;
  int contradictions = 0;  // one number told with two texts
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
      Ask("r.nms+r.dlg+t" + std::to_string(id) + ":>> message " + std::to_string(round) + "-" +
              std::to_string(i) + " " + std::string(300, 'x') + "\r\n",
          reply);
    }
  }
}

// A reader of the room's history, as a desktop follows it: held polls that name the EPOCH
// they know, each reply's posts noted as told.
void Follow(Told& told, const std::atomic<bool>& stop) {
  std::uint64_t epoch = 0, last = 0;
  bool synced = false;
  while (!stop) {
    std::string reply;
    const std::string line = synced ? HeldPollLine(RoomFiles("r"), last, std::nullopt, epoch)
                                    : HistoryPollLine(RoomFiles("r"), 0);
    const auto parsed = Ask(line + "\r\n", reply) ? ReadHistoryReply(reply) : std::nullopt;
    if (!parsed) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    {
      std::lock_guard guard(told.lock);
      for (const HistoryEntry& entry : parsed->entries) {
        const auto [it, added] =
            told.posts.try_emplace({parsed->header.epoch, entry.seq}, entry.text);
        if (!added && it->second != entry.text) ++told.contradictions;
      }
    }
    if (!synced || parsed->header.epoch != epoch) last = 0;
    synced = true;
    epoch = parsed->header.epoch;
    if (!parsed->entries.empty()) last = parsed->entries.back().seq;
    last = std::min(last, parsed->header.newest);
  }
}

// The history file as a restart reads it: its EPOCH and its records up to the first damage.
struct HistoryOnDisk {
  std::optional<std::uint64_t> epoch;
  std::map<std::uint64_t, std::string> posts;
};

HistoryOnDisk ReadHistoryFile(const TempChatDir& dir) {
  HistoryOnDisk disk;
  if (!dir.Exists(".history/r.dlg")) return disk;
  const std::string data = dir.Read(".history/r.dlg");
  std::size_t pos = data.find("\r\n");
  if (pos == std::string::npos || !data.starts_with("ZH1 ")) return disk;
  disk.epoch = ParseEpoch(std::string_view(data).substr(4, pos - 4));
  for (pos += 2;;) {
    const std::size_t end = data.find("\r\n", pos);
    if (end == std::string::npos) break;  // nothing, or a record cut short
    const auto entry = ParseHistoryRecord(std::string_view(data).substr(pos, end - pos));
    if (!entry) break;
    disk.posts[entry->seq] = entry->text;
    pos = end + 2;
  }
  return disk;
}

// Every post told under the EPOCH the file holds is there with its text (or older than
// what the file keeps); none was told beyond the file's last record.
void CheckToldHistory(const TempChatDir& dir, Told& told) {
  const HistoryOnDisk disk = ReadHistoryFile(dir);
  std::lock_guard guard(told.lock);
  EXPECT_EQ(told.contradictions, 0) << "one number told with two texts";
  if (!disk.epoch) return;  // the history begins anew, under another EPOCH
  const std::uint64_t first = disk.posts.empty() ? 1 : disk.posts.begin()->first;
  for (const auto& [key, text] : told.posts) {
    if (key.first != *disk.epoch || key.second < first) continue;
    const auto kept = disk.posts.find(key.second);
    ASSERT_TRUE(kept != disk.posts.end())
        << "SEQ " << key.second << " was told but is not in the file: another post would get it";
    EXPECT_EQ(kept->second, text) << "SEQ " << key.second;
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
  const std::regex message("(t[0-9]+:>> message [0-9]+-[0-9]+ x{300}\r\n)?");
  EXPECT_TRUE(std::regex_match(dialog, message)) << "dialog: " << dialog.substr(0, 60);
}

TEST(CrashTest, RoomFilesSurviveKillsWhole) {
  TempChatDir dir;
  dir.MakeRoom("r");
  ServerProcess server(dir.Root());
  server.Start();
  Ledger ledger;
  Told told;
  std::mt19937 random(20261214);
  // Twelve rounds at least, and more (up to 40) until enough leaves were confirmed: on a
  // busy machine the writer, which yields to the polls, gets through less per round.
  for (int round = 0; round < 40 && (round < 12 || ledger.left.size() <= 5u); ++round) {
    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    for (int id = 0; id < 4; ++id) {
      clients.emplace_back(Load, id, round, std::ref(ledger), std::cref(stop));
    }
    for (int reader = 0; reader < 2; ++reader) {
      clients.emplace_back(Follow, std::ref(told), std::cref(stop));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 200));
    server.Kill();
    stop = true;
    for (std::thread& client : clients) client.join();
    CheckToldHistory(dir, told);
    server.Start();  // rolls back what the kill cut short
    CheckRoom(dir, ledger);
    if (HasFailure()) break;
  }
  EXPECT_GT(ledger.joined.size(), 20u) << "the load hardly ran";
  EXPECT_GT(ledger.left.size(), 5u) << "the load hardly ran";
  EXPECT_GT(told.posts.size(), 20u) << "the readers hardly read";
}

}  // namespace
}  // namespace zorim
