// PlainFleet.h: requests a connection each, as the plain protocol has them, and a fleet of
// desktops polling plainly every 10 ms, on a Boost.Asio loop the caller runs.
#pragma once

#include <utility>  // before awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "Proc.h"

namespace bench {

using boost::asio::ip::tcp;

// The server on 127.0.0.1:`port`.
tcp::endpoint LoopbackEndpoint(int port);

// One request on a connection of its own: connect, write, read until the server closes.
// Gives its latency in milliseconds, or -1 when it failed; the reply's size is added to
// `replyBytes`.
boost::asio::awaitable<double> OneRequest(tcp::endpoint target, std::string request,
                                          long* replyBytes = nullptr);

// What a plain fleet saw: the latencies of the polls answered by its end, the failed ones,
// and those closed with no reply.
struct PlainResults {
  std::vector<float> latenciesMs;
  long errors = 0;
  long empty = 0;
};

// `clients` desktops that poll with `request` every 10 ms from `start` (each at a phase of
// its own within the first 10 ms) until `end`, like the desktop client: a tick that finds
// the previous poll still running is skipped. Polls still running at `end` are left out.
void SpawnPlainFleet(boost::asio::io_context& io, tcp::endpoint target, std::string request,
                     std::size_t clients, Clock::time_point start, Clock::time_point end,
                     unsigned seed, PlainResults& results);

}  // namespace bench
