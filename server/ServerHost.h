// ServerHost.h: the listener and the life of each connection.
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <cstdint>
#include <string>

#include "Defaults.h"
#include "Server.h"

namespace zorim {

inline constexpr std::uint16_t kServerPort = kPort;

// Accepts connections on `io` and serves one request line on each: reads the line (no
// time limit, no lock), verifies a join's password on `verifyPool`, handles the request
// under RequestLock, sends the reply, shuts down sending and closes. An idle connection
// costs a coroutine frame and a socket, no thread.
class ServerHost {
 public:
  // Binds and listens at once; throws std::system_error when the address cannot be had
  // (asio::error::address_in_use when another listener holds the port).
  ServerHost(asio::io_context& io, asio::thread_pool& verifyPool, Server& server,
             const asio::ip::tcp::endpoint& endpoint);

  // Starts accepting; the connections run on whichever threads run `io`.
  void Start();

  std::uint16_t Port() const;

 private:
  asio::awaitable<void> AcceptLoop();

  asio::io_context& io_;
  asio::thread_pool& verifyPool_;
  Server& server_;
  asio::ip::tcp::acceptor acceptor_;
};

// Raises the open-file soft limit to the hard limit, so that many idle peers fit.
void RaiseFileLimit();

}  // namespace zorim
