// ServerHost.cpp: one coroutine per connection around the request handler.
#include "ServerHost.h"

#include <sys/resource.h>

#include <chrono>

#include "LineFraming.h"
#include "RequestHandler.h"

namespace zorim {
namespace {

using asio::ip::tcp;

// Runs the slow password check on the pool, then comes back to the connection's executor.
asio::awaitable<bool> VerifyJoin(const std::string& line, asio::thread_pool& pool,
                                 const ModeratorPassword& password) {
  const std::optional<std::string> field = JoinPassword(line);
  if (!field || field->empty() || !password.Configured()) co_return false;
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(pool, asio::use_awaitable);
  const bool verified = password.Verify(*field);
  co_await asio::post(home, asio::use_awaitable);
  co_return verified;
}

asio::awaitable<void> Serve(tcp::socket socket, Server& server, asio::thread_pool& pool) {
  try {
    std::string buffer;
    // One byte over the limit leaves room for the LF of the longest line that is taken.
    co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxRequestLine + 1), '\n',
                                    asio::use_awaitable);
    std::optional<std::string> line = TakeLine(buffer, kMaxRequestLine);
    // Only a join with a password can be a moderator's; the rest skip the detour.
    bool moderator = false;
    if (!line->empty() && line->front() == '+' && server.moderatorPassword.Configured()) {
      moderator = co_await VerifyJoin(*line, pool, server.moderatorPassword);
    }

    BufferedConnection conn(std::move(*line));
    {
      std::lock_guard lock(server.RequestLock);  // never co_await inside
      try {
        IdTCPServer1Exception(conn, server.store, server.state, moderator);
      } catch (const std::exception&) {
        // A failed request: the lines written before the failure still go out.
      }
    }
    if (!conn.Output().empty()) {
      co_await asio::async_write(socket, asio::buffer(conn.Output()), asio::use_awaitable);
    }
  } catch (const std::exception&) {
    // Peer gone, line too long or closed mid-line: the connection just ends.
  }
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

bool OutOfDescriptors(const std::error_code& error) {
  return error == asio::error::no_descriptors || error.value() == ENFILE ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

}  // namespace

ServerHost::ServerHost(asio::io_context& io, asio::thread_pool& verifyPool, Server& server,
                       const tcp::endpoint& endpoint)
    : io_(io), verifyPool_(verifyPool), server_(server), acceptor_(io) {
  acceptor_.open(endpoint.protocol());
  // Lets a restarted server bind while the last run's closed connections linger; Linux
  // still refuses a second live listener on the port.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

void ServerHost::Start() { asio::co_spawn(io_, AcceptLoop(), asio::detached); }

std::uint16_t ServerHost::Port() const { return acceptor_.local_endpoint().port(); }

asio::awaitable<void> ServerHost::AcceptLoop() {
  asio::steady_timer backoff(io_);
  for (;;) {
    auto [error, socket] =
        co_await acceptor_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors (or another passing failure): wait a little for connections
      // to end instead of spinning on the same error.
      backoff.expires_after(std::chrono::milliseconds(OutOfDescriptors(error) ? 50 : 5));
      co_await backoff.async_wait(asio::use_awaitable);
      continue;
    }
    asio::co_spawn(socket.get_executor(), Serve(std::move(socket), server_, verifyPool_),
                   asio::detached);
  }
}

void RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace zorim
