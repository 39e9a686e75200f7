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
// Non-blocking sockets on epoll, one thread but for the plain phase; every phase has a bound
// and the whole run a deadline, so it ends by itself whatever the server does. Prints four
// lines of key=value results; what each post did goes to standard error.
//
// Its desktops run on epoll directly, not on bench/lib's held desktops and plain fleet
// (Boost.Asio), which webload and loadgen use: pushload over those measured the load
// generator, not the server. At K = 10,000 the Asio fleet's one thread fell behind (delivery
// p99 295 and 320 ms in two runs, with pushload at 58 and 68 % of a core, against 190 ms with
// this engine at the same server), and two Asio plain fleets made 14,700 polls a second where
// these make 23,300.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Blocking.h"
#include "Flags.h"
#include "History.h"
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

constexpr auto kPlainTick = std::chrono::milliseconds(10);
constexpr auto kRetryAfter = std::chrono::milliseconds(100);
// Desktops that ask again at a time, between looks for replies.
constexpr int kReopenChunk = 16;
constexpr auto kReopenAtLeast = std::chrono::milliseconds(5);
// How long the last post may take to reach every desktop before the push phase ends anyway.
constexpr auto kPushGrace = std::chrono::seconds(10);
constexpr auto kHeldSetupLimit = std::chrono::seconds(60);
// Desktops opened per 10 ms while the first holds are set up: a burst of thousands at once
// would overflow the server's accept queue before the measured phases begin.
constexpr int kSetupBatch = 100;
// A post's connection carries this tag and its index in epoll's data; a desktop, its index.
constexpr std::uint64_t kPostTag = std::uint64_t{1} << 62;
constexpr char kMark = '\x1A';

// 1: all sent; 0: not connected yet; -1: failed.
int TrySend(int fd, const std::string& line) {
  const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n == static_cast<ssize_t>(line.size())) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;  // a short write of a line this size on a fresh connection: count it a failure
}

// Opens a connection to the server in the epoll set and sends `line` at once when the
// handshake is already done (on loopback it mostly is by the time connect returns);
// otherwise the set reports it writable. `sentAt`: when the line was sent, when it was.
int Open(int epoll, const sockaddr_in& target, const std::string& line, std::uint64_t tag,
         bool& sent, Clock::time_point* sentAt = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  if (sentAt) *sentAt = Clock::now();
  const int result = TrySend(fd, line);
  if (result < 0) {
    ::close(fd);
    return -1;
  }
  sent = result == 1;
  epoll_event event{};
  // Edge-triggered: every reader reads until EAGAIN, and a connection that has reached its
  // end may stay open a while without being reported again.
  event.events =
      EPOLLIN | EPOLLRDHUP | EPOLLET | (sent ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
  event.data.u64 = tag;
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Once sent, a connection waits for its reply only.
void WaitForReply(int epoll, int fd, std::uint64_t tag) {
  epoll_event in{};
  in.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  in.data.u64 = tag;
  ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &in);
}

// Desktops polling plainly every 10 ms, a connection per poll; a tick that finds the
// previous poll still running is skipped. One fleet per thread, each with its own epoll set.
class PlainFleet {
 public:
  PlainFleet(const sockaddr_in& target, std::string line, std::size_t desktops)
      : target_(target), line_(std::move(line)), pollers_(desktops) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~PlainFleet() {
    for (Poller& p : pollers_) Close(p);
    ::close(epoll_);
  }
  PlainFleet(const PlainFleet&) = delete;
  PlainFleet& operator=(const PlainFleet&) = delete;

  // Polls from `start` until `end`; the polls still running then are abandoned.
  void Run(Clock::time_point start, Clock::time_point end, unsigned seed);

  std::vector<float> latenciesMs;  // of the polls answered by `end`
  long errors = 0;
  long empty = 0;  // closed with no reply

 private:
  struct Poller {
    int fd = -1;
    bool sent = false;
    bool busy = false;
    bool answered = false;
    Clock::time_point started;
    Clock::time_point nextTick;
  };

  void Start(std::size_t index, Clock::time_point now);
  void OnEvent(const epoll_event& event);
  void Done(std::size_t index, bool failed);
  void Close(Poller& p) {
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
  }

  const sockaddr_in target_;
  const std::string line_;
  int epoll_ = -1;
  std::vector<Poller> pollers_;
  std::priority_queue<std::pair<Clock::time_point, std::size_t>,
                      std::vector<std::pair<Clock::time_point, std::size_t>>, std::greater<>>
      ticks_;
  Clock::time_point end_;
};

void PlainFleet::Run(Clock::time_point start, Clock::time_point end, unsigned seed) {
  end_ = end;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> phase(0, 9999);
  for (std::size_t i = 0; i < pollers_.size(); ++i) {
    pollers_[i].nextTick = start + std::chrono::microseconds(phase(random));
    ticks_.emplace(pollers_[i].nextTick, i);
  }
  epoll_event events[256];
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) break;
    while (!ticks_.empty() && ticks_.top().first <= now) {
      const std::size_t index = ticks_.top().second;
      ticks_.pop();
      if (!pollers_[index].busy) Start(index, now);
    }
    Clock::time_point next = end;
    if (!ticks_.empty()) next = std::min(next, ticks_.top().first);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int n = ::epoll_wait(epoll_, events, 256, static_cast<int>(std::max<long long>(0, wait)));
    for (int i = 0; i < n; ++i) OnEvent(events[i]);
  }
  for (Poller& p : pollers_) Close(p);
}

