// LoadGen.cpp: load for a server of the chat protocol, one request per connection.
//   loadgen closed --conns C --seconds S [--line L]
//       C requests in flight, each on a fresh connection: connect, write, read until closed.
//       With --requests N it stops after N requests instead. "{n}" in the line becomes a
//       number of its own for each request (distinct names for joins, say).
//   loadgen fleet --clients K --seconds S [--idle N [--idle-port P]] [--line L]
//       K clients that poll every 10 ms like the desktop client (a tick that finds the
//       previous poll still running is skipped); N idle connections held open meanwhile.
//   loadgen churn --peers P --room R --seconds S
//       P peers that each join room R under a name of their own and leave it again, back to
//       back; the latencies of joins and of leaves are reported apart.
//   loadgen refuse --bytes B --seconds S
//       every 100 ms, one connection sends B bytes without a line end; how long until the
//       server closes it.
// With --http PATH, closed and fleet send "GET PATH HTTP/1.0" instead of the line, for a
// web server serving the same bytes.
// Prints one line of key=value results.
#include <sys/resource.h>

#include <algorithm>
#include <utility>  // before the coroutine headers, which use std::exchange without it
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Flags.h"
#include "PlainFleet.h"
#include "Proc.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Percentile;

struct Options {
  std::string mode;
  int conns = 32;
  int clients = 100;
  int idle = 0;
  int idlePort = 0;  // where the idle connections go; 0: the same port as the polls
  long requests = 0;  // closed mode: stop after this many (0: run for the seconds)
  double seconds = 5;
  int port = 6991;
  int peers = 4;
  long bytes = 20000;
  std::string room = "AllInZorim";
  std::string line = "?AllInZorim.nms+AllInZorim.dlg+";
  std::string http;  // a path: requests are HTTP/1.0 GETs of it
};

struct Stats {
  std::vector<double> latenciesMs;
  long errors = 0;
  long idleOpen = 0;
  long started = 0;
  long replyBytes = 0;  // received over all requests
  long answered = 0;    // refuse: probes that got bytes back before the close

  // A latency in milliseconds, or a failure when negative.
  void Record(double ms) {
    if (ms < 0) {
      ++errors;
    } else {
      latenciesMs.push_back(ms);
    }
  }
};

std::string Request(const Options& o, const std::string& line, long n) {
  if (!o.http.empty()) return "GET " + o.http + " HTTP/1.0\r\n\r\n";
  std::string request = line;
  const std::size_t mark = request.find("{n}");
  if (mark != std::string::npos) request.replace(mark, 3, std::to_string(n));
  return request + "\r\n";
}

tcp::endpoint Target(const Options& o) { return bench::LoopbackEndpoint(o.port); }

// One request, its reply's bytes counted in `counted`.
asio::awaitable<double> OneRequest(const Options& o, const std::string& request,
                                   Stats* counted = nullptr) {
  return bench::OneRequest(Target(o), request, counted ? &counted->replyBytes : nullptr);
}

asio::awaitable<void> ClosedWorker(const Options& o, Stats& stats, Clock::time_point end) {
  for (;;) {
    if (o.requests > 0 ? stats.started >= o.requests : Clock::now() >= end) break;
    stats.Record(co_await OneRequest(o, Request(o, o.line, stats.started++)));
  }
}

// Joins under a name of its own and leaves again, back to back, until the end.
asio::awaitable<void> ChurnPeer(const Options& o, int peer, Stats& joins, Stats& leaves,
                                Clock::time_point end) {
  const std::string files = o.room + ".nms+" + o.room + ".dlg+";
  for (long i = 0; Clock::now() < end; ++i) {
    const std::string name = "churn" + std::to_string(peer) + "x" + std::to_string(i);
    joins.Record(co_await OneRequest(o, "+" + files + name + "++\r\n", &joins));
    leaves.Record(co_await OneRequest(o, "-" + files + name + "+\r\n", &leaves));
  }
}

