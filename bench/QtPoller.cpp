// QtPoller.cpp: the idle client's plain polls with nothing of the client around them: a Qt
// event loop whose 10 ms timer harvests the last poll's reply and starts the next one on
// the system's sockets (socket, the client's three options, connect, send), as the client
// does, with no windows, no session and no busy rules. Set beside the C poller it shows what
// the event loop itself costs a tick. CPU time is the scheduler's own account, all threads.
// Usage: qt_poller PORT SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Proc.h"

namespace {

// The scheduler's own account of this process's CPU time, all threads.
double CpuSeconds() { return static_cast<double>(bench::RuntimeNs("self")) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qt_poller PORT SECONDS\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const int seconds = std::atoi(argv[2]);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static const char kLine[] = "?AllInZorim.nms+AllInZorim.dlg+\r\n";
  int fd = -1;
  long polls = 0, failures = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (fd >= 0) {
      char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      n > 0 && std::memchr(buffer, '\n', static_cast<std::size_t>(n)) ? ++polls : ++failures;
      ::close(fd);
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int size = 100000, one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL);
  });
  QElapsedTimer clock;
  clock.start();
  const double cpuStart = CpuSeconds();
  tick.start();
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();
  const double cpu = CpuSeconds() - cpuStart;
  const double wall = clock.elapsed() / 1000.0;
  std::printf("qt_poller seconds=%.1f polls=%ld failures=%ld polls_per_s=%.1f cpu_s=%.3f cpu_pct=%.3f\n",
              wall, polls, failures, polls / wall, cpu, 100.0 * cpu / wall);
  return 0;
}
