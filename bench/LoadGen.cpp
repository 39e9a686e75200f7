// LoadGen.cpp: load for a server of the chat protocol, one request per connection.
//   loadgen closed --conns C --seconds S [--line L]
//       C requests in flight, each on a fresh connection: connect, write, read until closed.
//       With --requests N it stops after N requests instead. "{n}" in the line becomes a
//       number of its own for each request (distinct names for joins, say).
//   loadgen fleet --clients K --seconds S [--idle N] [--line L]
//       K clients that poll every 10 ms like the desktop client (a tick that finds the
//       previous poll still running is skipped); N idle connections held open meanwhile.
// Prints one line of key=value results.
#include <sys/resource.h>

#include <algorithm>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string mode;
  int conns = 32;
  int clients = 100;
  int idle = 0;
  long requests = 0;  // closed mode: stop after this many (0: run for the seconds)
  double seconds = 5;
  int port = 6991;
  std::string line = "?AllInZorim.nms+AllInZorim.dlg+";
};

struct Stats {
  std::vector<double> latenciesMs;
  long errors = 0;
  long idleOpen = 0;
  long started = 0;

  // A latency in milliseconds, or a failure when negative.
  void Record(double ms) {
    if (ms < 0) {
      ++errors;
    } else {
      latenciesMs.push_back(ms);
    }
  }
};

std::string Request(const std::string& line, long n) {
  std::string request = line;
  const std::size_t mark = request.find("{n}");
  if (mark != std::string::npos) request.replace(mark, 3, std::to_string(n));
  return request + "\r\n";
}

tcp::endpoint Target(const Options& o) {
  return tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(o.port));
}

// One request; gives its latency in milliseconds, or a negative value on failure.
asio::awaitable<double> OneRequest(const Options& o, const std::string& request) {
  auto executor = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  try {
    tcp::socket socket(executor);
    co_await socket.async_connect(Target(o), asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    char reply[512];
    for (;;) {
      auto [error, n] = co_await socket.async_read_some(
          asio::buffer(reply), asio::experimental::as_tuple(asio::use_awaitable));
      if (error) break;
    }
  } catch (const std::exception&) {
    co_return -1.0;
  }
  co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

asio::awaitable<void> ClosedWorker(const Options& o, Stats& stats, Clock::time_point end) {
  for (;;) {
    if (o.requests > 0 ? stats.started >= o.requests : Clock::now() >= end) break;
    stats.Record(co_await OneRequest(o, Request(o.line, stats.started++)));
  }
}

asio::awaitable<void> FleetClient(const Options& o, Stats& stats, Clock::time_point end,
                                  std::chrono::microseconds phase) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const std::string request = Request(o.line, 0);
  const auto tick = std::chrono::milliseconds(10);
  auto next = Clock::now() + phase;
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    if (Clock::now() >= end) break;
    stats.Record(co_await OneRequest(o, request));
    const auto now = Clock::now();
    while (next <= now) next += tick;
  }
}

asio::awaitable<void> IdlePeer(const Options& o, Stats& stats, Clock::time_point end) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  try {
    co_await socket.async_connect(Target(o), asio::use_awaitable);
    ++stats.idleOpen;
    asio::steady_timer timer(executor, end + std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const std::exception&) {
    ++stats.errors;
  }
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

Options Parse(int argc, char** argv) {
  Options o;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: loadgen closed|fleet [--conns C] [--clients K] [--idle N] "
                 "[--seconds S] [--port P] [--line L]\n");
    std::exit(2);
  }
  o.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--conns")
      o.conns = std::stoi(value);
    else if (key == "--clients")
      o.clients = std::stoi(value);
    else if (key == "--idle")
      o.idle = std::stoi(value);
    else if (key == "--requests")
      o.requests = std::stol(value);
    else if (key == "--seconds")
      o.seconds = std::stod(value);
    else if (key == "--port")
      o.port = std::stoi(value);
    else if (key == "--line")
      o.line = value;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  asio::io_context io(1);
  Stats stats;
  const auto warmup = std::chrono::milliseconds(o.idle > 0 ? 2000 : 0);
  const auto end =
      Clock::now() + warmup +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (int i = 0; i < o.idle; ++i) asio::co_spawn(io, IdlePeer(o, stats, end), asio::detached);
  std::mt19937 random(42);
  if (o.mode == "closed") {
    for (int i = 0; i < o.conns; ++i) {
      asio::co_spawn(io, ClosedWorker(o, stats, end), asio::detached);
    }
  } else {
    std::uniform_int_distribution<int> phase(0, 9999);
    for (int i = 0; i < o.clients; ++i) {
      asio::co_spawn(io,
                     FleetClient(o, stats, end, warmup + std::chrono::microseconds(phase(random))),
                     asio::detached);
    }
  }
  const auto begin = Clock::now();
  io.run();
  const double elapsed =
      o.requests > 0 ? std::chrono::duration<double>(Clock::now() - begin).count() : o.seconds;

  std::vector<double>& v = stats.latenciesMs;
  const double count = static_cast<double>(v.size());
  const long slow = std::count_if(v.begin(), v.end(), [](double ms) { return ms > 10.0; });
  const double p50 = Percentile(v, 0.50), p99 = Percentile(v, 0.99);
  const double max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  if (o.mode == "closed") {
    std::printf(
        "mode=closed conns=%d requests=%.0f rps=%.0f p50_ms=%.3f p99_ms=%.3f "
        "max_ms=%.3f errors=%ld\n",
        o.conns, count, count / elapsed, p50, p99, max, stats.errors);
  } else {
    std::printf(
        "mode=fleet clients=%d idle=%ld polls=%.0f polls_per_client_s=%.1f "
        "p50_ms=%.3f p99_ms=%.3f max_ms=%.3f slow_share=%.4f errors=%ld\n",
        o.clients, stats.idleOpen, count, count / o.clients / o.seconds, p50, p99, max,
        count > 0 ? slow / count : 0.0, stats.errors);
  }
}