// Sends an over-long line every 100 ms and times how long the server takes to close.
asio::awaitable<void> RefuseProbe(const Options& o, Stats& stats, Clock::time_point end) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const std::string junk(static_cast<std::size_t>(o.bytes), 'x');
  auto next = Clock::now();
  while (Clock::now() < end) {
    const auto start = Clock::now();
    try {
      tcp::socket socket(executor);
      co_await socket.async_connect(Target(o), asio::use_awaitable);
      // The server may close before it has taken every byte: a failed write is expected.
      boost::system::error_code written;
      co_await asio::async_write(socket, asio::buffer(junk),
                                 asio::redirect_error(asio::use_awaitable, written));
      char reply[512];
      long got = 0;
      for (;;) {
        boost::system::error_code error;
        const std::size_t n = co_await socket.async_read_some(
            asio::buffer(reply), asio::redirect_error(asio::use_awaitable, error));
        got += static_cast<long>(n);
        if (error) break;
      }
      if (got > 0) ++stats.answered;
      stats.Record(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } catch (const std::exception&) {
      stats.Record(-1);
    }
    next += std::chrono::milliseconds(100);
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> IdlePeer(const Options& o, Stats& stats, Clock::time_point end) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  try {
    const tcp::endpoint target(asio::ip::address_v4::loopback(),
                               static_cast<unsigned short>(o.idlePort ? o.idlePort : o.port));
    co_await socket.async_connect(target, asio::use_awaitable);
    ++stats.idleOpen;
    asio::steady_timer timer(executor, end + std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const std::exception&) {
    ++stats.errors;
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  bench::Flags flags(
      "loadgen closed|fleet|churn|refuse [--conns C] [--clients K] [--idle N] [--idle-port P] "
      "[--requests N] [--seconds S] [--port P] [--line L] [--http PATH] [--peers P] [--room R] "
      "[--bytes B]");
  if (argc < 2) flags.Fail();
  o.mode = argv[1];
  flags.Add("--conns", o.conns)
      .Add("--clients", o.clients)
      .Add("--idle", o.idle)
      .Add("--idle-port", o.idlePort)
      .Add("--requests", o.requests)
      .Add("--seconds", o.seconds)
      .Add("--port", o.port)
      .Add("--line", o.line)
      .Add("--http", o.http)
      .Add("--peers", o.peers)
      .Add("--room", o.room)
      .Add("--bytes", o.bytes)
      .Parse(argc, argv, 2);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  bench::RaiseOpenFileLimit();
  asio::io_context io(1);
  Stats stats;
  Stats leaves;  // churn: the leaves, apart from the joins in stats
  bench::PlainResults fleet;
  const auto warmup = std::chrono::milliseconds(o.idle > 0 ? 2000 : 0);
  const auto end =
      Clock::now() + warmup +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (int i = 0; i < o.idle; ++i) asio::co_spawn(io, IdlePeer(o, stats, end), asio::detached);
  if (o.mode == "churn") {
    for (int i = 0; i < o.peers; ++i) {
      asio::co_spawn(io, ChurnPeer(o, i, stats, leaves, end), asio::detached);
    }
  } else if (o.mode == "refuse") {
    asio::co_spawn(io, RefuseProbe(o, stats, end), asio::detached);
  } else if (o.mode == "closed") {
    for (int i = 0; i < o.conns; ++i) {
      asio::co_spawn(io, ClosedWorker(o, stats, end), asio::detached);
    }
  } else {
    bench::SpawnPlainFleet(io, Target(o), Request(o, o.line, 0), static_cast<std::size_t>(o.clients),
                           Clock::now() + warmup, end, 42, fleet);
  }
  const auto begin = Clock::now();
  io.run();
  const double elapsed =
      o.requests > 0 ? std::chrono::duration<double>(Clock::now() - begin).count() : o.seconds;

  // The fleet's polls, with those closed with no reply counted as failed.
  stats.latenciesMs.insert(stats.latenciesMs.end(), fleet.latenciesMs.begin(),
                           fleet.latenciesMs.end());
  stats.errors += fleet.errors + fleet.empty;
  std::vector<double>& v = stats.latenciesMs;
  const double count = static_cast<double>(v.size());
  const long slow = std::count_if(v.begin(), v.end(), [](double ms) { return ms > 10.0; });
  const double p50 = Percentile(v, 0.50), p99 = Percentile(v, 0.99);
  const double max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  if (o.mode == "churn") {
    std::vector<double>& w = leaves.latenciesMs;
    std::printf(
        "mode=churn peers=%d joins=%.0f join_p50_ms=%.3f join_p99_ms=%.3f join_max_ms=%.3f "
        "join_reply_bytes=%.0f leaves=%zu leave_p50_ms=%.3f leave_p99_ms=%.3f "
        "leave_max_ms=%.3f errors=%ld\n",
        o.peers, count, p50, p99, max,
        count > 0 ? static_cast<double>(stats.replyBytes) / count : 0.0, w.size(),
        Percentile(w, 0.50), Percentile(w, 0.99),
        w.empty() ? 0 : *std::max_element(w.begin(), w.end()), stats.errors + leaves.errors);
  } else if (o.mode == "refuse") {
    std::printf(
        "mode=refuse bytes=%ld probes=%.0f p50_ms=%.3f max_ms=%.3f answered=%ld errors=%ld\n",
        o.bytes, count, p50, max, stats.answered, stats.errors);
  } else if (o.mode == "closed") {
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
