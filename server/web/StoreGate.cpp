// StoreGate.cpp: a socket pair per request.
#include "StoreGate.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <memory>

namespace zorim {
namespace {

namespace asio = boost::asio;

// A history reply holds at most 200 posts of one request line each.
constexpr std::size_t kMaxReply = 8u << 20;

struct Exchange {
  explicit Exchange(asio::io_context& io) : socket(io) {}
  asio::local::stream_protocol::socket socket;
  std::string reply;
  StoreGate::Done done;
};

void ReadRest(std::shared_ptr<Exchange> exchange) {
  auto buffer = asio::dynamic_buffer(exchange->reply, kMaxReply);
  asio::async_read(exchange->socket, buffer,
                   [exchange](const boost::system::error_code& error, std::size_t) {
                     if (error == asio::error::eof) {
                       exchange->done(std::move(exchange->reply));
                     } else {
                       exchange->done(std::nullopt);
                     }
                   });
}

}  // namespace

void StoreGate::Ask(const std::string& line, std::uint32_t peer, Done done) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    asio::post(io_, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  // The line is in the socket before the host sees it, so the host finds it whole at once;
  // a request line is far smaller than a socket pair's buffer.
  const std::string bytes = line + "\r\n";
  const ssize_t sent = ::send(fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(bytes.size())) {
    ::close(fds[0]);
    ::close(fds[1]);
    asio::post(io_, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  auto exchange = std::make_shared<Exchange>(io_);
  exchange->done = std::move(done);
  boost::system::error_code error;
  exchange->socket.assign(asio::local::stream_protocol(), fds[0], error);
  if (error) {
    ::close(fds[0]);
    ::close(fds[1]);
    asio::post(io_, [exchange] { exchange->done(std::nullopt); });
    return;
  }
  serve_(fds[1], peer);
  ReadRest(std::move(exchange));
}

}  // namespace zorim
