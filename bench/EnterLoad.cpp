// EnterLoad.cpp: what entering a room costs while desktops hold polls on it. People come in
// (join, then the room's last 50 posts with their times, as the page and the desktop client
// do on entering) and go again, many a second, while a poster posts; what each entry took,
// what each post took to reach the held desktops with the entries and without them, and what
// the chat server spent in CPU time and memory meanwhile.
//   enterload --server-pid PID [--desktops D] [--fill N] [--phases "quiet web quiet desktop
//             quiet"] [--phase-seconds S] [--web-rate R] [--desktop-rate R] [--workers W]
//             [--port P] [--web-port P] [--room R] [--interval-ms MS]
// Phases, one after the other:
//   fill    N posts made in the room over the desktop port, one after another, so that every
//           entrant has 50 earlier posts to be shown.
//   hold    D desktops hold "after N wait" on the room (bench/lib's held desktops, as
//           webload's), 100 opened per 10 ms; then the server is given until it has a
//           descriptor for every hold.
//   phases  one post every MS milliseconds over the desktop port all through, S seconds of
//           posts per phase; each phase is one of
//             quiet    nothing else;
//             web      R web entries a second: POST /api/join under a name never used (e0,
//                      e1, ...), POST /api/earlier {token, before: after + 1, epoch}, then
//                      POST /api/leave, on one keep-alive connection of the entry's own;
//             desktop  R desktop entries a second, a connection per line as the desktop
//                      client: the history probe, "after" (where the room stands), "after
//                      NEWEST-50 times upto 50", "\x1Aclaim" join under a name never used (d0,
//                      d1, ...), then the leave as the session ("\x1Aas TOKEN -ROOM...");
//             both     web and desktop entries at once.
//           An entry is the time from its first request's send to the end of the reply that
//           carries the posts (web) or the join's (desktop); the leave is timed apart. Entry k
//           of a phase is due k / R seconds after its start, and W threads of each kind take
//           the next one when it is due: a late start is counted, and an entry not begun 30 s
//           after the phase's end is not made. Each entry must get 50 posts, each with its
//           time, numbered one after another up to the room's newest. A phase's entries have
//           all ended before its successor's first post; a phase that runs on past its posts
//           (entries behind) has its holds run out, which the desktops count as empty replies.
// A held desktop asks again on a new connection the moment its reply comes; every (desktop,
// post) pair's delivery latency is the time from the post's send to the end of the reply that
// carries its number, on one steady clock, and each desktop checks that it gets every post's
// number once and in order. The server's CPU time is the scheduler's account of it (the first
// field of /proc/PID/task/*/schedstat, all threads) at each phase's start and end, with its
// resident size and descriptors. Every request has a bound, every phase too, and the whole run
// a deadline. Prints key=value lines; what each post did goes to standard error.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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
#include "RequestLines.h"
#include "SessionLines.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using ErrorCode = boost::system::error_code;

struct Options {
  int desktops = 1000;
  int fill = 1000;
  std::string phases = "quiet web quiet desktop quiet";
  int phaseSeconds = 30;
  int webRate = 100;
  int desktopRate = 50;
  int workers = 8;  // threads of each kind of entry
  int intervalMs = 1000;
  int port = 6991;
  int webPort = 6992;
  int serverPid = 0;
  std::string room = "AllInZorim";
};

constexpr std::size_t kShown = 50;  // posts shown on entering
constexpr auto kFillLimit = 120s;
constexpr auto kHoldSetupLimit = 60s;
constexpr auto kSettleLimit = 20s;
constexpr auto kGrace = 10s;
constexpr auto kRequestLimit = 5s;  // each request of an entry
constexpr auto kLate = 100ms;       // an entry started this much after it was due is late
// Entries not begun by this long after their phase's end are not made: a server that cannot
// keep up does not hold the run up for long.
constexpr auto kOverrun = 30s;
constexpr char kMark = '\x1A';

// What one entry did. Written by the thread that made it, read once that thread has ended.
struct Entry {
  bool made = false;    // started
  std::string failure;  // empty: every step as it should be
  std::string detail;   // what was said, for the first few of each failure
  float dueS = 0;       // when it was due, from the phase's start
  float lateMs = 0, entryMs = 0, joinMs = 0, postsMs = 0, leaveMs = -1;
};

