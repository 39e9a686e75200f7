// HistoryClientBench.cpp: what the client shows when posts come faster than its polls, with
// room history and with the plain protocol, against the real server host in this process.
//   cutoff: one client cut off for 5 s (its polls are refused) while three others post 10
//           messages each, spread over the 5 s; then it reconnects.
//   flood:  10 clients poll while four posters send 250 messages each as fast as they can.
// Each run starts a fresh chat directory and server; every client's chat log is compared
// with the room's history as the server numbered it. Loopback only; every wait is bounded.
// Usage: history_client_bench [cutoff|flood|all] [history|plain|both]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChatSession.h"
#include "HistoryLines.h"
#include "HistoryReply.h"
#include "Server.h"
#include "ServerHost.h"

namespace zorim {
namespace {

const std::string kRoomPrefix = "AllInZorim.nms+AllInZorim.dlg+";

// One request on a blocking socket: sends `line`, reads until the server closes.
std::string Exchange(quint16 port, const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string out = line + "\r\n";
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
      char buffer[65536];
      for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, got);
    }
  }
  ::close(fd);
  return reply;
}

// The room's posts in the server's order, as its history numbers them.
std::vector<std::string> ServerOrder(quint16 port) {
  std::vector<std::string> posts;
  for (std::uint64_t after = 0;;) {
    const auto reply = ReadHistoryReply(
        Exchange(port, HistoryPollLine(Room{"AllInZorim.nms", "AllInZorim.dlg"}, after)));
    if (!reply || reply->entries.empty()) return posts;
    for (const HistoryEntry& entry : reply->entries) {
      posts.push_back(entry.text);
      after = entry.seq;
    }
  }
}

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Waits until `done` or `limitMs` have passed; gives whether `done` came.
template <typename Done>
bool WaitFor(Done done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    Wait(5);
  }
  return true;
}

class Silent : public ErrorDisplay {
 public:
  void Show(const QString&) override {}
  void Update(const QString&) override {}
};

class LogView : public ChatView {
 public:
  QByteArray TakeMessageText() override { return {}; }
  void AppendToLog(const QByteArray& line) override { log.push_back(line.toStdString()); }
  void ShowNotice(const QByteArray&) override {}
  void ShowLogin() override {}
  void HideChat() override {}
  void ShowUnsent(int, const QByteArray&) override {}
  void ShowSent(int) override {}
  std::vector<std::string> log;
};

// A client without windows, its poll timer at 10 ms.
struct Client {
  Client(quint16 port, const QString& dir, const QByteArray& name, bool history)
      : hook(display, ErrorLog(dir + "/ConErr-" + name + ".log")),
        channel("127.0.0.1", port),
        session(state, channel, hook) {
    hook.Install();
    session.SetView(&view);
    session.SetAskHistory(history);
    bool joined = false;
    session.Login(name, "", "", [&](LoginResult) { joined = true; }, {});
    if (!WaitFor([&] { return joined && session.InRoom(); }, 10000)) qFatal("login failed");
    QObject::connect(&timer, &QTimer::timeout, [this] { session.TmNewTimer(); });
    timer.start(10);
    const HistoryCursor& cursor = session.History();
    if (!WaitFor([&] { return !cursor.ProbeDue() && (cursor.Synced() || !cursor.Extended()); },
                 10000)) {
      qFatal("no answer to the probe");
    }
  }
  Silent display;
  ErrorHook hook;
  ChatState state;
  RequestChannel channel;
  ChatSession session;
  LogView view;
  QTimer timer;
};

// A fresh chat directory with the default room, and the server host on it.
struct ServerUnderTest {
  ServerUnderTest() : server((dir.path() + "/dialogi/").toStdString()) {
    QDir().mkpath(dir.path() + "/dialogi");
    for (const auto& [name, bytes] : {std::pair{"AllInZorim.nms", "0"},
                                      {"AllInZorim.nmss", ""},
                                      {"AllInZorim.dlg", ""},
                                      {"ERRORS.txt", ""}}) {
      QFile file(dir.path() + "/dialogi/" + name);
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0) qFatal("cannot make the room");
    }
    host = std::make_unique<ServerHost>(server, "127.0.0.1", 0, 2);
    host->Start();
  }
  quint16 Port() const { return host->Port(); }
  QTemporaryDir dir;
  Server server;
  std::unique_ptr<ServerHost> host;
};

