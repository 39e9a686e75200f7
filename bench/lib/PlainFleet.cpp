// PlainFleet.cpp: a coroutine per request and one per desktop.
#include "PlainFleet.h"

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <random>

namespace bench {
namespace {

namespace asio = boost::asio;

constexpr auto kTick = std::chrono::milliseconds(10);

// Runs until the first tick at or after `end`. `results` is a reference held across suspensions,
// so it must outlive the coroutine; the other arguments are copied into its frame.
asio::awaitable<void> Desktop(tcp::endpoint target, std::string request, Clock::time_point first,
                              Clock::time_point end, PlainResults& results) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = first;
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    if (Clock::now() >= end) break;
    long bytes = 0;
    const double ms = co_await OneRequest(target, request, &bytes);
    // Decides both whether the poll counts and which ticks are skipped: with a tick at 100 ms and
    // a reply complete at 125 ms, `next` steps over 110 and 120 to 130.
    const auto now = Clock::now();
    if (ms < 0) {
      ++results.errors;
    } else if (bytes == 0) {
      ++results.empty;
    } else if (now <= end) {
      results.latenciesMs.push_back(static_cast<float>(ms));
    }
    while (next <= now) next += kTick;
  }
}

}  // namespace

tcp::endpoint LoopbackEndpoint(int port) {
  return tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
}

asio::awaitable<double> OneRequest(tcp::endpoint target, std::string request, long* replyBytes) {
  auto executor = co_await asio::this_coro::executor;
  // The clock starts before the connect, so the latency covers connection setup as well as the
  // reply.
  const auto start = Clock::now();
  try {
    tcp::socket socket(executor);
    co_await socket.async_connect(target, asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    // Reused for each read: the content is dropped and just its size is kept.
    char reply[16384];
    for (;;) {
      boost::system::error_code error;
      const std::size_t n = co_await socket.async_read_some(
          asio::buffer(reply), asio::redirect_error(asio::use_awaitable, error));
      if (replyBytes) *replyBytes += static_cast<long>(n);
      if (error == asio::error::eof) break;
      if (error) co_return -1.0;
    }
  } catch (const std::exception&) {
    co_return -1.0;
  }
  const double ms = Ms(Clock::now() - start);
  co_return ms;
}

void SpawnPlainFleet(asio::io_context& io, tcp::endpoint target, std::string request,
                     std::size_t clients, Clock::time_point start, Clock::time_point end,
                     unsigned seed, PlainResults& results) {
  std::mt19937 random(seed);
  // Microseconds, 0 to 9999, so the first polls spread over one 10 ms tick. The same seed gives
  // the same phases.
  std::uniform_int_distribution<int> phase(0, 9999);
  for (std::size_t i = 0; i < clients; ++i) {
    // The coroutines append to the one `results` without a lock, which relies on a single thread
    // running `io`.
    asio::co_spawn(io,
                   Desktop(target, request, start + std::chrono::microseconds(phase(random)), end,
                           results),
                   asio::detached);
  }
}

}  // namespace bench