// One POST after another on a keep-alive connection of its own, each bounded by the
// stream's timer, as the page's requests from one tab.
class WebClient {
 public:
  explicit WebClient(int port)
      : target_(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)),
        host_("127.0.0.1:" + std::to_string(port)) {}
  ~WebClient() { Close(); }

  // The reply's status and body, or nothing (`error` says why) when there was none.
  std::optional<std::pair<int, json>> Post(const char* path, const json& body, std::string& error) {
    ErrorCode failed;
    if (!connected_) {
      stream_.expires_after(kRequestLimit);
      stream_.async_connect(target_, [&](ErrorCode e) { failed = e; });
      Run();
      if (failed) return Failed("connect", failed, error);
      ErrorCode ignored;
      stream_.socket().set_option(tcp::no_delay(true), ignored);
      connected_ = true;
    }
    http::request<http::string_body> request{http::verb::post, path, 11};
    request.set(http::field::host, host_);
    request.set(http::field::content_type, "application/json");
    request.keep_alive(true);
    request.body() = body.dump();
    request.prepare_payload();
    http::response<http::string_body> response;
    stream_.expires_after(kRequestLimit);
    http::async_write(stream_, request, [&](ErrorCode e, std::size_t) {
      if (e) {
        failed = e;
        return;
      }
      http::async_read(stream_, buffer_, response, [&](ErrorCode e, std::size_t) { failed = e; });
    });
    Run();
    if (failed) return Failed(path, failed, error);
    if (!response.keep_alive()) Close();
    return std::pair{response.result_int(), json::parse(response.body(), nullptr, false)};
  }

  // Also after a failed connect, whose socket cannot be used again.
  void Close() {
    if (stream_.socket().is_open()) {
      ErrorCode ignored;
      if (connected_) stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream_.close();
    }
    buffer_.clear();
    connected_ = false;
  }

 private:
  void Run() {
    io_.restart();
    io_.run();
  }
  std::nullopt_t Failed(const char* what, ErrorCode e, std::string& error) {
    error = std::string(what) + ": " + e.message();
    Close();
    return std::nullopt;
  }

  asio::io_context io_{1};
  const tcp::endpoint target_;
  const std::string host_;
  beast::tcp_stream stream_{io_};
  beast::flat_buffer buffer_;
  bool connected_ = false;
};

// The 50 posts an entrant is shown: as many as that, each with its time, numbered one after
// another up to `newest`. Empty when they are; else what is wrong.
std::string CheckShown(const std::vector<std::pair<std::uint64_t, bool>>& posts,
                       std::uint64_t newest) {
  if (posts.size() != kShown) return "posts_" + std::to_string(posts.size());
  for (std::size_t i = 0; i < posts.size(); ++i) {
    if (!posts[i].second) return "untimed";
    if (posts[i].first != newest - kShown + 1 + i) return "numbers";
  }
  return {};
}

std::string StatusFailure(const char* step, int status) {
  return std::string(step) + "_" + std::to_string(status);
}

// A web entrant: the page's join, its earlier posts, and its leave.
void WebEntry(WebClient& web, const std::string& room, const std::string& name, Entry& e) {
  std::string error;
  const auto started = Clock::now();
  const auto joined =
      web.Post("/api/join", {{"name", name}, {"password", ""}, {"room", room}}, error);
  const auto joinedAt = Clock::now();
  e.joinMs = static_cast<float>(Ms(joinedAt - started));
  if (!joined) {
    e.failure = "join_no_reply";
    e.detail = error;
    return;
  }
  const json& j = joined->second;
  if (joined->first != 200 || !j.is_object() || !j.contains("token") || !j["token"].is_string() ||
      !j.contains("after") || !j["after"].is_number_unsigned() || !j.contains("epoch") ||
      !j["epoch"].is_string()) {
    e.failure = StatusFailure("join", joined->first);
    e.detail = j.dump().substr(0, 200);
    return;
  }
  const std::string token = j["token"].get<std::string>();
  const std::uint64_t after = j["after"].get<std::uint64_t>();
  const auto earlier = web.Post(
      "/api/earlier", {{"token", token}, {"before", after + 1}, {"epoch", j["epoch"]}}, error);
  const auto shownAt = Clock::now();
  e.postsMs = static_cast<float>(Ms(shownAt - joinedAt));
  e.entryMs = static_cast<float>(Ms(shownAt - started));
  if (!earlier) {
    e.failure = "earlier_no_reply";
    e.detail = error;
  } else if (earlier->first != 200 || !earlier->second.is_object() ||
             !earlier->second.contains("posts") || !earlier->second["posts"].is_array()) {
    e.failure = StatusFailure("earlier", earlier->first);
    e.detail = earlier->second.dump().substr(0, 200);
  } else {
    std::vector<std::pair<std::uint64_t, bool>> posts;
    for (const json& post : earlier->second["posts"]) {
      const auto seq = post.find("seq");
      const auto time = post.find("time");
      posts.emplace_back(
          seq != post.end() && seq->is_number_unsigned() ? seq->get<std::uint64_t>() : 0,
          time != post.end() && time->is_number_unsigned());
    }
    e.failure = CheckShown(posts, after);
    if (!e.failure.empty()) e.detail = earlier->second.dump().substr(0, 200);
  }
  // The entrant goes again, so that the room's list stays small.
  const auto leaving = Clock::now();
  const auto left = web.Post("/api/leave", {{"token", token}}, error);
  if (!left) {
    if (e.failure.empty()) {
      e.failure = "leave_no_reply";
      e.detail = error;
    }
  } else if (left->first != 200) {
    if (e.failure.empty()) e.failure = StatusFailure("leave", left->first);
    if (e.detail.empty()) e.detail = left->second.dump().substr(0, 200);
  } else {
    e.leaveMs = static_cast<float>(Ms(Clock::now() - leaving));
  }
}

