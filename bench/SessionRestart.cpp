// SessionRestart.cpp: web and desktop sessions holding polls on one room while the chat server
// is killed and started again in the same folder; how long until every session has a post
// made after the restart, and whether each session, and its name on the room's list, came
// through.
//   sessionload --server PATH --dir DIR [--server-log FILE] [--web W] [--desktops D]
//               [--port P] [--web-port P] [--room R] [--join-rate J] [--signals "KILL TERM"]
// The server (PATH, no arguments) is this program's child: started in DIR (the chat directory
// is DIR/dialogi, made beforehand), its standard error appended to FILE, and killed with it.
// Phases, one after the other:
//   start   the server started, one post made in the room, so that its history is on disk.
//   join    W web sessions join the room by POST /api/join as w0, w1, ..., J a second at
//           most, while D desktops claim d0, d1, ... on the desktop port one after another
//           ("\x1Aclaim +ROOM.nms+ROOM.dlg+dN++"), each reading its token from the reply's
//           last line ("\x1Azs TOKEN").
//   hold    every web session holds POST /api/poll on a keep-alive connection of its own
//           (bench/lib's WebSessions, as webload's), every desktop holds
//           "\x1Aas TOKEN ?ROOM.nms+ROOM.dlg+\x1Aafter N wait" on a connection per poll
//           (bench/lib's held desktops); then the server is given until it has a descriptor
//           for every hold.
//   restart once per signal given: the server is sent the signal and, once it has gone
//           (SIGTERM: 10 s at most, then SIGKILL), started again at once in DIR. The moment it
//           answers the history probe one post is made on the desktop port under a name no
//           session claimed. Each session's time is from the signal to the end of the reply
//           that carries the post; a failed connection, and a web poll answered 503, is
//           asked again 100 ms later, as bench/lib's fleets do. Then until the server holds a
//           poll of every session again.
//   names   the room's list file (DIR/dialogi/ROOM.nmss) and the server's own list
//           ("\x1Amembers") still hold every session's name.
// Then the holds are closed (no leaves) and the server is stopped with SIGTERM.
// Refusals are counted by kind: web polls answered 401 or 409, desktop polls answered with a
// session's answer ("\x1Azs unknown", "removed", "taken"; "back" apart, which only asks for
// the poll again). The server's CPU time is the scheduler's account of the new process (the
// first field of /proc/PID/task/*/schedstat, all threads) from its start to the last
// delivery; its descriptors before the signal, at the last delivery and once every session
// holds again. Every phase has a bound and the whole run a deadline. Prints key=value lines;
// what each round did goes to standard error.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Blocking.h"
#include "Flags.h"
#include "Fleet.h"
#include "HeldDesktops.h"
#include "History.h"
#include "Proc.h"
#include "SessionLines.h"
#include "WebSessions.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

struct Options {
  std::string server;
  std::string dir;
  std::string serverLog;
  int web = 1000;
  int desktops = 1000;
  int joinRate = 100;  // web joins a second at most
  int port = 6991;
  int webPort = 6992;
  std::string room = "AllInZorim";
  std::string signals = "KILL TERM";
};

constexpr auto kStartLimit = 20s;  // a server started answers the probe within this
constexpr auto kStopLimit = 10s;   // a server sent SIGTERM has gone within this, or is killed
constexpr auto kJoinLimit = 120s;
constexpr auto kHoldSetupLimit = 60s;
constexpr auto kSettleLimit = 20s;
constexpr auto kRecoveryLimit = 60s;
constexpr auto kRecoveryTarget = 10s;
constexpr char kMark = '\x1A';

// The server, started in its folder with its standard error appended to the log. It gets
// SIGTERM should this program end first.
pid_t StartServer(const Options& o) {
  const char* path = o.server.c_str();
  const char* dir = o.dir.c_str();
  const char* log = o.serverLog.empty() ? nullptr : o.serverLog.c_str();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after a fork of a process with threads.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(126);
  if (::chdir(dir) != 0) ::_exit(126);
  if (log) {
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
  }
  // None of this program's connections goes along (Asio's sockets stay open across exec).
  ::close_range(3, ~0U, 0);
  ::execl(path, path, static_cast<char*>(nullptr));
  ::_exit(127);
}

// How a server went: after how long, and its status ("exit N", "signal N").
struct Gone {
  double ms = 0;
  std::string how;
  bool forced = false;  // SIGKILL after kStopLimit
};

