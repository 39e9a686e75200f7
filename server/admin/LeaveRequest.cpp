// LeaveRequest.cpp: one connection with blocking sockets; zorimadm has nothing else to do.
#include "LeaveRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "LineFraming.h"
#include "RequestLines.h"
#include "SessionLines.h"

namespace zorim {
namespace {

// Owns one descriptor and closes it on every way out of SendLeave, exceptions included. Copying is
// deleted because two owners would close the same number twice.
class Socket {
 public:
  // A failed open does not throw; it leaves -1, which SendLeave must test before use.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so it has to be called straight after the failed call.
std::runtime_error Failure(const std::string& what, const std::string& address) {
  return std::runtime_error(what + " " + address + ": " + std::strerror(errno));
}

}  // namespace

void SendLeave(const std::string& host, std::uint16_t port, std::string_view roomName,
               std::string_view userName, const std::optional<std::string>& operatorKey,
               int timeoutMs) {
  const std::string address = host + ":" + std::to_string(port);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // Only a dotted IPv4 address is accepted. A host name such as "localhost" is refused, as no
  // lookup is done.
  if (::inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + host);
  }
  Socket socket;
  if (socket.fd() < 0) throw Failure("cannot open a connection to", address);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    throw std::runtime_error("no chat server answers on " + address + " (" + std::strerror(errno) +
                             "); is zorimserv running?");
  }
  std::string bytes;
  for (const std::string& line : LeaveLines(RoomFiles(roomName), userName)) {
    // Only the line that begins with "-" is wrapped with the key; the other lines, and all of them
    // without a key, go out as they are.
    bytes += WithLineEnd(operatorKey && line.starts_with("-") ? OperatorLine(*operatorKey, line)
                                                             : line);
  }
  for (std::size_t sent = 0; sent < bytes.size();) {
    // send may take only part of the bytes: if 25 of 40 go out, the next round starts at offset
    // 25. MSG_NOSIGNAL turns a closed peer into an error instead of a signal that would end the
    // program.
    const ssize_t n = ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("cannot send the leave to", address);
    sent += static_cast<std::size_t>(n);
  }
  // The server closes the connection when it has handled the leave; a leave has no reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // The time left is worked out anew each round, so signals or incoming bytes cannot stretch the
    // wait. After 3000 of 10000 ms, poll gets 7000.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{socket.fd(), POLLIN, 0};
    // Once the time is used up poll is skipped, because a negative timeout would make it wait
    // forever.
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw Failure("cannot wait for", address);
    if (ready == 0) {
      throw std::runtime_error("the server on " + address +
                               " did not finish the leave in time; see `zorimadm rooms`");
    }
    char discard[256];
    const ssize_t n = ::recv(socket.fd(), discard, sizeof discard, 0);
    // A reset counts as a close too: it can arrive when the server closes with unread bytes, such
    // as the line after the leave. Received bytes are dropped, and an interrupted read goes round
    // again.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return;
    if (n < 0 && errno != EINTR) throw Failure("lost the connection to", address);
  }
}

}  // namespace zorim