// A desktop entrant: the lines the desktop client sends on entering, each on a connection of
// its own, and its leave as the session.
void DesktopEntry(int port, const std::string& files, const std::string& name, Entry& e) {
  const auto started = Clock::now();
  const auto probe = Ask(port, std::string(zorim::kHistoryProbeLine) + "\r\n");
  const std::optional<int> version =
      probe ? zorim::ParseHistoryProbeReply(Chomp(*probe)) : std::nullopt;
  if (version.value_or(0) < zorim::kHistoryVersionTimes) {
    e.failure = probe ? "probe" : "probe_no_reply";
    return;
  }
  const auto stands = Ask(port, "?" + files + kMark + "after\r\n");
  const auto header = stands ? zorim::ParseHistoryHeader(Chomp(*stands)) : std::nullopt;
  if (!header || header->newest < kShown) {
    e.failure = stands ? "header" : "header_no_reply";
    return;
  }
  const auto asked = Clock::now();
  const std::uint64_t from = header->newest - kShown;
  const auto recent = Ask(port, "?" + files + kMark + "after " + std::to_string(from) +
                                    " times upto " + std::to_string(kShown) + "\r\n");
  e.postsMs = static_cast<float>(Ms(Clock::now() - asked));
  if (!recent) {
    e.failure = "posts_no_reply";
  } else {
    std::vector<std::pair<std::uint64_t, bool>> posts;
    std::string_view rest = *recent;
    bool first = true;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = Chomp(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (first) {
        first = false;
        if (!zorim::ParseHistoryHeader(line)) break;
        continue;
      }
      const auto entry = zorim::ParseTimedEntry(line);
      posts.emplace_back(entry ? entry->seq : 0, entry && entry->time);
    }
    // The first 50 after the asked number: up to the newest then.
    e.failure = CheckShown(posts, from + kShown);
    if (!e.failure.empty()) e.detail = recent->substr(0, 120);
  }
  const auto joining = Clock::now();
  const auto joined = Ask(port, zorim::ClaimLine("+" + files + name + "++") + "\r\n");
  const auto now = Clock::now();
  e.joinMs = static_cast<float>(Ms(now - joining));
  e.entryMs = static_cast<float>(Ms(now - started));
  std::optional<zorim::SessionReply> token;
  if (joined && joined->starts_with("Y")) {
    const std::string_view reply = Chomp(*joined);
    const std::size_t last = reply.rfind('\n');
    token = zorim::ParseSessionReply(
        Chomp(last == std::string_view::npos ? reply : reply.substr(last + 1)));
  }
  if (!token || token->answer != zorim::SessionAnswer::Token) {
    e.failure = !joined                    ? "join_no_reply"
                : joined->starts_with("Y") ? "join_no_token"
                                           : "join_refused";
    if (joined) e.detail = joined->substr(0, 120);
    return;
  }
  const auto leaving = Clock::now();
  const auto left =
      Ask(port, zorim::AsLine(token->token, std::nullopt, "-" + files + name + "+") + "\r\n");
  if (!left || !left->empty()) {
    // A leave has no reply; a session's answer ("\x1Azs ...") would be one.
    if (e.failure.empty()) e.failure = left ? "leave_answered" : "leave_no_reply";
    if (left && e.detail.empty()) e.detail = left->substr(0, 120);
  } else {
    e.leaveMs = static_cast<float>(Ms(Clock::now() - leaving));
  }
}