std::string Status(int status) {
  if (WIFEXITED(status)) return "exit:" + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal:" + std::to_string(WTERMSIG(status));
  return "status:" + std::to_string(status);
}

// Sends `signal` to the server and waits until it has gone; nothing for a server that has
// gone already (0).
Gone StopServer(pid_t pid, int signal) {
  if (pid <= 0) return {0, "gone", false};
  const auto start = Clock::now();
  ::kill(pid, signal);
  Gone gone;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - start >= kStopLimit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      gone.forced = true;
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  gone.ms = Ms(Clock::now() - start);
  gone.how = Status(status);
  return gone;
}

// Asks the history probe every 10 ms until the server answers it; its version, or nothing
// when the server exited (`pid` is then 0) or `limit` passed.
std::optional<int> WaitForServer(pid_t& pid, int port, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "sessionload: the server ended at its start (%s)\n",
                   Status(status).c_str());
      pid = 0;
      return std::nullopt;
    }
    if (const auto reply = Ask(port, "?zorim-history+.+\r\n")) {
      if (const auto version = zorim::ParseHistoryProbeReply(Chomp(*reply))) return version;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// The GEN of the room's member list now, as the server tells it; 0 when it does not.
std::uint64_t MembersGen(int port, const std::string& files) {
  const auto reply = Ask(port, "?" + files + kMark + "members\r\n");
  if (!reply) return 0;
  const auto header = zorim::ParseMembersHeader(Chomp(reply->substr(0, reply->find('\n'))));
  return header ? header->first : 0;
}

// The desktops' claims, one after another on the main thread.
struct Claims {
  std::vector<int> numbers;  // dN of each session that got a token
  std::vector<std::string> tokens;
  std::vector<float> ms;
  std::map<std::string, long> failures;  // by kind
  double seconds = 0;
};

Claims ClaimAll(const Options& o, const std::string& files) {
  Claims c;
  const auto start = Clock::now();
  for (int i = 0; i < o.desktops; ++i) {
    if (Clock::now() - start >= kJoinLimit) {
      c.failures["out_of_time"] += o.desktops - i;
      break;
    }
    const std::string name = std::string("d").append(std::to_string(i));
    const auto asked = Clock::now();
    const auto reply = Ask(o.port, zorim::ClaimLine("+" + files + name + "++") + "\r\n");
    const auto now = Clock::now();
    std::string_view kind;
    std::optional<zorim::SessionReply> token;
    if (!reply) {
      kind = "no_reply";
    } else if (!reply->starts_with("Y")) {
      kind = "refused";  // the name is taken, or the join failed
    } else {
      std::string_view rest = Chomp(*reply);
      const std::size_t last = rest.rfind('\n');
      token = zorim::ParseSessionReply(
          Chomp(last == std::string_view::npos ? rest : rest.substr(last + 1)));
      if (!token || token->answer != zorim::SessionAnswer::Token) kind = "no_token";
    }
    if (!kind.empty()) {
      if (++c.failures[std::string(kind)] <= 3) {
        std::string said = reply ? reply->substr(0, 80) : "none";
        std::replace(said.begin(), said.end(), kMark, '^');
        std::replace(said.begin(), said.end(), '\r', ' ');
        std::replace(said.begin(), said.end(), '\n', '|');
        std::fprintf(stderr, "sessionload: claim of %s: %.*s: %s\n", name.c_str(),
                     static_cast<int>(kind.size()), kind.data(), said.c_str());
      }
      continue;
    }
    c.numbers.push_back(i);
    c.tokens.push_back(token->token);
    c.ms.push_back(static_cast<float>(Ms(now - asked)));
  }
  c.seconds = Seconds(Clock::now() - start);
  return c;
}

// Sessions of a fleet that have post number `post` (from 0), counted on its thread.
std::size_t Received(Fleet& fleet, std::size_t post) {
  std::size_t n = 0;
  fleet.Do([&] {
    for (std::size_t i = 0; i < fleet.Size(); ++i) {
      if (fleet.Expected(i) && fleet.ReceiverOf(i).got[post] > 0) ++n;
    }
  });
  return n;
}

std::map<int, long> PollStatuses(WebSessions& web) {
  std::map<int, long> copy;
  web.Do([&] { copy = web.pollStatuses; });
  return copy;
}

long Grown(const std::map<int, long>& a, const std::map<int, long>& b, int status) {
  const auto before = a.find(status);
  const auto after = b.find(status);
  return (after == b.end() ? 0 : after->second) - (before == a.end() ? 0 : before->second);
}

std::string Statuses(const std::map<int, long>& byStatus) {
  std::string out;
  for (const auto& [status, n] : byStatus) {
    if (!out.empty()) out += ',';
    out.append(std::to_string(status)).append(":").append(std::to_string(n));
  }
  return out.empty() ? "none" : out;
}

std::string Kinds(const std::map<std::string, long>& byKind) {
  std::string out;
  for (const auto& [kind, n] : byKind) {
    if (!out.empty()) out += ',';
    out.append(kind).append(":").append(std::to_string(n));
  }
  return out.empty() ? "none" : out;
}

// The desktops' session answers at one moment.
struct Answers {
  long back = 0, unknown = 0, removed = 0, taken = 0, other = 0;
};
Answers TakeAnswers(const Desktops& d) {
  const auto& a = d.sessionAnswers;
  return {a.back.load(), a.unknown.load(), a.removed.load(), a.taken.load(), a.other.load()};
}
long Ended(const Answers& a) { return a.unknown + a.removed + a.taken + a.other; }

// What one round saw while it ran; the deliveries are counted at the end.
struct Round {
  std::string signal;
  Gone gone;
  bool back = false;
  bool posted = false;
  bool allReceived = false;
  bool settled = false;
  Clock::time_point signalAt, backAt, postAt, allAt;
  Sample spawned, answered, received, settledSample;
  int fdsBefore = 0, fdsAll = 0, fdsSettled = 0;
  long rssKib = 0;
  Counts::Snapshot desktop0{}, desktop1{}, web0{}, web1{};
  long desktopEpochs0 = 0, desktopEpochs1 = 0, webEpochs0 = 0, webEpochs1 = 0;
  Answers answers0, answers1;
  std::map<int, long> statuses0, statuses1;
  long webEnded0 = 0, webEnded1 = 0;
  long long webBytes0 = 0, webBytes1 = 0;
  long webMembers0 = 0, webMembers1 = 0;
  // The list's GEN on the old server before the signal; on the new one after the post, at
  // the last delivery and once all hold again.
  std::uint64_t genBefore = 0, genPosted = 0, genAll = 0, genSettled = 0;
  // This program's two threads, from the signal to the last delivery.
  long long desktopThreadNs0 = 0, desktopThreadNs1 = 0, webThreadNs0 = 0, webThreadNs1 = 0;
};

// One post's deliveries to one kind of session: from the signal and from the post.
struct Deliveries {
  std::size_t sessions = 0, received = 0, lost = 0, doubled = 0;
  std::vector<float> fromSignal, fromPost;
};
void CountDeliveries(Fleet& fleet, std::size_t post, const Round& r, Deliveries& out) {
  for (std::size_t i = 0; i < fleet.Size(); ++i) {
    if (!fleet.Expected(i)) continue;
    ++out.sessions;
    const Receiver& s = fleet.ReceiverOf(i);
    if (s.got[post] == 0) {
      ++out.lost;
      continue;
    }
    ++out.received;
    out.doubled += s.got[post] > 1;
    out.fromSignal.push_back(static_cast<float>(Ms(s.at[post] - r.signalAt)));
    if (r.posted) out.fromPost.push_back(static_cast<float>(Ms(s.at[post] - r.postAt)));
  }
}

std::string Fixed(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << value;
  return text.str();
}

// " PREFIXp50_ms=... PREFIXp99_ms=... PREFIXmax_ms=..."
std::string Latencies(const std::string& prefix, std::vector<float> v) {
  return " " + prefix + "p50_ms=" + Fixed(Percentile(v, 0.5)) + " " + prefix +
         "p99_ms=" + Fixed(Percentile(v, 0.99)) + " " + prefix + "max_ms=" + Fixed(Max(v));
}

// The names of the room's list file, without their line ends.
std::set<std::string> ListFile(const std::string& path) {
  std::set<std::string> names;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view name = Chomp(line);
    if (!name.empty()) names.emplace(name);
  }
  return names;
}

