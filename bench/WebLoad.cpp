// WebLoad.cpp: web sessions holding polls on one room beside desktops holding theirs, while a
// poster posts; what each post took to reach each kind of client, and what the chat server
// spent in CPU time and memory meanwhile.
//   webload --web W --desktops D --server-pid PID [--port P] [--web-port P] [--room R]
//           [--posts N] [--interval-ms MS] [--join-rate J]
// Phases, one after the other:
//   join   W web sessions (w0, w1, ...) join the room by POST /api/join, J a second at most and
//          8 at a time at most, each on a keep-alive connection of its own. No poll is held
//          meanwhile: a held web poll is answered whenever the room's member list changes, so
//          polls held through the joins would be answered W times over.
//   hold   every session holds POST /api/poll on its own connection, and D desktops each hold
//          "after N wait" on the room on the desktop port, 100 of each opened per 10 ms; then
//          the server is given until it has descriptors for every hold.
//   push   one post every MS milliseconds over the desktop port, N posts. A desktop asks again
//          on a new connection, a web session on its own connection with after = the newest
//          number it has seen, the moment its reply has come. Every (client, post) pair's
//          delivery latency is the time from the post's send to the end of the reply that
//          carries its number, on one steady clock; each client checks that it got every
//          post's number once and in order.
//   leave  the desktops close their holds; every session leaves (POST /api/leave over 4
//          connections of their own) and its own connection is closed.
// Desktops and web sessions each have a thread and an Asio loop of their own, so that neither
// kind's replies wait behind the other's in this program; the poster is the main thread. The
// server's CPU time is the scheduler's account of it (the first field of
// /proc/PID/task/*/schedstat, all threads), read at the push phase's start and end, and its
// resident size after the push and after the leaves. Every phase has a bound and the whole
// run a deadline. Prints key=value lines; what each post did goes to standard error.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Blocking.h"
#include "Fleet.h"
#include "Flags.h"
#include "HeldDesktops.h"
#include "History.h"
#include "Proc.h"
#include "WebSessions.h"