// Entries of one kind through one phase: entry k is due k / rate seconds after `from`, the
// last before `until`; `workers` threads each take the next one when it is due.
class Entrants {
 public:
  using Make = std::function<void(std::size_t worker, std::size_t k, Entry&)>;
  Entrants(int rate, int workers, Clock::time_point from, Clock::time_point until, Make make)
      : gap_(std::chrono::duration_cast<Clock::duration>(1s) / rate),
        from_(from),
        last_(until + kOverrun),
        entries_(static_cast<std::size_t>((until - from) / gap_)),
        make_(std::move(make)) {
    for (int w = 0; w < workers; ++w) {
      threads_.emplace_back([this, w] { Work(static_cast<std::size_t>(w)); });
    }
  }
  // Waits for the last entry to end.
  std::vector<Entry>& Wait() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    return entries_;
  }
  ~Entrants() { Wait(); }

 private:
  void Work(std::size_t worker) {
    for (std::size_t k; (k = next_.fetch_add(1)) < entries_.size();) {
      const auto due = from_ + gap_ * static_cast<long>(k);
      std::this_thread::sleep_until(due);
      if (Clock::now() >= last_) break;
      Entry& e = entries_[k];
      e.made = true;
      e.dueS = static_cast<float>(Seconds(due - from_));
      e.lateMs = static_cast<float>(Ms(Clock::now() - due));
      make_(worker, k, e);
    }
  }

  const Clock::duration gap_;
  const Clock::time_point from_;
  const Clock::time_point last_;
  std::vector<Entry> entries_;
  Make make_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> threads_;
};

// What a phase's entries of one kind came to.
struct EntryTally {
  long made = 0, ok = 0, late = 0, left = 0, slow = 0;  // slow: entries over 100 ms
  float lateMax = 0;
  std::vector<float> entry, join, posts, leave;
  std::map<std::string, long> failures;
};

// `kind`: how the first few failures of each sort are said on standard error.
EntryTally TallyEntries(const std::vector<Entry>& entries, const char* kind) {
  EntryTally t;
  for (const Entry& e : entries) {
    if (!e.made) continue;
    ++t.made;
    t.late += e.lateMs > Ms(kLate);
    t.lateMax = std::max(t.lateMax, e.lateMs);
    if (e.failure.empty() && e.entryMs > 100 && ++t.slow <= 5) {
      std::fprintf(stderr,
                   "enterload: slow %s entry due at %.3f s: started %.1f ms late, entry %.1f ms "
                   "(join %.1f, posts %.1f), leave %.1f ms\n",
                   kind, e.dueS, e.lateMs, e.entryMs, e.joinMs, e.postsMs, e.leaveMs);
    }
    if (e.leaveMs >= 0) {
      ++t.left;
      t.leave.push_back(e.leaveMs);
    }
    if (!e.failure.empty()) {
      if (++t.failures[e.failure] <= 3) {
        std::string said = e.detail;
        std::replace(said.begin(), said.end(), kMark, '^');
        std::replace(said.begin(), said.end(), '\r', ' ');
        std::replace(said.begin(), said.end(), '\n', '|');
        std::fprintf(stderr, "enterload: %s entry: %s: %s\n", kind, e.failure.c_str(),
                     said.c_str());
      }
      continue;
    }
    ++t.ok;
    t.entry.push_back(e.entryMs);
    t.join.push_back(e.joinMs);
    t.posts.push_back(e.postsMs);
  }
  return t;
}

std::string Kinds(const std::map<std::string, long>& byKind) {
  std::string out;
  for (const auto& [kind, n] : byKind) {
    if (!out.empty()) out += ',';
    out.append(kind).append(":").append(std::to_string(n));
  }
  return out.empty() ? "none" : out;
}

// " PREFIXmade=N ... PREFIXentry_p50_ms=..." for one kind's entries.
std::string EntryFields(const std::string& prefix, EntryTally& t, int rate, double seconds) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2);
  auto lat = [&](const char* key, std::vector<float>& v) {
    out << " " << prefix << key << "_p50_ms=" << Percentile(v, 0.5) << " " << prefix << key
        << "_p99_ms=" << Percentile(v, 0.99) << " " << prefix << key << "_max_ms=" << Max(v);
  };
  out << " " << prefix << "wanted=" << static_cast<long>(rate * seconds) << " " << prefix
      << "made=" << t.made << " " << prefix << "ok=" << t.ok << " " << prefix
      << "failed=" << Kinds(t.failures) << " " << prefix << "left=" << t.left << " " << prefix
      << "late=" << t.late << " " << prefix << "late_max_ms=" << t.lateMax << " " << prefix
      << "over_100ms=" << t.slow;
  lat("entry", t.entry);
  lat("join", t.join);
  lat("posts", t.posts);
  lat("leave", t.leave);
  return out.str();
}

