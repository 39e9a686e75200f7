// LoopbackClient.cpp: POSIX sockets for the host tests.
#include "LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zorim {

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

LoopbackPeer::LoopbackPeer(std::uint16_t port) : fd_(ConnectLoopback(port)) {}

LoopbackPeer::~LoopbackPeer() { Close(); }

void LoopbackPeer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string LoopbackPeer::ReadAll() {
  std::string reply;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) break;  // closed, reset, or the time limit
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  return reply;
}

bool LoopbackPeer::Readable(int ms) {
  pollfd wait{fd_, POLLIN, 0};
  return ::poll(&wait, 1, ms) > 0;
}

void LoopbackPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket as closed, so that the destructor does not close the same number again after
  // an explicit Close.
  fd_ = -1;
}

std::string Exchange(std::uint16_t port, std::string_view bytes) {
  LoopbackPeer peer(port);
  peer.Send(bytes);
  return peer.ReadAll();
}

}  // namespace zorim