void PlainFleet::Start(std::size_t index, Clock::time_point now) {
  Poller& p = pollers_[index];
  p.busy = true;
  p.answered = false;
  p.started = now;
  p.fd = Open(epoll_, target_, line_, index, p.sent);
  if (p.fd < 0) Done(index, true);
}

void PlainFleet::OnEvent(const epoll_event& event) {
  const std::size_t index = event.data.u64;
  Poller& p = pollers_[index];
  if (p.fd < 0) return;
  if (!p.sent) {
    const int result = TrySend(p.fd, line_);
    if (result == 0 && !(event.events & (EPOLLERR | EPOLLHUP))) return;
    if (result <= 0) return Done(index, true);
    p.sent = true;
    WaitForReply(epoll_, p.fd, index);
  }
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      p.answered = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return Done(index, n < 0);
  }
}

void PlainFleet::Done(std::size_t index, bool failed) {
  Poller& p = pollers_[index];
  const auto now = Clock::now();
  if (failed) {
    ++errors;
  } else if (!p.answered) {
    ++empty;
  } else if (now <= end_) {
    latenciesMs.push_back(static_cast<float>(Ms(now - p.started)));
  }
  Close(p);
  p.busy = false;
  while (p.nextTick <= now) p.nextTick += kPlainTick;
  ticks_.emplace(p.nextTick, index);
}

class PushLoad {
 public:
  explicit PushLoad(const Options& o) : o_(o) {
    target_.sin_family = AF_INET;
    target_.sin_port = htons(static_cast<std::uint16_t>(o.port));
    target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    files_ = o.room + ".nms+" + o.room + ".dlg+";
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    desktops_.resize(static_cast<std::size_t>(o.desktops));
    posts_.resize(static_cast<std::size_t>(o.posts));
    for (Desktop& d : desktops_) d.got.assign(static_cast<std::size_t>(o.posts), 0);
  }

  int Run();

 private:
  enum class Mode { kHeld, kNone };
  struct Desktop {
    int fd = -1;
    bool sent = false;  // the request line of the connection in progress is out
    bool caughtUp = false;
    bool spent = false;  // answered; its connection is closed when it asks again
    std::string line;
    std::string in;          // the reply so far
    std::size_t parsed = 0;  // of `in`, the lines already taken
    std::optional<zorim::HistoryHeader> header;
    std::uint64_t entries = 0;
    std::uint64_t after = 0;  // the newest number it has seen
    std::uint64_t lastSeq = 0;
    std::vector<std::uint8_t> got;  // times each post reached it
  };
  struct Post {
    int fd = -1;
    bool sent = false;
    std::string line;
    Clock::time_point at;  // when its line was sent
    std::vector<float> latenciesMs;
  };