// How a client's log compares with the server's order.
void Report(const char* what, const std::vector<std::string>& log,
            const std::vector<std::string>& order) {
  std::multiset<std::string> shown(log.begin(), log.end());
  int repeats = 0;
  for (auto it = shown.begin(); it != shown.end(); it = shown.upper_bound(*it)) {
    repeats += static_cast<int>(shown.count(*it)) - 1;
  }
  const std::set<std::string> posted(order.begin(), order.end());
  int missing = 0;
  for (const std::string& post : posted) missing += shown.count(post) == 0;
  // Whether what was shown came in the server's order, gaps allowed.
  std::size_t next = 0;
  for (const std::string& post : order) next += next < log.size() && log[next] == post;
  std::printf(
      "%s posted=%zu shown=%zu missing=%d repeats=%d all_in_server_order=%s "
      "shown_in_server_order=%s\n",
      what, order.size(), log.size(), missing, repeats, log == order ? "yes" : "no",
      next == log.size() ? "yes" : "no");
}

// Posts `count` lines as `name`, `gapMs` apart; `posted` counts them.
void Poster(quint16 port, std::string name, int count, int gapMs, std::atomic<int>& posted) {
  for (int i = 1; i <= count; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%s:>> message %03d", name.c_str(), i);
    Exchange(port, kRoomPrefix + text);
    ++posted;
    if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
}

void Cutoff(bool history) {
  ServerUnderTest server;
  Client client(server.Port(), server.dir.path(), "watcher", history);
  // Cut off: its requests go to an address where nothing listens, and are refused.
  client.channel.SetHost("127.0.0.2");
  QElapsedTimer clock;
  clock.start();
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (const char* name : {"ann", "bob", "cid"}) {
    posters.emplace_back(Poster, server.Port(), name, 10, 450, std::ref(posted));
  }
  WaitFor([&] { return posted == 30 && clock.elapsed() >= 5000; }, 15000);
  for (std::thread& poster : posters) poster.join();
  const qint64 cutMs = clock.elapsed();
  client.channel.SetHost("127.0.0.1");
  clock.restart();
  const std::vector<std::string> order = ServerOrder(server.Port());
  const bool whole = WaitFor([&] { return client.view.log.size() >= order.size(); }, 5000);
  const qint64 catchUpMs = whole ? clock.elapsed() : -1;
  Wait(500);  // anything late or repeated shows up meanwhile
  client.timer.stop();
  std::printf("cutoff client=%s cut_ms=%lld catch_up_ms=%lld polls_failed=%d\n",
              history ? "history" : "plain", static_cast<long long>(cutMs),
              static_cast<long long>(catchUpMs), client.hook.Errors());
  Report("  log:", client.view.log, order);
}

void Flood(bool history) {
  ServerUnderTest server;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<Client>(server.Port(), server.dir.path(),
                                               "reader" + QByteArray::number(i), history));
  }
  QElapsedTimer clock;
  clock.start();
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (const char* name : {"ann", "bob", "cid", "dan"}) {
    posters.emplace_back(Poster, server.Port(), name, 250, 0, std::ref(posted));
  }
  WaitFor([&] { return posted == 1000; }, 60000);
  const qint64 postMs = clock.elapsed();
  for (std::thread& poster : posters) poster.join();
  const std::vector<std::string> order = ServerOrder(server.Port());
  const auto allCaughtUp = [&] {
    for (const auto& client : clients) {
      if (client->view.log.size() < order.size()) return false;
    }
    return true;
  };
  const bool whole = WaitFor(allCaughtUp, history ? 15000 : 1000);
  const qint64 lastMs = whole ? clock.elapsed() : -1;
  Wait(500);
  int failed = 0;
  for (const auto& client : clients) {
    client->timer.stop();
    failed += client->hook.Errors();
  }
  std::printf("flood client=%s posts=%d post_ms=%lld all_shown_ms=%lld polls_failed=%d\n",
              history ? "history" : "plain", posted.load(), static_cast<long long>(postMs),
              static_cast<long long>(lastMs), failed);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    Report(("  reader" + std::to_string(i) + ":").c_str(), clients[i]->view.log, order);
  }
}

}  // namespace
}  // namespace zorim

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string what = argc > 1 ? argv[1] : "all";
  const std::string kinds = argc > 2 ? argv[2] : "both";
  std::vector<bool> modes;
  if (kinds != "plain") modes.push_back(true);
  if (kinds != "history") modes.push_back(false);
  for (const bool history : modes) {
    if (what == "cutoff" || what == "all") zorim::Cutoff(history);
    if (what == "flood" || what == "all") zorim::Flood(history);
  }
  return 0;
}
