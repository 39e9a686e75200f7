// StoreGate.h: the web side's way into the host: each request is a line on a connection
// of its own, as a desktop client sends it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorim {

// The line goes over one end of a socket pair, and the host serves the other end as if
// its listener had accepted it from the browser's address: the same loops, writer,
// password checks and held polls as port 6991, with nothing in between to keep in step.
class StoreGate {
 public:
  // Hands a connection to the host; the host owns the descriptor from then on.
  using Serve = std::function<void(int fd, std::uint32_t peer)>;
  // The whole reply (empty for requests that get none), or nothing when the request could
  // not be made or the reply broke off.
  using Done = std::function<void(std::optional<std::string> reply)>;

  StoreGate(boost::asio::io_context& io, Serve serve) : io_(io), serve_(std::move(serve)) {}

  // `line` without its line end. `done` runs on the io_context's thread.
  void Ask(const std::string& line, std::uint32_t peer, Done done);

 private:
  boost::asio::io_context& io_;
  Serve serve_;
};

}  // namespace zorim
