// Blocking.cpp: connect, send, read to the end.
#include "Blocking.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace bench {

// Each request gets a fresh loopback connection, and the server's close marks the end of its
// reply, since nothing here parses lengths.
sockaddr_in Loopback(int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return target;
}

std::optional<std::string> Ask(int port, const std::string& bytes, Clock::time_point* sentAt) {
  const sockaddr_in target = Loopback(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::optional<std::string> result;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    // After the connect and before the send, so latencies measured from here leave out connection
    // setup; a failed connect leaves it unset.
    if (sentAt) *sentAt = Clock::now();
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(bytes.size())) {
      std::string reply;
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
      }
      // Zero is an orderly close, so an empty reply is still a success; -1, a timeout or reset,
      // discards what was already read.
      if (n == 0) result = std::move(reply);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace bench