  void OnEvent(const epoll_event& event);
  void OnPost(std::size_t index, std::uint32_t events);
  void Read(std::size_t index);
  void TakeLines(Desktop& d, Clock::time_point now);
  void Entry(Desktop& d, std::string_view line, Clock::time_point now);
  void Finished(std::size_t index);
  void Fail(std::size_t index);
  void Close(Desktop& d);
  void StartHeld(std::size_t index);
  void SendPost(std::size_t index);
  void RunTimers(Clock::time_point now);
  template <typename Done>
  void Loop(Clock::time_point until, Done done);
  Clock::time_point PostDue(std::size_t index) const {
    return firstPostAt_ + std::chrono::milliseconds(static_cast<long long>(index) * o_.intervalMs);
  }
  Sample Take() const { return TakeSample(o_.serverPid); }
  std::optional<std::string> Ask(const std::string& line) const { return bench::Ask(o_.port, line); }

  const Options o_;
  sockaddr_in target_{};
  std::string files_;
  int epoll_ = -1;
  Mode mode_ = Mode::kNone;
  Clock::time_point deadline_;
  bool deadlineHit_ = false;
  std::uint64_t epoch_ = 0;
  std::uint64_t first_ = 0;  // the room's newest number before the first post
  std::vector<Desktop> desktops_;
  std::vector<Post> posts_;
  std::size_t nextPost_ = 0;
  Clock::time_point firstPostAt_;
  std::deque<std::pair<Clock::time_point, std::size_t>> retries_;
  std::deque<std::size_t> finished_;  // replies read, to be asked again
  Clock::time_point lastReopen_;
  std::size_t opened_ = 0;    // held setup: desktops opened so far
  std::size_t caughtUp_ = 0;  // desktops holding a poll after the last post
  // Counted per phase (reset at its start).
  long errors_ = 0;
  long malformed_ = 0;
  long emptyReplies_ = 0;
  long replies_ = 0;
  long outOfOrder_ = 0;
  long unknownSeq_ = 0;
  long wrongText_ = 0;
  long epochChanges_ = 0;
  long postReplies_ = 0;
};

void PushLoad::Close(Desktop& d) {
  if (d.fd >= 0) ::close(d.fd);  // closing also takes it out of the epoll set
  d.fd = -1;
  d.sent = false;
  d.spent = false;
  d.in.clear();
  d.parsed = 0;
  d.header.reset();
  d.entries = 0;
}

void PushLoad::StartHeld(std::size_t index) {
  Desktop& d = desktops_[index];
  Close(d);
  d.line = "?" + files_ + kMark + "after " + std::to_string(d.after) + " wait\r\n";
  d.fd = Open(epoll_, target_, d.line, index, d.sent);
  if (d.fd < 0) return Fail(index);
  if (d.sent && !d.caughtUp && d.after == first_ + posts_.size()) {
    d.caughtUp = true;
    ++caughtUp_;
  }
}

void PushLoad::SendPost(std::size_t index) {
  Post& post = posts_[index];
  post.line = files_ + "pusher:>> push " + std::to_string(index + 1) + "\r\n";
  post.fd = Open(epoll_, target_, post.line, kPostTag | index, post.sent, &post.at);
  if (post.fd < 0) {
    ++errors_;
    std::fprintf(stderr, "pushload: post %zu could not be sent\n", index + 1);
  }
}

// A failed request: its desktop asks again a little later, as the desktop client does.
void PushLoad::Fail(std::size_t index) {
  Desktop& d = desktops_[index];
  ++errors_;
  Close(d);
  if (mode_ == Mode::kHeld) retries_.emplace_back(Clock::now() + kRetryAfter, index);
}

void PushLoad::OnEvent(const epoll_event& event) {
  if (event.data.u64 & kPostTag) return OnPost(event.data.u64 & ~kPostTag, event.events);
  const std::size_t index = event.data.u64;
  Desktop& d = desktops_[index];
  if (d.fd < 0 || d.spent) return;
  if (!d.sent) {
    const int result = TrySend(d.fd, d.line);
    if (result == 0 && !(event.events & (EPOLLERR | EPOLLHUP))) return;
    if (result <= 0) return Fail(index);
    d.sent = true;
    WaitForReply(epoll_, d.fd, index);
    if (mode_ == Mode::kHeld && !d.caughtUp && d.after == first_ + posts_.size()) {
      d.caughtUp = true;
      ++caughtUp_;
    }
  }
  Read(index);
}

