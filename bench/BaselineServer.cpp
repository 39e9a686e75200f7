// BaselineServer.cpp: the least any server of the chat protocol must do, as a yardstick.
// One thread per core, each with a listener of its own (SO_REUSEPORT) and its own epoll
// set; a connection is taken once its first bytes are there (TCP_DEFER_ACCEPT), read once,
// answered with one fixed line and closed. No files, no lock, nothing shared.
// Usage: baseline_server [PORT]   (default 6991; listens on 127.0.0.1 only)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr char kReply[] = "bob:>> hello from the baseline\r\n";

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "baseline_server: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int Listen(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("socket");
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) Die("SO_REUSEPORT");
  const int deferSeconds = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0) {
    Die("TCP_DEFER_ACCEPT");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (::listen(fd, 65535) != 0) Die("listen");
  return fd;
}

// Reads once and answers; false when nothing was there yet (the peer is slow to send).
bool Serve(int fd) {
  char buffer[16385];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n > 0) ::send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  // The request was read whole, so closing sends the same FIN a shutdown would, as the chat
  // server's close does.
  ::close(fd);
  return true;
}

void Loop(unsigned short port) {
  const int listenFd = Listen(port);
  const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) Die("epoll_create1");
  epoll_event listen{};
  listen.events = EPOLLIN;
  listen.data.fd = listenFd;
  if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &listen) != 0) Die("epoll_ctl");
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epollFd, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Die("epoll_wait");
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd != listenFd) {
        // A peer that was slow to send: its bytes are there now. Closing takes it out of
        // the epoll set.
        Serve(fd);
        continue;
      }
      for (;;) {
        const int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          break;  // EAGAIN, or out of descriptors: try again at the next wake-up
        }
        if (Serve(conn)) continue;
        epoll_event wait{};
        wait.events = EPOLLIN;
        wait.data.fd = conn;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, conn, &wait) != 0) ::close(conn);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 6991;
  std::signal(SIGPIPE, SIG_IGN);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::fprintf(stderr, "baseline_server: listening on 127.0.0.1:%u, %u threads\n", port, threads);
  std::vector<std::thread> loops;
  for (unsigned i = 1; i < threads; ++i) loops.emplace_back(Loop, port);
  Loop(port);
}
