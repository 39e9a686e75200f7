// PushLoad.cpp: desktops holding history polls on one room while a poster posts, then the
// same desktops polling plainly; what each post took to reach every desktop, and what the
// chat server spent in CPU time and memory on each phase.
//   pushload --desktops K --server-pid PID [--port P] [--room R] [--posts N]
//            [--interval-ms MS] [--idle-seconds S] [--plain-seconds S]
// Phases, one after the other:
//   held   K desktops each hold "after N wait" on the room (opened 100 per 10 ms).
//   push   one post every MS milliseconds, N posts; each desktop asks again, on a new
//          connection, the moment its reply has come. Every (desktop, post) pair's delivery
//          latency is the time from the post's send to the read of the reply that carries
//          its number, on the same steady clock; each desktop checks that it got every
//          post's number once and in order.
//   idle   S seconds with all K held and nothing posted; then the server's resident size.
//   plain  the K held connections closed, the same K poll plainly every 10 ms for S seconds
//          (a tick that finds the previous poll still running is skipped), half of them on
//          each of two threads, so that the load is limited by the machine, not one core.
// The server's CPU time is the scheduler's own account of it (the first field of
// /proc/PID/task/*/schedstat, all threads), read at the start and end of each phase; the
// kernel's counters of dropped connection attempts (/proc/net/netstat) likewise.
// The desktops are bench/lib's held desktops on a thread of their own (Boost.Asio), the posts
// go out from the main thread, and the plain phase is bench/lib's plain fleet; every phase
// has a bound and the whole run a deadline, so it ends by itself whatever the server does.
// Prints four lines of key=value results; what each post did goes to standard error.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Blocking.h"
#include "Flags.h"
#include "Fleet.h"
#include "HeldDesktops.h"
#include "History.h"
#include "PlainFleet.h"
#include "Proc.h"