void PushLoad::OnPost(std::size_t index, std::uint32_t events) {
  Post& post = posts_[index];
  if (post.fd < 0) return;
  if (!post.sent) {
    const auto now = Clock::now();
    const int result = TrySend(post.fd, post.line);
    if (result == 0 && !(events & (EPOLLERR | EPOLLHUP))) return;
    if (result <= 0) {
      ++errors_;
      std::fprintf(stderr, "pushload: post %zu could not be sent\n", index + 1);
      ::close(post.fd);
      post.fd = -1;
      return;
    }
    post.sent = true;
    post.at = now;
    WaitForReply(epoll_, post.fd, kPostTag | index);
  }
  char buffer[512];
  for (;;) {
    const ssize_t n = ::recv(post.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      ++postReplies_;  // a post has no reply
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) ++errors_;
    ::close(post.fd);
    post.fd = -1;
    return;
  }
}

void PushLoad::Read(std::size_t index) {
  Desktop& d = desktops_[index];
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(d.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      const auto now = Clock::now();
      d.in.append(buffer, static_cast<std::size_t>(n));
      if (mode_ == Mode::kHeld) TakeLines(d, now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n == 0) return Finished(index);
    return Fail(index);
  }
}

// Takes the complete lines of a held poll's reply as they come, each at the time its bytes
// were read.
void PushLoad::TakeLines(Desktop& d, Clock::time_point now) {
  for (;;) {
    const std::size_t end = d.in.find('\n', d.parsed);
    if (end == std::string::npos) return;
    const std::string_view line = Chomp(std::string_view(d.in).substr(d.parsed, end - d.parsed));
    d.parsed = end + 1;
    if (!d.header) {
      d.header = zorim::ParseHistoryHeader(line);
      if (!d.header) ++malformed_;
      continue;
    }
    ++d.entries;
    Entry(d, line, now);
  }
}

void PushLoad::Entry(Desktop& d, std::string_view line, Clock::time_point now) {
  const std::optional<zorim::HistoryEntry> entry = zorim::ParseHistoryEntry(line);
  if (!entry) {
    ++malformed_;
    return;
  }
  const std::optional<std::uint64_t> seq = entry->seq;
  if (*seq <= first_ || *seq > first_ + posts_.size()) {
    ++unknownSeq_;
    return;
  }
  const std::size_t index = *seq - first_ - 1;
  if (d.got[index]++ > 0) return;  // shown twice: counted at the end
  if (*seq <= d.lastSeq) ++outOfOrder_;
  d.lastSeq = std::max(d.lastSeq, *seq);
  if (entry->text != "pusher:>> push " + std::to_string(index + 1)) ++wrongText_;
  Post& post = posts_[index];
  post.latenciesMs.push_back(static_cast<float>(Ms(now - post.at)));
}

void PushLoad::Finished(std::size_t index) {
  Desktop& d = desktops_[index];
  ++replies_;
  if (mode_ != Mode::kHeld) return Close(d);
  const bool whole = d.header && d.entries == d.header->count && d.parsed == d.in.size();
  if (!whole) {
    ++malformed_;
    return Fail(index);
  }
  if (d.header->epoch != epoch_) ++epochChanges_;
  if (d.header->count == 0) ++emptyReplies_;
  // The next poll asks for what follows the last number it got (a reply holds at most 200
  // posts), or the newest when it got none.
  d.after = d.header->count > 0 ? d.lastSeq : d.header->newest;
  // Closed when it asks again, as soon as Loop lets it: a close costs this thread more than
  // a read, and the replies still coming are read first (see Loop).
  d.spent = true;
  finished_.push_back(index);
}

void PushLoad::RunTimers(Clock::time_point now) {
  while (!retries_.empty() && retries_.front().first <= now) {
    const std::size_t index = retries_.front().second;
    retries_.pop_front();
    if (mode_ == Mode::kHeld && desktops_[index].fd < 0) StartHeld(index);
  }
  if (mode_ == Mode::kHeld && nextPost_ < posts_.size() && now >= PostDue(nextPost_) &&
      firstPostAt_ != Clock::time_point()) {
    SendPost(nextPost_++);
  }
}