// How many names the server's own list of the room holds now; -1 when it does not say.
long ListedNames(int port, const std::string& files) {
  const auto reply = Ask(port, "?" + files + kMark + "members\r\n");
  if (!reply) return -1;
  const auto header = zorim::ParseMembersHeader(Chomp(reply->substr(0, reply->find('\n'))));
  return header ? static_cast<long>(header->second) : -1;
}

// This process's CPU time, threads that have ended too (the entrants' end with their phase,
// and /proc/self/task lists them no more).
double OwnCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Phase {
  std::string kind;
  std::size_t firstPost = 0, posts = 0;
  Sample start, end;
  double ownMs0 = 0, ownMs1 = 0;
  Counts::Snapshot fleet0{}, fleet1{};
  EntryTally web, desktop;
  long rssKib = 0;
  int fds = 0;
  long listed = 0;
};

int Run(const Options& o, const std::vector<std::string>& kinds) {
  const auto start = Clock::now();
  const std::size_t perPhase = static_cast<std::size_t>(o.phaseSeconds) * 1000 / o.intervalMs;
  const std::size_t totalPosts = perPhase * kinds.size();
  const auto phaseLength =
      std::chrono::milliseconds(static_cast<long long>(perPhase) * o.intervalMs);
  const auto deadline = start + kFillLimit + kHoldSetupLimit + kSettleLimit +
                        phaseLength * static_cast<long>(kinds.size()) +
                        (kOverrun + kRequestLimit * 5) * static_cast<long>(kinds.size()) + kGrace +
                        30s;
  // A last resort should anything stall: the process ends all the same.
  std::signal(SIGALRM, [](int) {
    constexpr char kSay[] = "enterload: overall deadline passed, giving up\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, kSay, sizeof kSay - 1);
    ::_exit(3);
  });
  ::alarm(static_cast<unsigned>(Seconds(deadline - start)) + 30);

  const std::string files = o.room + ".nms+" + o.room + ".dlg+";
  const auto probe = Ask(o.port, std::string(zorim::kHistoryProbeLine) + "\r\n");
  const int version = probe ? zorim::ParseHistoryProbeReply(Chomp(*probe)).value_or(0) : 0;
  if (version < zorim::kHistoryVersionTimes) {
    std::fprintf(stderr, "enterload: the server tells no posts' times (history version %d)\n",
                 version);
    return 1;
  }
  auto newest = [&]() -> std::optional<zorim::HistoryHeader> {
    const auto reply = Ask(o.port, "?" + files + kMark + "after\r\n");
    return reply ? zorim::ParseHistoryHeader(Chomp(*reply)) : std::nullopt;
  };
  const bool watch = o.serverPid > 0;

  // fill
  const auto fillStart = Clock::now();
  long fillErrors = 0;
  for (int i = 0; i < o.fill && Clock::now() - fillStart < kFillLimit; ++i) {
    if (!Ask(o.port, files + "filler:>> earlier " + std::to_string(i + 1) + "\r\n")) ++fillErrors;
  }
  const double fillSeconds = Seconds(Clock::now() - fillStart);
  const auto header = newest();
  if (!header) {
    std::fprintf(stderr, "enterload: no history header for room %s\n", o.room.c_str());
    return 1;
  }
  std::uint64_t first = header->newest;
  const long rssStart = watch ? StatusKib(o.serverPid, "VmRSS") : 0;
  const int ownFds = watch ? OpenDescriptors(o.serverPid) : 0;

  // hold
  Desktops desktops(o.port, o.room, static_cast<std::size_t>(o.desktops), totalPosts, first,
                    header->epoch);
  std::thread desktopThread([&] { desktops.Run(); });
  desktops.Start([&] { desktops.OpenAll(); });
  WaitFor(kHoldSetupLimit, [&] { return desktops.counts.held.load() >= desktops.Size(); });
  const int wanted = ownFds + static_cast<int>(desktops.Size());
  const bool settled =
      WaitFor(kSettleLimit, [&] { return !watch || OpenDescriptors(o.serverPid) >= wanted; });
  std::this_thread::sleep_for(300ms);
  const int heldFds = watch ? OpenDescriptors(o.serverPid) : 0;
  const long rssHeld = watch ? StatusKib(o.serverPid, "VmRSS") : 0;
  const Counts::Snapshot setup = desktops.counts.Take();
  if (const auto now = newest(); now && now->newest != first) {
    std::fprintf(stderr, "enterload: the room's newest number moved from %llu to %llu\n",
                 static_cast<unsigned long long>(first),
                 static_cast<unsigned long long>(now->newest));
    first = now->newest;
  }
  desktops.Do([&] { desktops.SetFirst(first); });

  // phases
  std::vector<Clock::time_point> postAt(totalPosts);
  std::vector<bool> posted(totalPosts, false);
  long postErrors = 0, postReplies = 0;
  std::size_t webNames = 0, desktopNames = 0;
  std::vector<Phase> phases(kinds.size());
  const auto firstPostAt = Clock::now() + 100ms;
  for (std::size_t p = 0; p < kinds.size(); ++p) {
    Phase& phase = phases[p];
    phase.kind = kinds[p];
    phase.firstPost = p * perPhase;
    phase.posts = perPhase;
    const auto from = std::max(Clock::now(), firstPostAt + phaseLength * static_cast<long>(p));
    const auto until = from + phaseLength;
    const bool web = phase.kind == "web" || phase.kind == "both";
    const bool desk = phase.kind == "desktop" || phase.kind == "both";
    std::this_thread::sleep_until(from);
    phase.fleet0 = desktops.counts.Take();
    phase.start = TakeSample(watch ? o.serverPid : 0);
    phase.ownMs0 = OwnCpuMs();
    std::vector<std::unique_ptr<WebClient>> clients;
    for (int w = 0; web && w < o.workers; ++w) {
      clients.push_back(std::make_unique<WebClient>(o.webPort));
    }
    std::optional<Entrants> webEntries, desktopEntries;
    const std::size_t webBase = webNames, desktopBase = desktopNames;
    if (web) {
      webEntries.emplace(o.webRate, o.workers, from, until,
                         [&, webBase](std::size_t w, std::size_t k, Entry& e) {
                           WebEntry(*clients[w], o.room, "e" + std::to_string(webBase + k), e);
                           clients[w]->Close();  // a new page, a new connection
                         });
    }
    if (desk) {
      desktopEntries.emplace(o.desktopRate, o.workers, from, until,
                             [&, desktopBase](std::size_t, std::size_t k, Entry& e) {
                               DesktopEntry(o.port, files, "d" + std::to_string(desktopBase + k),
                                            e);
                             });
    }
    for (std::size_t i = phase.firstPost; i < phase.firstPost + perPhase; ++i) {
      std::this_thread::sleep_until(from + std::chrono::milliseconds(o.intervalMs) *
                                               static_cast<long>(i - phase.firstPost));
      const auto reply = Ask(o.port, files + PostText(i) + "\r\n", &postAt[i]);
      posted[i] = reply.has_value();
      if (!reply) {
        ++postErrors;
        std::fprintf(stderr, "enterload: post %zu failed\n", i + 1);
      } else if (!reply->empty()) {
        ++postReplies;  // a post has no reply
      }
    }
    std::this_thread::sleep_until(until);
    if (webEntries) {
      std::vector<Entry>& made = webEntries->Wait();
      phase.web = TallyEntries(made, "web");
      webNames += made.size();
    }
    if (desktopEntries) {
      std::vector<Entry>& made = desktopEntries->Wait();
      phase.desktop = TallyEntries(made, "desktop");
      desktopNames += made.size();
    }
    webEntries.reset();
    desktopEntries.reset();
    clients.clear();
    phase.end = TakeSample(watch ? o.serverPid : 0);
    phase.ownMs1 = OwnCpuMs();
    phase.fleet1 = desktops.counts.Take();
    phase.rssKib = watch ? StatusKib(o.serverPid, "VmRSS") : 0;
    phase.fds = watch ? OpenDescriptors(o.serverPid) : 0;
    phase.listed = ListedNames(o.port, files);
  }
  const bool caughtUp =
      WaitFor(kGrace, [&] { return desktops.counts.caughtUp.load() >= desktops.Size(); });
  std::this_thread::sleep_for(200ms);
  const long hwm = watch ? StatusKib(o.serverPid, "VmHWM") : 0;
  desktops.Do([&] { desktops.CloseAll(); });
  desktops.Stop();
  desktopThread.join();
  const bool deadlineHit = Clock::now() >= deadline;

  Tally all = Count(desktops, postAt, posted);
  for (std::size_t i = 0; i < totalPosts; ++i) {
    std::vector<float>& v = all.perPost[i];
    const double most = Max(v);
    const double least = v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    std::fprintf(
        stderr, "    post %3zu (%s) at %7.3f s: %zu, first %.2f p50 %.2f p99 %.2f max %.2f ms\n",
        i + 1, kinds[i / perPhase].c_str(), posted[i] ? Seconds(postAt[i] - firstPostAt) : -1.0,
        v.size(), least, Percentile(v, 0.5), Percentile(v, 0.99), most);
  }

  std::printf(
      "setup desktops=%d fill=%d fill_errors=%ld fill_s=%.2f first=%llu version=%d "
      "settled=%d held_fds=%d fds_wanted=%d fds_start=%d rss_start_kib=%ld rss_held_kib=%ld "
      "setup_errors=%ld\n",
      o.desktops, o.fill, fillErrors, fillSeconds, static_cast<unsigned long long>(first), version,
      settled ? 1 : 0, heldFds, wanted, ownFds, rssStart, rssHeld, setup.errors);

  // The server's CPU time a second without entries, from the quiet phases: what the held
  // desktops and the posts cost, to be taken off an entry phase's.
  double quietMs = 0, quietSeconds = 0;
  for (const Phase& phase : phases) {
    if (phase.kind != "quiet") continue;
    const Span span = Between(phase.start, phase.end);
    quietMs += span.serverMs;
    quietSeconds += span.seconds;
  }
  const double quietRate = quietSeconds > 0 ? quietMs / quietSeconds : 0;
  std::map<std::string, std::vector<float>> pooled;  // the deliveries of every phase of a kind
  for (std::size_t p = 0; p < phases.size(); ++p) {
    Phase& phase = phases[p];
    std::vector<float> lat;
    // Each post's way to its first desktop: through the writer (behind whatever joins and
    // leaves came first) to the loops, before the fan-out.
    std::vector<float> first;
    for (std::size_t i = phase.firstPost; i < phase.firstPost + phase.posts; ++i) {
      const std::vector<float>& v = all.perPost[i];
      if (!v.empty()) first.push_back(*std::min_element(v.begin(), v.end()));
    }
    long lost = 0, doubled = 0, over100 = 0, over1s = 0;
    for (std::size_t d = 0; d < desktops.Size(); ++d) {
      const Receiver& r = desktops.ReceiverOf(d);
      for (std::size_t i = phase.firstPost; i < phase.firstPost + phase.posts; ++i) {
        lost += r.got[i] == 0;
        doubled += r.got[i] > 1;
        if (r.got[i] == 0 || !posted[i]) continue;
        const float ms = static_cast<float>(Ms(r.at[i] - postAt[i]));
        lat.push_back(ms);
        over100 += ms > 100;
        over1s += ms > 1000;
      }
    }
    std::vector<float>& kind = pooled[phase.kind];
    kind.insert(kind.end(), lat.begin(), lat.end());
    const Span span = Between(phase.start, phase.end);
    const long entries = phase.web.made + phase.desktop.made;
    const double extraMs = span.serverMs - quietRate * span.seconds;
    std::ostringstream line;
    line << std::fixed << std::setprecision(2);
    line << "phase" << p + 1 << " kind=" << phase.kind << " posts=" << phase.posts
         << " expected=" << phase.posts * desktops.Size() << " delivered=" << lat.size()
         << " lost=" << lost << " doubled=" << doubled << " p50_ms=" << Percentile(lat, 0.5)
         << " p99_ms=" << Percentile(lat, 0.99) << " max_ms=" << Max(lat)
         << " over_100ms=" << over100 << " over_1s=" << over1s
         << " first_p50_ms=" << Percentile(first, 0.5) << " first_max_ms=" << Max(first)
         << " fleet_errors=" << phase.fleet1.errors - phase.fleet0.errors
         << " fleet_empty=" << phase.fleet1.emptyReplies - phase.fleet0.emptyReplies
         << " fleet_malformed=" << phase.fleet1.malformed - phase.fleet0.malformed
         << " seconds=" << span.seconds << " server_cpu_ms=" << span.serverMs
         << " server_share_pct=" << span.serverShare
         << " loadgen_share_pct=" << (phase.ownMs1 - phase.ownMs0) / 10 / span.seconds
         << " extra_cpu_ms=" << extraMs << " cpu_us_per_entry="
         << (entries > 0 ? extraMs * 1000 / static_cast<double>(entries) : 0.0)
         << " server_threads_ms=" << span.serverThreadsMs << " rss_kib=" << phase.rssKib
         << " fds=" << phase.fds << " listed=" << phase.listed;
    if (phase.kind == "web" || phase.kind == "both") {
      line << EntryFields("web_", phase.web, o.webRate, o.phaseSeconds);
    }
    if (phase.kind == "desktop" || phase.kind == "both") {
      line << EntryFields("desktop_", phase.desktop, o.desktopRate, o.phaseSeconds);
    }
    line << TcpFields("", span.tcp);
    std::printf("%s\n", line.str().c_str());
  }
  std::string byKind = "pooled";
  for (auto& [kind, lat] : pooled) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " %s_delivered=%zu %s_p50_ms=%.2f %s_p99_ms=%.2f %s_max_ms=%.2f", kind.c_str(),
                  lat.size(), kind.c_str(), Percentile(lat, 0.5), kind.c_str(),
                  Percentile(lat, 0.99), kind.c_str(), Max(lat));
    byKind += text;
  }
  std::printf("%s\n", byKind.c_str());
  std::printf(
      "run posts=%zu post_errors=%ld post_replies=%ld delivered=%ld expected=%zu lost=%ld "
      "doubled=%ld out_of_order=%ld unknown_seq=%ld wrong_text=%ld epoch_changes=%ld "
      "caught_up=%d quiet_cpu_ms_per_s=%.1f hwm_kib=%ld deadline_hit=%d total_s=%.1f\n",
      totalPosts, postErrors, postReplies, all.delivered, all.expected, all.lost, all.doubled,
      desktops.counts.outOfOrder.load(), desktops.counts.unknownSeq.load(),
      desktops.counts.wrongText.load(), desktops.counts.epochChanges.load(), caughtUp ? 1 : 0,
      quietRate, hwm, deadlineHit ? 1 : 0, Seconds(Clock::now() - start));
  return deadlineHit ? 3 : 0;
}