namespace {

using namespace bench;

struct Options {
  int desktops = 1000;
  int posts = 20;
  int intervalMs = 1000;
  double idleSeconds = 20;
  double plainSeconds = 10;
  int port = 6991;
  int serverPid = 0;
  std::string room = "AllInZorim";
};

// How long the last post may take to reach every desktop before the push phase ends anyway.
constexpr auto kPushGrace = 10s;
constexpr auto kHeldSetupLimit = 60s;
constexpr char kMark = '\x1A';

Clock::duration SecondsOf(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int Run(const Options& o) {
  const auto start = Clock::now();
  const auto pushLength = std::chrono::milliseconds(static_cast<long long>(o.posts) * o.intervalMs);
  const auto deadline = start + kHeldSetupLimit + 20s + pushLength + kPushGrace +
                        SecondsOf(o.idleSeconds) + SecondsOf(o.plainSeconds) + 15s;
  // A last resort should anything stall: the process ends all the same.
  std::signal(SIGALRM, [](int) {
    constexpr char kSay[] = "pushload: overall deadline passed, giving up\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, kSay, sizeof kSay - 1);
    ::_exit(3);
  });
  ::alarm(static_cast<unsigned>(Seconds(deadline - start)) + 30);

  const auto probe = Ask(o.port, "?zorim-history+.+\r\n");
  // Version 2 and later hold polls.
  if (zorim::ParseHistoryProbeReply(probe ? Chomp(*probe) : "").value_or(0) < 2) {
    std::string said = probe ? std::string(Chomp(*probe)) : "none";
    std::replace(said.begin(), said.end(), kMark, '^');
    std::fprintf(stderr, "pushload: the server does not hold polls (probe reply: %s)\n",
                 said.c_str());
    return 1;
  }
  const std::string files = o.room + ".nms+" + o.room + ".dlg+";
  const auto newest = Ask(o.port, "?" + files + kMark + "after\r\n");
  const auto header = newest ? ParseHeader(Chomp(*newest)) : std::nullopt;
  if (!header) {
    std::fprintf(stderr, "pushload: no history header for room %s\n", o.room.c_str());
    return 1;
  }
  const bool watch = o.serverPid > 0;
  const std::size_t count = static_cast<std::size_t>(o.desktops);
  const std::size_t posts = static_cast<std::size_t>(o.posts);

  // held: every desktop holds "after NEWEST wait", opened a batch at a time; then the
  // server is given until it has a descriptor for each.
  const int ownFds = watch ? OpenDescriptors(o.serverPid) : 0;
  Desktops desktops(o.port, o.room, count, posts, header->newest, header->epoch);
  std::thread thread([&] { desktops.Run(); });
  desktops.Start([&] { desktops.OpenAll(); });
  WaitFor(kHeldSetupLimit, [&] { return desktops.counts.held.load() >= count; });
  const long setupErrors = desktops.counts.errors.load();
  WaitFor(20s, [&] {
    return !watch || OpenDescriptors(o.serverPid) >= ownFds + static_cast<int>(count);
  });
  std::this_thread::sleep_for(300ms);
  const int heldFds = watch ? OpenDescriptors(o.serverPid) : 0;

  // push: a post every interval from this thread, each desktop asking again on its own.
  const Counts::Snapshot push0 = desktops.counts.Take();
  const Sample pushStart = TakeSample(o.serverPid);
  const auto firstPostAt = Clock::now();
  std::vector<Clock::time_point> postAt(posts);
  std::vector<bool> posted(posts, false);
  long postErrors = 0, postReplies = 0;
  for (std::size_t i = 0; i < posts; ++i) {
    std::this_thread::sleep_until(firstPostAt + std::chrono::milliseconds(o.intervalMs) *
                                                    static_cast<long long>(i));
    const auto reply = Ask(o.port, files + PostText(i) + "\r\n", &postAt[i]);
    posted[i] = reply.has_value();
    if (!reply) {
      ++postErrors;
      std::fprintf(stderr, "pushload: post %zu could not be sent\n", i + 1);
    } else if (!reply->empty()) {
      ++postReplies;  // a post has no reply
    }
  }
  WaitFor(kPushGrace, [&] { return desktops.counts.caughtUp.load() >= count; });
  // The last re-asked polls reach the server and are held.
  std::this_thread::sleep_for(200ms);
  const Sample pushEnd = TakeSample(o.serverPid);
  const Counts::Snapshot push1 = desktops.counts.Take();
  const Span push = Between(pushStart, pushEnd);

  // idle
  const Counts::Snapshot idle0 = desktops.counts.Take();
  const Sample idleStart = TakeSample(o.serverPid);
  std::this_thread::sleep_for(SecondsOf(o.idleSeconds));
  const Sample idleEnd = TakeSample(o.serverPid);
  const Counts::Snapshot idle1 = desktops.counts.Take();
  const Span idle = Between(idleStart, idleEnd);
  const long rssKib = watch ? StatusKib(o.serverPid, "VmRSS") : 0;
  const long hwmKib = watch ? StatusKib(o.serverPid, "VmHWM") : 0;
  const int idleFds = watch ? OpenDescriptors(o.serverPid) : 0;
  std::size_t stillHeld = 0;
  desktops.Do([&] { stillHeld = desktops.Holding(); });

  // The held polls closed from this side; the server lets go of them.
  desktops.Do([&] { desktops.CloseAll(); });
  desktops.Stop();
  thread.join();
  std::this_thread::sleep_for(1s);

  // plain: half the desktops on each of two threads. A thread's CPU time is read by the
  // thread itself, since an ended thread leaves /proc/self/task.
  const std::string plainLine = "?" + files + "\r\n";
  const std::size_t half = count / 2;
  PlainFleet fleets[2] = {{Loopback(o.port), plainLine, count - half},
                          {Loopback(o.port), plainLine, half}};
  long long fleetNs[2] = {0, 0};
  const Sample plainSampleStart = TakeSample(o.serverPid);
  const auto plainStart = Clock::now();
  const auto plainEnd = std::min(plainStart + SecondsOf(o.plainSeconds), deadline);
  {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        const long long before = ThreadRuntimeNs();
        fleets[i].Run(plainStart, plainEnd, 42 + i);
        fleetNs[i] = ThreadRuntimeNs() - before;
      });
    }
    for (std::thread& t : threads) t.join();
  }
  const Sample plainSampleEnd = TakeSample(o.serverPid);
  const Span plain = Between(plainSampleStart, plainSampleEnd);
  std::vector<float> plainMs = std::move(fleets[0].latenciesMs);
  plainMs.insert(plainMs.end(), fleets[1].latenciesMs.begin(), fleets[1].latenciesMs.end());
  const long plainErrors = fleets[0].errors + fleets[1].errors;
  const long plainEmpty = fleets[0].empty + fleets[1].empty;
  const double plainSelfShare = plain.Share(fleetNs[0] + fleetNs[1]);
  const bool deadlineHit = Clock::now() >= deadline;

  Tally t = Count(desktops, postAt, posted);
  for (std::size_t i = 0; i < posts; ++i) {
    std::vector<float>& v = t.perPost[i];
    const double first = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    std::fprintf(stderr,
                 "    post %2zu at %6.3f s: reached %zu desktops, first %.2f ms, p50 %.2f ms, "
                 "p99 %.2f ms, max %.2f ms\n",
                 i + 1, posted[i] ? Seconds(postAt[i] - firstPostAt) : -1.0, v.size(), first,
                 Percentile(v, 0.5), Percentile(v, 0.99), Max(v));
  }
  const Counts& c = desktops.counts;
  std::printf(
      "push desktops=%zu posts=%zu expected=%zu delivered=%ld lost=%ld doubled=%ld "
      "out_of_order=%ld unknown_seq=%ld wrong_text=%ld epoch_changes=%ld p50_ms=%.2f "
      "p99_ms=%.2f max_ms=%.2f over_100ms=%ld over_1s=%ld caught_up=%zu push_s=%.2f "
      "push_server_cpu_ms=%.1f cpu_us_per_delivered=%.2f push_server_share_pct=%.1f "
      "push_loadgen_share_pct=%.1f replies=%ld empty_replies=%ld malformed=%ld "
      "post_replies=%ld setup_errors=%ld errors=%ld held_fds=%d push_server_threads_ms=%s%s\n",
      count, posts, t.expected, t.delivered, t.lost, t.doubled, c.outOfOrder.load(),
      c.unknownSeq.load(), c.wrongText.load(), c.epochChanges.load(), Percentile(t.all, 0.5),
      Percentile(t.all, 0.99), Max(t.all), t.over100, t.over1000, c.caughtUp.load(), push.seconds,
      push.serverMs,
      t.delivered > 0 ? push.serverMs * 1000 / static_cast<double>(t.delivered) : 0.0,
      push.serverShare, push.selfShare, push1.replies - push0.replies,
      push1.emptyReplies - push0.emptyReplies, push1.malformed - push0.malformed, postReplies,
      setupErrors, push1.errors - push0.errors + postErrors, heldFds,
      push.serverThreadsMs.c_str(), TcpFields("push_", push.tcp).c_str());
  std::printf(
      "idle idle_s=%.2f idle_server_cpu_ms=%.2f idle_share_pct=%.3f held=%zu idle_replies=%ld "
      "idle_errors=%ld rss_kib=%ld hwm_kib=%ld server_fds=%d\n",
      idle.seconds, idle.serverMs, idle.serverShare, stillHeld, idle1.replies - idle0.replies,
      idle1.errors - idle0.errors, rssKib, hwmKib, idleFds);
  const double plainPolls = static_cast<double>(plainMs.size());
  const long slow = std::count_if(plainMs.begin(), plainMs.end(), [](float ms) { return ms > 10; });
  std::printf(
      "plain plain_s=%.2f plain_polls=%.0f plain_rps=%.0f plain_per_client_s=%.2f "
      "plain_p50_ms=%.2f plain_p99_ms=%.2f plain_max_ms=%.2f plain_slow_share=%.4f "
      "plain_server_share_pct=%.1f plain_loadgen_share_pct=%.1f plain_cpu_us_per_poll=%.2f "
      "plain_empty=%ld plain_errors=%ld plain_server_threads_ms=%s%s\n",
      plain.seconds, plainPolls, plainPolls / plain.seconds,
      plainPolls / static_cast<double>(count) / plain.seconds, Percentile(plainMs, 0.5),
      Percentile(plainMs, 0.99), Max(plainMs),
      plainPolls > 0 ? static_cast<double>(slow) / plainPolls : 0.0, plain.serverShare,
      plainSelfShare, plainPolls > 0 ? plain.serverMs * 1000 / plainPolls : 0.0, plainEmpty,
      plainErrors, plain.serverThreadsMs.c_str(), TcpFields("plain_", plain.tcp).c_str());
  std::printf("run deadline_hit=%d total_s=%.1f\n", deadlineHit ? 1 : 0,
              Seconds(Clock::now() - start));
  return deadlineHit ? 3 : 0;
}

Options Parse(int argc, char** argv) {
  Options o;
  Flags flags(
      "pushload --desktops K --server-pid PID [--port P] [--room R] [--posts N] "
      "[--interval-ms MS] [--idle-seconds S] [--plain-seconds S]");
  flags.Add("--desktops", o.desktops)
      .Add("--posts", o.posts)
      .Add("--interval-ms", o.intervalMs)
      .Add("--idle-seconds", o.idleSeconds)
      .Add("--plain-seconds", o.plainSeconds)
      .Add("--port", o.port)
      .Add("--server-pid", o.serverPid)
      .Add("--room", o.room)
      .Parse(argc, argv);
  if (o.desktops < 1 || o.posts < 1 || o.posts > 200 || o.intervalMs < 1) {
    flags.Fail("pushload: at least one desktop and 1 to 200 posts");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  const rlim_t openFiles = bench::RaiseOpenFileLimit();
  if (openFiles < static_cast<rlim_t>(o.desktops) + 64) {
    std::fprintf(stderr, "pushload: %d desktops need more descriptors than the limit %lu\n",
                 o.desktops, static_cast<unsigned long>(openFiles));
    return 2;
  }
  return Run(o);
}