template <typename Done>
void PushLoad::Loop(Clock::time_point until, Done done) {
  epoll_event events[256];
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline_) {
      deadlineHit_ = true;
      return;
    }
    if (now >= until || done()) return;
    RunTimers(now);
    Clock::time_point next = std::min(until, deadline_);
    if (!retries_.empty()) next = std::min(next, retries_.front().first);
    if (mode_ == Mode::kHeld && nextPost_ < posts_.size() && firstPostAt_ != Clock::time_point())
      next = std::min(next, PostDue(nextPost_));
    // Checked again every 10 ms at most: `done` may wait on something no event reports.
    next = std::min(next, now + std::chrono::milliseconds(10));
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    // Replies that have come are read, and timed, before desktops ask again: opening a
    // connection costs this one thread several times what reading a reply does, and the
    // desktops it stands for each have a machine of their own. While some wait to ask
    // again, epoll_wait does not block, and a few ask whenever no reply is waiting (or
    // every few milliseconds all the same).
    const int n =
        ::epoll_wait(epoll_, events, 256,
                     finished_.empty() ? static_cast<int>(std::max<long long>(0, wait)) : 0);
    for (int i = 0; i < n; ++i) OnEvent(events[i]);
    if (!finished_.empty() && (n == 0 || Clock::now() - lastReopen_ > kReopenAtLeast)) {
      for (int i = 0; i < kReopenChunk && !finished_.empty(); ++i) {
        const std::size_t index = finished_.front();
        finished_.pop_front();
        StartHeld(index);
      }
      lastReopen_ = Clock::now();
    }
  }
}