Options Parse(int argc, char** argv, std::vector<std::string>& kinds) {
  Options o;
  Flags flags(
      "enterload --server-pid PID [--desktops D] [--fill N] [--phases \"quiet web quiet desktop "
      "quiet\"] [--phase-seconds S] [--web-rate R] [--desktop-rate R] [--workers W] [--port P] "
      "[--web-port P] [--room R] [--interval-ms MS]");
  flags.Add("--server-pid", o.serverPid)
      .Add("--desktops", o.desktops)
      .Add("--fill", o.fill)
      .Add("--phases", o.phases)
      .Add("--phase-seconds", o.phaseSeconds)
      .Add("--web-rate", o.webRate)
      .Add("--desktop-rate", o.desktopRate)
      .Add("--workers", o.workers)
      .Add("--interval-ms", o.intervalMs)
      .Add("--port", o.port)
      .Add("--web-port", o.webPort)
      .Add("--room", o.room)
      .Parse(argc, argv);
  std::istringstream words(o.phases);
  for (std::string word; words >> word;) {
    if (word != "quiet" && word != "web" && word != "desktop" && word != "both") {
      flags.Fail("enterload: a phase is quiet, web, desktop or both");
    }
    kinds.push_back(word);
  }
  if (o.desktops < 0 || o.fill < 0 || o.fill > 100000 || o.phaseSeconds < 1 ||
      o.phaseSeconds > 120 || o.intervalMs < 100 || o.webRate < 1 || o.webRate > 1000 ||
      o.desktopRate < 1 || o.desktopRate > 1000 || o.workers < 1 || o.workers > 64 ||
      kinds.empty() || kinds.size() > 12) {
    flags.Fail(
        "enterload: no negative counts; 1 to 120 s a phase, 1 to 12 phases, rates of 1 "
        "to 1000 a second, 1 to 64 workers");
  }
  if (static_cast<std::size_t>(o.phaseSeconds) * 1000 / o.intervalMs * kinds.size() > 1000) {
    flags.Fail("enterload: at most 1000 posts in all");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kinds;
  const Options o = Parse(argc, argv, kinds);
  const rlim_t openFiles = bench::RaiseOpenFileLimit();
  const auto need = static_cast<rlim_t>(o.desktops) + static_cast<rlim_t>(o.workers) * 4 + 64;
  if (openFiles < need) {
    std::fprintf(stderr, "enterload: %d desktops need more descriptors than %lu\n", o.desktops,
                 static_cast<unsigned long>(openFiles));
    return 2;
  }
  return Run(o, kinds);
}