// Of the names expected, how many `names` lacks; the first few missing in `firstMissing`.
long Missing(const std::set<std::string>& names, const std::vector<std::string>& expected,
             std::string& firstMissing) {
  long missing = 0;
  for (const std::string& name : expected) {
    if (names.count(name)) continue;
    if (++missing <= 5) firstMissing += (firstMissing.empty() ? "" : ",") + name;
  }
  return missing;
}

int Run(const Options& o, const std::vector<std::string>& signals) {
  const auto start = Clock::now();
  const auto rounds = signals.size();
  const auto deadline =
      start + kStartLimit + kJoinLimit + kHoldSetupLimit + kSettleLimit +
      (kStopLimit + kStartLimit + kRecoveryLimit + kSettleLimit) * static_cast<long>(rounds) +
      kStopLimit + 30s;
  // A last resort should anything stall: the process ends all the same, and the server,
  // its child, with it.
  std::signal(SIGALRM, [](int) {
    constexpr char kSay[] = "sessionload: overall deadline passed, giving up\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, kSay, sizeof kSay - 1);
    ::_exit(3);
  });
  ::alarm(static_cast<unsigned>(Seconds(deadline - start)) + 30);

  const std::string files = o.room + ".nms+" + o.room + ".dlg+";
  pid_t server = StartServer(o);
  if (server < 0) {
    std::perror("sessionload: fork");
    return 1;
  }
  auto quit = [&](int status) {
    StopServer(server, SIGTERM);
    return status;
  };
  const std::optional<int> version = WaitForServer(server, o.port, kStartLimit);
  if (version.value_or(0) < zorim::kHistoryVersionSessions) {
    std::fprintf(stderr, "sessionload: the server does not keep sessions (probe: %d)\n",
                 version.value_or(-1));
    return quit(1);
  }
  auto newest = [&]() -> std::optional<zorim::HistoryHeader> {
    const auto reply = Ask(o.port, "?" + files + kMark + "after\r\n");
    return reply ? zorim::ParseHistoryHeader(Chomp(*reply)) : std::nullopt;
  };
  // A room in use has its history on disk. A fresh room's EPOCH lives in memory until its
  // first post, and a restart would draw another: one post first, so that it has one.
  if (!Ask(o.port, files + "poster:>> before the restarts\r\n")) {
    std::fprintf(stderr, "sessionload: the first post failed\n");
    return quit(1);
  }
  const auto header = newest();
  if (!header) {
    std::fprintf(stderr, "sessionload: no history header for room %s\n", o.room.c_str());
    return quit(1);
  }
  std::uint64_t first = header->newest;
  std::this_thread::sleep_for(200ms);  // the web side's listener is up too
  const int ownFds = OpenDescriptors(server);
  const long rssStart = StatusKib(server, "VmRSS");

  // join: the web sessions on their thread, the desktops' claims on this one meanwhile.
  WebSessions web(o.webPort, o.room, static_cast<std::size_t>(o.web), rounds, first, o.joinRate);
  std::thread webThread([&] { web.Run(); });
  const auto joinStart = Clock::now();
  web.Start([&] { web.JoinAll(); });
  Claims claims = ClaimAll(o, files);
  WaitFor(kJoinLimit, [&] { return web.joinsDone.load() >= web.Size(); });
  const double joinSeconds = Seconds(Clock::now() - joinStart);
  const std::size_t joined = web.joined.load();

  Desktops desktops(o.port, o.room, claims.tokens.size(), rounds, first, header->epoch);
  for (std::size_t i = 0; i < claims.tokens.size(); ++i) desktops.SetToken(i, claims.tokens[i]);
  std::thread desktopThread([&] { desktops.Run(); });
  Fleet* fleets[] = {&desktops, &web};
  const std::size_t sessions = desktops.Size() + joined;

  // hold
  web.Start([&] { web.HoldAll(); });
  desktops.Start([&] { desktops.OpenAll(); });
  WaitFor(kHoldSetupLimit, [&] {
    return desktops.counts.held.load() >= desktops.Size() && web.counts.held.load() >= joined;
  });
  // Each hold takes one of the server's descriptors, web or desktop: its connection.
  const int wanted = ownFds + static_cast<int>(sessions);
  const bool settled = WaitFor(kSettleLimit, [&] { return OpenDescriptors(server) >= wanted; });
  std::this_thread::sleep_for(300ms);
  const int heldFds = OpenDescriptors(server);
  const long rssHeld = StatusKib(server, "VmRSS");
  const Counts::Snapshot setupDesktop = desktops.counts.Take(), setupWeb = web.counts.Take();
  const std::map<int, long> setupStatuses = PollStatuses(web);
  const Answers setupAnswers = TakeAnswers(desktops);

  if (const auto now = newest(); now && now->newest != first) {
    std::fprintf(stderr,
                 "sessionload: the room's newest number moved from %llu to %llu before the "
                 "restarts\n",
                 static_cast<unsigned long long>(first),
                 static_cast<unsigned long long>(now->newest));
    first = now->newest;
  }
  for (Fleet* fleet : fleets) fleet->Do([fleet, first] { fleet->SetFirst(first); });

  // restart, once per signal
  std::vector<Round> done(rounds);
  for (std::size_t n = 0; n < rounds; ++n) {
    Round& r = done[n];
    r.signal = signals[n];
    const int signal = r.signal == "KILL" ? SIGKILL : SIGTERM;
    r.fdsBefore = OpenDescriptors(server);
    r.desktop0 = desktops.counts.Take();
    r.web0 = web.counts.Take();
    r.desktopEpochs0 = desktops.counts.epochChanges.load();
    r.webEpochs0 = web.counts.epochChanges.load();
    r.answers0 = TakeAnswers(desktops);
    r.statuses0 = PollStatuses(web);
    r.webEnded0 = web.sessionsEnded.load();
    r.webBytes0 = web.pollBodyBytes.load();
    r.webMembers0 = web.membersReplies.load();
    r.genBefore = MembersGen(o.port, files);
    r.desktopThreadNs0 = ThreadRuntimeNs(desktops.Tid());
    r.webThreadNs0 = ThreadRuntimeNs(web.Tid());

    r.signalAt = Clock::now();
    r.gone = StopServer(server, signal);
    server = StartServer(o);
    if (server < 0) {
      std::perror("sessionload: fork");
      server = 0;
    }
    r.spawned = TakeSample(server);
    r.back = WaitForServer(server, o.port, kStartLimit).has_value();
    r.backAt = Clock::now();
    r.answered = TakeSample(server);
    if (r.back) r.posted = Ask(o.port, files + PostText(n) + "\r\n", &r.postAt).has_value();
    if (!r.posted) std::fprintf(stderr, "sessionload: round %zu: no post made\n", n + 1);
    if (r.back) r.genPosted = MembersGen(o.port, files);
    std::fprintf(stderr,
                 "sessionload: round %zu, SIG%s: gone after %.1f ms (%s), answering after "
                 "%.1f ms\n",
                 n + 1, r.signal.c_str(), r.gone.ms, r.gone.how.c_str(), Ms(r.backAt - r.signalAt));
    // Until every session has the post, or can no longer get it (ended by the server).
    auto live = [&] {
      return sessions -
             static_cast<std::size_t>(Ended(TakeAnswers(desktops)) - Ended(setupAnswers)) -
             static_cast<std::size_t>(web.sessionsEnded.load());
    };
    r.allReceived = r.posted && WaitFor(kRecoveryLimit, [&] {
                      return Received(desktops, n) + Received(web, n) >= live();
                    });
    r.allAt = Clock::now();
    r.received = TakeSample(server);
    r.desktopThreadNs1 = ThreadRuntimeNs(desktops.Tid());
    r.webThreadNs1 = ThreadRuntimeNs(web.Tid());
    r.fdsAll = OpenDescriptors(server);
    r.genAll = MembersGen(o.port, files);
    r.settled = WaitFor(
        kSettleLimit, [&] { return OpenDescriptors(server) >= ownFds + static_cast<int>(live()); });
    std::this_thread::sleep_for(300ms);
    r.settledSample = TakeSample(server);
    r.fdsSettled = OpenDescriptors(server);
    r.rssKib = StatusKib(server, "VmRSS");
    r.genSettled = MembersGen(o.port, files);
    r.desktop1 = desktops.counts.Take();
    r.web1 = web.counts.Take();
    r.desktopEpochs1 = desktops.counts.epochChanges.load();
    r.webEpochs1 = web.counts.epochChanges.load();
    r.answers1 = TakeAnswers(desktops);
    r.statuses1 = PollStatuses(web);
    r.webEnded1 = web.sessionsEnded.load();
    r.webBytes1 = web.pollBodyBytes.load();
    r.webMembers1 = web.membersReplies.load();
    std::fprintf(stderr,
                 "sessionload: round %zu: post at %.1f ms, every session had it at %.1f ms "
                 "(%s), all held again: %s\n",
                 n + 1, r.posted ? Ms(r.postAt - r.signalAt) : -1.0, Ms(r.allAt - r.signalAt),
                 r.allReceived ? "all" : "not all", r.settled ? "yes" : "no");
  }

  // names: the list file, and the server's own list
  std::vector<std::string> webNames, desktopNames;
  for (int i = 0; i < o.web; ++i) webNames.push_back("w" + std::to_string(i));
  for (int i = 0; i < o.desktops; ++i) desktopNames.push_back("d" + std::to_string(i));
  const std::string dialogi = o.dir + "/dialogi/";
  const std::set<std::string> listed = ListFile(dialogi + o.room + ".nmss");
  std::string countFile;
  std::getline(std::ifstream(dialogi + o.room + ".nms"), countFile);
  countFile = std::string(Chomp(countFile));
  std::string missingWebFile, missingDesktopFile;
  const long webMissingFile = Missing(listed, webNames, missingWebFile);
  const long desktopMissingFile = Missing(listed, desktopNames, missingDesktopFile);
  std::set<std::string> told;
  long toldCount = -1;
  if (const auto reply = Ask(o.port, "?" + files + kMark + "members\r\n")) {
    std::string_view rest = *reply;
    bool headerSeen = false;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = Chomp(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!headerSeen) {
        const auto members = zorim::ParseMembersHeader(line);
        if (!members) break;
        toldCount = static_cast<long>(members->second);
        headerSeen = true;
      } else if (!line.empty()) {
        told.emplace(line);
      }
    }
  }
  std::string missingWebTold, missingDesktopTold;
  const long webMissingTold = Missing(told, webNames, missingWebTold);
  const long desktopMissingTold = Missing(told, desktopNames, missingDesktopTold);

  // The holds closed; the server stopped.
  desktops.Do([&] { desktops.CloseAll(); });
  web.Do([&] { web.CloseAll(); });
  desktops.Stop();
  web.Stop();
  desktopThread.join();
  webThread.join();
  const Gone end = StopServer(server, SIGTERM);
  const bool deadlineHit = Clock::now() >= deadline;

  std::printf(
      "setup web=%d desktops=%d joined=%zu join_failed=%s join_s=%.2f join_p50_ms=%.2f "
      "join_p99_ms=%.2f claimed=%zu claim_failed=%s claim_s=%.2f claim_p50_ms=%.2f "
      "claim_p99_ms=%.2f sessions=%zu settled=%d fds_start=%d held_fds=%d fds_wanted=%d "
      "rss_start_kib=%ld rss_held_kib=%ld setup_web_statuses=%s setup_desktop_errors=%ld "
      "setup_web_errors=%ld setup_zs=%ld\n",
      o.web, o.desktops, joined, Statuses(web.joinFailures).c_str(), joinSeconds,
      Percentile(web.joinMs, 0.5), Percentile(web.joinMs, 0.99), claims.tokens.size(),
      Kinds(claims.failures).c_str(), claims.seconds, Percentile(claims.ms, 0.5),
      Percentile(claims.ms, 0.99), sessions, settled ? 1 : 0, ownFds, heldFds, wanted, rssStart,
      rssHeld, Statuses(setupStatuses).c_str(), setupDesktop.errors, setupWeb.errors,
      setupAnswers.back + Ended(setupAnswers));

  bool allMet = true;
  for (std::size_t n = 0; n < rounds; ++n) {
    const Round& r = done[n];
    Deliveries d, w;
    CountDeliveries(desktops, n, r, d);
    CountDeliveries(web, n, r, w);
    std::vector<float> fromSignal = d.fromSignal, fromPost = d.fromPost;
    fromSignal.insert(fromSignal.end(), w.fromSignal.begin(), w.fromSignal.end());
    fromPost.insert(fromPost.end(), w.fromPost.begin(), w.fromPost.end());
    const std::size_t lost = d.lost + w.lost, doubled = d.doubled + w.doubled;
    const double allMs = Max(fromSignal);
    const bool met = r.allReceived && lost == 0 && allMs < Ms(kRecoveryTarget);
    allMet = allMet && met;
    const Span recovery = Between(r.spawned, r.received);
    const Span startup = Between(r.spawned, r.answered);
    const Span settling = Between(r.spawned, r.settledSample);
    std::string line = "round" + std::to_string(n + 1);
    auto add = [&](const std::string& key, const auto& value) {
      std::ostringstream text;
      text << std::fixed << std::setprecision(2) << value;
      line += " " + key + "=" + text.str();
    };
    add("signal", r.signal);
    add("gone_ms", r.gone.ms);
    add("gone", r.gone.how);
    add("forced", r.gone.forced ? 1 : 0);
    add("back", r.back ? 1 : 0);
    add("back_ms", Ms(r.backAt - r.signalAt));
    add("posted", r.posted ? 1 : 0);
    add("post_ms", r.posted ? Ms(r.postAt - r.signalAt) : -1.0);
    add("first_ms",
        fromSignal.empty() ? 0.0 : *std::min_element(fromSignal.begin(), fromSignal.end()));
    add("all_ms", allMs);
    add("all_received", r.allReceived ? 1 : 0);
    add("under_10s", met ? 1 : 0);
    add("sessions", d.sessions + w.sessions);
    add("received", d.received + w.received);
    add("lost", lost);
    add("doubled", doubled);
    line += Latencies("", fromSignal);
    line += Latencies("desktop_", d.fromSignal);
    line += Latencies("web_", w.fromSignal);
    line += Latencies("from_post_", fromPost);
    add("desktop_lost", d.lost);
    add("web_lost", w.lost);
    add("desktop_doubled", d.doubled);
    add("web_doubled", w.doubled);
    add("web_401", Grown(r.statuses0, r.statuses1, 401));
    add("web_409", Grown(r.statuses0, r.statuses1, 409));
    add("web_503", Grown(r.statuses0, r.statuses1, 503));
    add("web_no_reply", Grown(r.statuses0, r.statuses1, 0));
    add("web_ended", r.webEnded1 - r.webEnded0);
    add("web_other_http",
        (r.web1.httpErrors - r.web0.httpErrors) - Grown(r.statuses0, r.statuses1, 503));
    add("zs_unknown", r.answers1.unknown - r.answers0.unknown);
    add("zs_removed", r.answers1.removed - r.answers0.removed);
    add("zs_taken", r.answers1.taken - r.answers0.taken);
    add("zs_other", r.answers1.other - r.answers0.other);
    add("zs_back", r.answers1.back - r.answers0.back);
    add("desktop_errors", r.desktop1.errors - r.desktop0.errors);
    add("desktop_malformed", r.desktop1.malformed - r.desktop0.malformed);
    add("desktop_replies", r.desktop1.replies - r.desktop0.replies);
    add("web_replies", r.web1.replies - r.web0.replies);
    add("web_malformed", r.web1.malformed - r.web0.malformed);
    add("web_empty_replies", r.web1.emptyReplies - r.web0.emptyReplies);
    add("web_members_replies", r.webMembers1 - r.webMembers0);
    add("web_reply_kib", static_cast<double>(r.webBytes1 - r.webBytes0) / 1024);
    add("desktop_epoch_changes", r.desktopEpochs1 - r.desktopEpochs0);
    add("web_epoch_changes", r.webEpochs1 - r.webEpochs0);
    add("startup_cpu_ms", startup.serverMs);
    add("recovery_cpu_ms", recovery.serverMs);
    add("recovery_s", recovery.seconds);
    add("recovery_share_pct", recovery.serverShare);
    add("recovery_loadgen_share_pct", recovery.selfShare);
    add("recovery_loadgen_desktop_thread_ms",
        static_cast<double>(r.desktopThreadNs1 - r.desktopThreadNs0) / 1e6);
    add("recovery_loadgen_web_thread_ms",
        static_cast<double>(r.webThreadNs1 - r.webThreadNs0) / 1e6);
    add("recovery_threads_ms", recovery.serverThreadsMs);
    add("settled", r.settled ? 1 : 0);
    add("settled_cpu_ms", settling.serverMs);
    add("fds_before", r.fdsBefore);
    add("fds_all", r.fdsAll);
    add("fds_settled", r.fdsSettled);
    add("rss_kib", r.rssKib);
    add("gen_before", r.genBefore);
    add("gen_posted", r.genPosted);
    add("gen_all", r.genAll);
    add("gen_settled", r.genSettled);
    line += TcpFields("", recovery.tcp);
    std::printf("%s\n", line.c_str());
    // When the sessions got the post, 100 ms steps from the signal.
    auto steps = [](const std::vector<float>& ms) {
      std::vector<int> counts;
      for (const float m : ms) {
        const auto step = static_cast<std::size_t>(std::max(0.0f, m) / 100);
        if (counts.size() <= step) counts.resize(step + 1, 0);
        ++counts[step];
      }
      std::string out;
      for (const int c : counts) {
        if (!out.empty()) out += ' ';
        out += std::to_string(c);
      }
      return out;
    };
    std::fprintf(stderr,
                 "    round %zu, sessions that got the post in each 100 ms from the signal:\n"
                 "      desktops %s\n      web      %s\n",
                 n + 1, steps(d.fromSignal).c_str(), steps(w.fromSignal).c_str());
  }
  const long unknownSeq = desktops.counts.unknownSeq.load() + web.counts.unknownSeq.load();
  const long wrongText = desktops.counts.wrongText.load() + web.counts.wrongText.load();
  const long outOfOrder = desktops.counts.outOfOrder.load() + web.counts.outOfOrder.load();
  auto joined2 = [](const std::string& a, const std::string& b) {
    const std::string both = a + (a.empty() || b.empty() ? "" : ",") + b;
    return both.empty() ? std::string("none") : both;
  };
  std::printf(
      "names list_count=%s list_names=%zu web_missing=%ld desktop_missing=%ld "
      "missing_first=%s members_count=%ld members_names=%zu members_web_missing=%ld "
      "members_desktop_missing=%ld members_missing_first=%s\n",
      countFile.c_str(), listed.size(), webMissingFile, desktopMissingFile,
      joined2(missingWebFile, missingDesktopFile).c_str(), toldCount, told.size(), webMissingTold,
      desktopMissingTold, joined2(missingWebTold, missingDesktopTold).c_str());
  std::printf(
      "run rounds=%zu targets_met=%d unknown_seq=%ld wrong_text=%ld out_of_order=%ld "
      "web_statuses=%s server_end=%s server_end_ms=%.1f deadline_hit=%d total_s=%.1f\n",
      rounds, allMet ? 1 : 0, unknownSeq, wrongText, outOfOrder, Statuses(web.pollStatuses).c_str(),
      end.how.c_str(), end.ms, deadlineHit ? 1 : 0, Seconds(Clock::now() - start));
  return deadlineHit ? 3 : 0;
}