int PushLoad::Run() {
  const auto start = Clock::now();
  const auto pushLength =
      std::chrono::milliseconds(static_cast<long long>(o_.posts) * o_.intervalMs) + kPushGrace;
  const auto idleLength =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.idleSeconds));
  const auto plainLength =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.plainSeconds));
  deadline_ = start + kHeldSetupLimit + std::chrono::seconds(20) + pushLength + idleLength +
              plainLength + std::chrono::seconds(15);
  // A last resort should the loop itself ever stall: the process ends all the same.
  std::signal(SIGALRM, [](int) {
    constexpr char kSay[] = "pushload: overall deadline passed, giving up\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, kSay, sizeof kSay - 1);
    ::_exit(3);
  });
  ::alarm(static_cast<unsigned>(Seconds(deadline_ - start)) + 30);

  const auto probe = Ask("?zorim-history+.+\r\n");
  // Version 2 and later hold polls.
  const std::string_view said = probe ? Chomp(*probe) : std::string_view();
  if (zorim::ParseHistoryProbeReply(said).value_or(0) < 2) {
    std::string said = probe ? std::string(Chomp(*probe)) : "none";
    std::replace(said.begin(), said.end(), kMark, '^');
    std::fprintf(stderr, "pushload: the server does not hold polls (probe reply: %s)\n",
                 said.c_str());
    return 1;
  }
  const auto newest = Ask("?" + files_ + kMark + "after\r\n");
  const auto header = newest ? zorim::ParseHistoryHeader(Chomp(*newest)) : std::nullopt;
  if (!header) {
    std::fprintf(stderr, "pushload: no history header for room %s\n", o_.room.c_str());
    return 1;
  }
  epoch_ = header->epoch;
  first_ = header->newest;

  // held: every desktop holds "after NEWEST wait", opened a batch at a time; then the
  // server is given until it has a descriptor for each.
  mode_ = Mode::kHeld;
  const int ownFds = o_.serverPid > 0 ? OpenDescriptors(o_.serverPid) : 0;
  for (Desktop& d : desktops_) d.after = first_;
  const auto setupEnd = start + kHeldSetupLimit;
  auto nextBatch = Clock::now();
  while (opened_ < desktops_.size() && Clock::now() < setupEnd) {
    for (int i = 0; i < kSetupBatch && opened_ < desktops_.size(); ++i) StartHeld(opened_++);
    nextBatch += std::chrono::milliseconds(10);
    Loop(nextBatch, [] { return false; });
  }
  const long setupErrors = errors_;
  Loop(Clock::now() + std::chrono::seconds(20), [this, ownFds] {
    if (o_.serverPid <= 0) return true;
    for (const Desktop& d : desktops_) {
      if (!d.sent) return false;
    }
    return OpenDescriptors(o_.serverPid) >= ownFds + static_cast<int>(desktops_.size());
  });
  Loop(Clock::now() + std::chrono::milliseconds(300), [] { return false; });
  const int heldFds = o_.serverPid > 0 ? OpenDescriptors(o_.serverPid) : 0;

  // push
  errors_ = malformed_ = emptyReplies_ = replies_ = 0;
  const Sample pushStart = Take();
  firstPostAt_ = Clock::now();
  const auto lastPostAt = firstPostAt_ + (o_.posts - 1) * std::chrono::milliseconds(o_.intervalMs);
  Loop(lastPostAt + kPushGrace,
       [this] { return nextPost_ == posts_.size() && caughtUp_ == desktops_.size(); });
  // The last re-asked polls reach the server and are held.
  Loop(Clock::now() + std::chrono::milliseconds(200), [] { return false; });
  const Sample pushEnd = Take();
  const Span push = Between(pushStart, pushEnd);
  const long pushErrors = errors_, pushMalformed = malformed_, pushEmpty = emptyReplies_,
             pushReplies = replies_;

  // idle
  errors_ = malformed_ = emptyReplies_ = replies_ = 0;
  const Sample idleStart = Take();
  Loop(Clock::now() + idleLength, [] { return false; });
  const Sample idleEnd = Take();
  const Span idle = Between(idleStart, idleEnd);
  const long rssKib = o_.serverPid > 0 ? StatusKib(o_.serverPid, "VmRSS") : 0;
  const long hwmKib = o_.serverPid > 0 ? StatusKib(o_.serverPid, "VmHWM") : 0;
  const int idleFds = o_.serverPid > 0 ? OpenDescriptors(o_.serverPid) : 0;
  const long idleReplies = replies_, idleErrors = errors_;
  std::size_t stillHeld = 0;
  for (const Desktop& d : desktops_) stillHeld += d.fd >= 0 && d.sent && !d.spent;

  // The held polls closed from this side; the server lets go of them.
  mode_ = Mode::kNone;
  retries_.clear();
  finished_.clear();
  for (Desktop& d : desktops_) Close(d);
  Loop(Clock::now() + std::chrono::seconds(1), [] { return false; });

  // plain: half the desktops on each of two threads. A thread's CPU time is read by the
  // thread itself, since an ended thread leaves /proc/self/task.
  const std::string plainLine = "?" + files_ + "\r\n";
  const std::size_t half = desktops_.size() / 2;
  PlainFleet fleets[2] = {{target_, plainLine, desktops_.size() - half},
                          {target_, plainLine, half}};
  long long fleetNs[2] = {0, 0};
  const Sample plainSampleStart = Take();
  const auto plainStart = Clock::now();
  const auto plainEnd = std::min(plainStart + plainLength, deadline_);
  {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        const long long before = ThreadRuntimeNs();
        fleets[i].Run(plainStart, plainEnd, 42 + i);
        fleetNs[i] = ThreadRuntimeNs() - before;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const Sample plainSampleEnd = Take();
  const Span plain = Between(plainSampleStart, plainSampleEnd);
  std::vector<float> plainMs = std::move(fleets[0].latenciesMs);
  plainMs.insert(plainMs.end(), fleets[1].latenciesMs.begin(), fleets[1].latenciesMs.end());
  const long plainErrors = fleets[0].errors + fleets[1].errors;
  const long plainEmpty = fleets[0].empty + fleets[1].empty;
  const double plainSelfShare = static_cast<double>(fleetNs[0] + fleetNs[1]) / 1e7 / plain.seconds;

  // Every (desktop, post) pair: reached once, not at all, or more than once.
  long lost = 0, doubled = 0;
  for (const Desktop& d : desktops_) {
    for (const std::uint8_t times : d.got) {
      lost += times == 0;
      doubled += times > 1;
    }
  }
  std::vector<float> all;
  long over100 = 0, over1000 = 0;
  for (std::size_t i = 0; i < posts_.size(); ++i) {
    std::vector<float>& v = posts_[i].latenciesMs;
    for (const float ms : v) {
      over100 += ms > 100;
      over1000 += ms > 1000;
    }
    all.insert(all.end(), v.begin(), v.end());
    const double at = posts_[i].sent ? Seconds(posts_[i].at - firstPostAt_) : -1;
    const std::size_t reached = v.size();
    const double min = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    const double max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    std::fprintf(stderr,
                 "    post %2zu at %6.3f s: reached %zu desktops, first %.2f ms, p50 %.2f ms, "
                 "p99 %.2f ms, max %.2f ms\n",
                 i + 1, at, reached, min, Percentile(v, 0.5), Percentile(v, 0.99), max);
  }
  const long delivered = static_cast<long>(all.size());
  const double allMax = all.empty() ? 0 : *std::max_element(all.begin(), all.end());

  std::printf(
      "push desktops=%zu posts=%zu expected=%zu delivered=%ld lost=%ld doubled=%ld "
      "out_of_order=%ld unknown_seq=%ld wrong_text=%ld epoch_changes=%ld p50_ms=%.2f "
      "p99_ms=%.2f max_ms=%.2f over_100ms=%ld over_1s=%ld caught_up=%zu push_s=%.2f "
      "push_server_cpu_ms=%.1f cpu_us_per_delivered=%.2f push_server_share_pct=%.1f "
      "push_loadgen_share_pct=%.1f replies=%ld empty_replies=%ld malformed=%ld "
      "post_replies=%ld setup_errors=%ld errors=%ld held_fds=%d push_server_threads_ms=%s%s\n",
      desktops_.size(), posts_.size(), desktops_.size() * posts_.size(), delivered, lost, doubled,
      outOfOrder_, unknownSeq_, wrongText_, epochChanges_, Percentile(all, 0.5),
      Percentile(all, 0.99), allMax, over100, over1000, caughtUp_, push.seconds, push.serverMs,
      delivered > 0 ? push.serverMs * 1000 / static_cast<double>(delivered) : 0.0, push.serverShare,
      push.selfShare, pushReplies, pushEmpty, pushMalformed, postReplies_, setupErrors, pushErrors,
      heldFds, push.serverThreadsMs.c_str(), TcpFields("push_", push.tcp).c_str());
  std::printf(
      "idle idle_s=%.2f idle_server_cpu_ms=%.2f idle_share_pct=%.3f held=%zu idle_replies=%ld "
      "idle_errors=%ld rss_kib=%ld hwm_kib=%ld server_fds=%d\n",
      idle.seconds, idle.serverMs, idle.serverShare, stillHeld, idleReplies, idleErrors, rssKib,
      hwmKib, idleFds);
  const double plainPolls = static_cast<double>(plainMs.size());
  const long slow = std::count_if(plainMs.begin(), plainMs.end(), [](float ms) { return ms > 10; });
  const double plainMax = plainMs.empty() ? 0 : *std::max_element(plainMs.begin(), plainMs.end());
  std::printf(
      "plain plain_s=%.2f plain_polls=%.0f plain_rps=%.0f plain_per_client_s=%.2f "
      "plain_p50_ms=%.2f plain_p99_ms=%.2f plain_max_ms=%.2f plain_slow_share=%.4f "
      "plain_server_share_pct=%.1f plain_loadgen_share_pct=%.1f plain_cpu_us_per_poll=%.2f "
      "plain_empty=%ld plain_errors=%ld plain_server_threads_ms=%s%s\n",
      plain.seconds, plainPolls, plainPolls / plain.seconds,
      plainPolls / static_cast<double>(desktops_.size()) / plain.seconds, Percentile(plainMs, 0.5),
      Percentile(plainMs, 0.99), plainMax,
      plainPolls > 0 ? static_cast<double>(slow) / plainPolls : 0.0, plain.serverShare,
      plainSelfShare, plainPolls > 0 ? plain.serverMs * 1000 / plainPolls : 0.0, plainEmpty,
      plainErrors, plain.serverThreadsMs.c_str(), TcpFields("plain_", plain.tcp).c_str());
  std::printf("run deadline_hit=%d total_s=%.1f\n", deadlineHit_ ? 1 : 0,
              Seconds(Clock::now() - start));
  return deadlineHit_ ? 3 : 0;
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
  PushLoad load(o);
  return load.Run();
}