namespace {

using namespace bench;

using namespace std::chrono_literals;

struct Options {
  int web = 1000;
  int desktops = 1000;
  int posts = 20;
  int intervalMs = 1000;
  int joinRate = 100;  // joins a second at most
  int port = 6991;
  int webPort = 6992;
  int serverPid = 0;
  std::string room = "AllInZorim";
};

constexpr auto kPushGrace = 10s;
constexpr auto kJoinLimit = 120s;
constexpr auto kHoldSetupLimit = 60s;
constexpr auto kSettleLimit = 20s;
constexpr auto kLeaveLimit = 60s;
constexpr char kMark = '\x1A';

// What the server is doing, read at a phase's start and end, with this program's two threads.
struct PushSample {
  Sample common;
  long long desktopThreadNs = 0;
  long long webThreadNs = 0;
};

std::string Statuses(const std::map<int, long>& byStatus) {
  std::string out;
  for (const auto& [status, n] : byStatus) {
    out += (out.empty() ? "" : ",") + std::to_string(status) + ":" + std::to_string(n);
  }
  return out.empty() ? "none" : out;
}

// One line of key=value, every key with the kind's prefix.
void PrintKind(const std::string& kind, Tally& t, const Counts& counts, const Counts::Snapshot& a,
               const Counts::Snapshot& b, const std::string& extra) {
  std::string line = kind;
  auto add = [&](const char* key, const auto& value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value;
    line += " " + kind + "_" + key + "=" + text.str();
  };
  add("clients", t.clients);
  add("expected", t.expected);
  add("delivered", t.delivered);
  add("lost", t.lost);
  add("doubled", t.doubled);
  add("out_of_order", counts.outOfOrder.load());
  add("unknown_seq", counts.unknownSeq.load());
  add("wrong_text", counts.wrongText.load());
  add("epoch_changes", counts.epochChanges.load());
  add("p50_ms", Percentile(t.all, 0.5));
  add("p99_ms", Percentile(t.all, 0.99));
  add("max_ms", Max(t.all));
  add("over_100ms", t.over100);
  add("over_1s", t.over1000);
  add("caught_up", counts.caughtUp.load());
  // Over the push phase.
  add("replies", b.replies - a.replies);
  add("empty_replies", b.emptyReplies - a.emptyReplies);
  add("errors", b.errors - a.errors);
  add("malformed", b.malformed - a.malformed);
  add("http_errors", b.httpErrors - a.httpErrors);
  std::printf("%s%s\n", line.c_str(), extra.c_str());
}

int Run(const Options& o) {
  const auto start = Clock::now();
  const auto pushLength = std::chrono::milliseconds(static_cast<long long>(o.posts) * o.intervalMs);
  const auto deadline = start + kJoinLimit + kHoldSetupLimit + kSettleLimit + pushLength +
                        kPushGrace + kLeaveLimit + 30s;
  // A last resort should anything stall: the process ends all the same.
  std::signal(SIGALRM, [](int) {
    constexpr char kSay[] = "webload: overall deadline passed, giving up\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, kSay, sizeof kSay - 1);
    ::_exit(3);
  });
  ::alarm(static_cast<unsigned>(Seconds(deadline - start)) + 30);

  const std::string files = o.room + ".nms+" + o.room + ".dlg+";
  const auto probe = Ask(o.port, "?zorim-history+.+\r\n");
  // Version 2 and later hold polls.
  const std::string_view version = probe ? Chomp(*probe) : std::string_view();
  if (zorim::ParseHistoryProbeReply(version).value_or(0) < 2) {
    std::string said = probe ? std::string(Chomp(*probe)) : "none";
    std::replace(said.begin(), said.end(), kMark, '^');
    std::fprintf(stderr, "webload: the server does not hold polls (probe reply: %s)\n",
                 said.c_str());
    return 1;
  }
  auto newest = [&]() -> std::optional<zorim::HistoryHeader> {
    const auto reply = Ask(o.port, "?" + files + kMark + "after\r\n");
    return reply ? zorim::ParseHistoryHeader(Chomp(*reply)) : std::nullopt;
  };
  const auto header = newest();
  if (!header) {
    std::fprintf(stderr, "webload: no history header for room %s\n", o.room.c_str());
    return 1;
  }
  std::uint64_t first = header->newest;
  const bool watch = o.serverPid > 0;
  const long rssStart = watch ? StatusKib(o.serverPid, "VmRSS") : 0;
  const int ownFds = watch ? OpenDescriptors(o.serverPid) : 0;

  Desktops desktops(o.port, o.room, static_cast<std::size_t>(o.desktops),
                    static_cast<std::size_t>(o.posts), first, header->epoch);
  WebSessions web(o.webPort, o.room, static_cast<std::size_t>(o.web),
                  static_cast<std::size_t>(o.posts), first, o.joinRate);
  std::thread desktopThread([&] { desktops.Run(); });
  std::thread webThread([&] { web.Run(); });
  Fleet* fleets[] = {&desktops, &web};

  // join
  const auto joinStart = Clock::now();
  web.Start([&] { web.JoinAll(); });
  WaitFor(kJoinLimit, [&] { return web.joinsDone.load() >= web.Size(); });
  const double joinSeconds = Seconds(Clock::now() - joinStart);
  const std::size_t joined = web.joined.load();

  // hold
  web.Start([&] { web.HoldAll(); });
  desktops.Start([&] { desktops.OpenAll(); });
  WaitFor(kHoldSetupLimit, [&] {
    return desktops.counts.held.load() >= desktops.Size() && web.counts.held.load() >= joined;
  });
  // Each hold takes one of the server's descriptors, web or desktop: its connection.
  const int wanted = ownFds + static_cast<int>(desktops.Size() + joined);
  const bool settled = WaitFor(kSettleLimit, [&] {
    return web.counts.held.load() >= joined && (!watch || OpenDescriptors(o.serverPid) >= wanted);
  });
  std::this_thread::sleep_for(300ms);
  const int heldFds = watch ? OpenDescriptors(o.serverPid) : 0;
  const Counts::Snapshot setupDesktop = desktops.counts.Take(), setupWeb = web.counts.Take();

  // push: the room's newest number first, in case anything moved it meanwhile.
  if (const auto now = newest(); now && now->newest != first) {
    std::fprintf(
        stderr, "webload: the room's newest number moved from %llu to %llu before the posts\n",
        static_cast<unsigned long long>(first), static_cast<unsigned long long>(now->newest));
    first = now->newest;
  }
  for (Fleet* fleet : fleets) {
    fleet->Do([fleet, first] { fleet->SetFirst(first); });
  }
  auto take = [&] {
    return PushSample{TakeSample(watch ? o.serverPid : 0), ThreadRuntimeNs(desktops.Tid()),
                      ThreadRuntimeNs(web.Tid())};
  };
  const Counts::Snapshot pushDesktop0 = desktops.counts.Take(), pushWeb0 = web.counts.Take();
  const PushSample pushStart = take();
  const auto firstPostAt = Clock::now();
  std::vector<Clock::time_point> postAt(static_cast<std::size_t>(o.posts));
  std::vector<bool> posted(postAt.size(), false);
  long postErrors = 0, postReplies = 0;
  for (std::size_t i = 0; i < postAt.size(); ++i) {
    std::this_thread::sleep_until(firstPostAt + std::chrono::milliseconds(o.intervalMs) *
                                                    static_cast<long long>(i));
    const auto reply = Ask(o.port, files + PostText(i) + "\r\n", &postAt[i]);
    posted[i] = reply.has_value();
    if (!reply) {
      ++postErrors;
      std::fprintf(stderr, "webload: post %zu failed\n", i + 1);
    } else if (!reply->empty()) {
      ++postReplies;  // a post has no reply
    }
  }
  const bool caughtUp = WaitFor(kPushGrace, [&] {
    return desktops.counts.caughtUp.load() >= desktops.Size() &&
           web.counts.caughtUp.load() >= joined;
  });
  // The last polls asked again reach the server and are held.
  std::this_thread::sleep_for(200ms);
  const PushSample pushEnd = take();
  const Counts::Snapshot pushDesktop1 = desktops.counts.Take(), pushWeb1 = web.counts.Take();
  const long rssPush = watch ? StatusKib(o.serverPid, "VmRSS") : 0;
  const long hwmPush = watch ? StatusKib(o.serverPid, "VmHWM") : 0;
  const int pushFds = watch ? OpenDescriptors(o.serverPid) : 0;

  // leave
  desktops.Do([&] { desktops.CloseAll(); });
  const auto leaveStart = Clock::now();
  web.Start([&] { web.LeaveAll(); });
  WaitFor(kLeaveLimit, [&] { return web.leavesDone.load() >= web.Size(); });
  const double leaveSeconds = Seconds(Clock::now() - leaveStart);
  std::this_thread::sleep_for(1s);
  const long rssAfter = watch ? StatusKib(o.serverPid, "VmRSS") : 0;
  const long hwmAfter = watch ? StatusKib(o.serverPid, "VmHWM") : 0;
  const int fdsAfter = watch ? OpenDescriptors(o.serverPid) : 0;

  desktops.Stop();
  web.Stop();
  desktopThread.join();
  webThread.join();
  const bool deadlineHit = Clock::now() >= deadline;

  Tally d = Count(desktops, postAt, posted);
  Tally w = Count(web, postAt, posted);
  for (std::size_t i = 0; i < postAt.size(); ++i) {
    std::vector<float>& dv = d.perPost[i];
    std::vector<float>& wv = w.perPost[i];
    const double dMax = Max(dv), wMax = Max(wv);
    std::fprintf(stderr,
                 "    post %2zu at %6.3f s: desktops %zu, p50 %.2f p99 %.2f max %.2f ms; "
                 "web %zu, p50 %.2f p99 %.2f max %.2f ms\n",
                 i + 1, posted[i] ? Seconds(postAt[i] - firstPostAt) : -1.0, dv.size(),
                 Percentile(dv, 0.5), Percentile(dv, 0.99), dMax, wv.size(), Percentile(wv, 0.5),
                 Percentile(wv, 0.99), wMax);
  }

  const Span push = Between(pushStart.common, pushEnd.common);
  const double pushSeconds = push.seconds;
  const double serverMs = push.serverMs;
  const long delivered = d.delivered + w.delivered;

  std::printf(
      "setup web=%d desktops=%d joined=%zu join_failed=%s join_s=%.2f join_p50_ms=%.2f "
      "join_p99_ms=%.2f join_max_ms=%.2f settled=%d held_fds=%d fds_wanted=%d "
      "setup_desktop_errors=%ld setup_web_errors=%ld setup_web_http_errors=%ld rss_start_kib=%ld "
      "fds_start=%d\n",
      o.web, o.desktops, joined, Statuses(web.joinFailures).c_str(), joinSeconds,
      Percentile(web.joinMs, 0.5), Percentile(web.joinMs, 0.99), Max(web.joinMs), settled ? 1 : 0,
      heldFds, wanted, setupDesktop.errors, setupWeb.errors, setupWeb.httpErrors, rssStart, ownFds);
  PrintKind("desktop", d, desktops.counts, pushDesktop0, pushDesktop1, "");
  PrintKind("web", w, web.counts, pushWeb0, pushWeb1,
            " web_sessions_ended=" + std::to_string(web.sessionsEnded.load()) +
                " web_poll_statuses=" + Statuses(web.pollStatuses));
  std::printf(
      "push posts=%d post_errors=%ld post_replies=%ld caught_up=%d push_s=%.2f "
      "push_server_cpu_ms=%.1f cpu_us_per_delivered=%.2f push_server_share_pct=%.1f "
      "push_loadgen_share_pct=%.1f push_desktop_thread_pct=%.1f push_web_thread_pct=%.1f "
      "rss_kib=%ld hwm_kib=%ld push_fds=%d push_server_threads_ms=%s%s\n",
      o.posts, postErrors, postReplies, caughtUp ? 1 : 0, pushSeconds, serverMs,
      delivered > 0 ? serverMs * 1000 / static_cast<double>(delivered) : 0.0,
      push.serverShare, push.selfShare,
      push.Share(pushEnd.desktopThreadNs - pushStart.desktopThreadNs),
      push.Share(pushEnd.webThreadNs - pushStart.webThreadNs), rssPush, hwmPush, pushFds,
      push.serverThreadsMs.c_str(), TcpFields("push_", push.tcp).c_str());
  std::printf(
      "leave left=%zu leave_failed=%s leave_s=%.2f leave_p50_ms=%.2f leave_p99_ms=%.2f "
      "leave_max_ms=%.2f rss_after_kib=%ld hwm_after_kib=%ld fds_after=%d\n",
      web.left.load(), Statuses(web.leaveFailures).c_str(), leaveSeconds,
      Percentile(web.leaveMs, 0.5), Percentile(web.leaveMs, 0.99), Max(web.leaveMs), rssAfter,
      hwmAfter, fdsAfter);
  std::printf("run deadline_hit=%d total_s=%.1f\n", deadlineHit ? 1 : 0,
              Seconds(Clock::now() - start));
  return deadlineHit ? 3 : 0;
}

Options Parse(int argc, char** argv) {
  Options o;
  Flags flags(
      "webload --web W --desktops D --server-pid PID [--port P] [--web-port P] [--room R] "
      "[--posts N] [--interval-ms MS] [--join-rate J]");
  flags.Add("--web", o.web)
      .Add("--desktops", o.desktops)
      .Add("--posts", o.posts)
      .Add("--interval-ms", o.intervalMs)
      .Add("--join-rate", o.joinRate)
      .Add("--port", o.port)
      .Add("--web-port", o.webPort)
      .Add("--server-pid", o.serverPid)
      .Add("--room", o.room)
      .Parse(argc, argv);
  if (o.web < 0 || o.desktops < 0 || o.posts < 1 || o.posts > 200 || o.intervalMs < 1 ||
      o.joinRate < 1) {
    flags.Fail("webload: no negative counts, 1 to 200 posts");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const rlim_t openFiles = bench::RaiseOpenFileLimit();
  const auto need = static_cast<rlim_t>(o.desktops) + static_cast<rlim_t>(o.web) + 64;
  if (openFiles < need) {
    std::fprintf(stderr, "webload: %d desktops and %d sessions need more descriptors than %lu\n",
                 o.desktops, o.web, static_cast<unsigned long>(openFiles));
    return 2;
  }
  return Run(o);
}