Options Parse(int argc, char** argv, std::vector<std::string>& signals) {
  Options o;
  Flags flags(
      "sessionload --server PATH --dir DIR [--server-log FILE] [--web W] [--desktops D] "
      "[--port P] [--web-port P] [--room R] [--join-rate J] [--signals \"KILL TERM\"]");
  flags.Add("--server", o.server)
      .Add("--dir", o.dir)
      .Add("--server-log", o.serverLog)
      .Add("--web", o.web)
      .Add("--desktops", o.desktops)
      .Add("--port", o.port)
      .Add("--web-port", o.webPort)
      .Add("--room", o.room)
      .Add("--join-rate", o.joinRate)
      .Add("--signals", o.signals)
      .Parse(argc, argv);
  std::istringstream words(o.signals);
  for (std::string word; words >> word;) {
    if (word.rfind("SIG", 0) == 0) word.erase(0, 3);
    if (word != "KILL" && word != "TERM") flags.Fail("sessionload: signals are KILL or TERM");
    signals.push_back(word);
  }
  if (o.server.empty() || o.dir.empty()) flags.Fail("sessionload: --server and --dir, please");
  if (o.web < 0 || o.desktops < 0 || o.joinRate < 1 || signals.empty() || signals.size() > 20) {
    flags.Fail("sessionload: no negative counts, 1 to 20 signals");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> signals;
  const Options o = Parse(argc, argv, signals);
  const rlim_t openFiles = bench::RaiseOpenFileLimit();
  const auto need = static_cast<rlim_t>(o.desktops) + static_cast<rlim_t>(o.web) + 64;
  if (openFiles < need) {
    std::fprintf(stderr,
                 "sessionload: %d desktops and %d sessions need more descriptors than %lu\n",
                 o.desktops, o.web, static_cast<unsigned long>(openFiles));
    return 2;
  }
  return Run(o, signals);
}
