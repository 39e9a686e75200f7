// PlainFleet.cpp: non-blocking connections on epoll, a tick per desktop.
#include "PlainFleet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace bench {
namespace {

constexpr auto kPlainTick = std::chrono::milliseconds(10);

// 1: all sent; 0: not connected yet; -1: failed.
int TrySend(int fd, const std::string& line) {
  const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n == static_cast<ssize_t>(line.size())) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;  // a short write of a line this size on a fresh connection: count it a failure
}

// Opens a connection to the server in the epoll set and sends `line` at once when the
// handshake is already done (on loopback it mostly is by the time connect returns);
// otherwise the set reports it writable. `sentAt`: when the line was sent, when it was.
int Open(int epoll, const sockaddr_in& target, const std::string& line, std::uint64_t tag,
         bool& sent, Clock::time_point* sentAt = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  if (sentAt) *sentAt = Clock::now();
  const int result = TrySend(fd, line);
  if (result < 0) {
    ::close(fd);
    return -1;
  }
  sent = result == 1;
  epoll_event event{};
  // Edge-triggered: every reader reads until EAGAIN, and a connection that has reached its
  // end may stay open a while without being reported again.
  event.events =
      EPOLLIN | EPOLLRDHUP | EPOLLET | (sent ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
  event.data.u64 = tag;
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Once sent, a connection waits for its reply only.
void WaitForReply(int epoll, int fd, std::uint64_t tag) {
  epoll_event in{};
  in.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  in.data.u64 = tag;
  ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &in);
}

}  // namespace

void PlainFleet::Run(Clock::time_point start, Clock::time_point end, unsigned seed) {
  end_ = end;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> phase(0, 9999);
  for (std::size_t i = 0; i < pollers_.size(); ++i) {
    pollers_[i].nextTick = start + std::chrono::microseconds(phase(random));
    ticks_.emplace(pollers_[i].nextTick, i);
  }
  epoll_event events[256];
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) break;
    while (!ticks_.empty() && ticks_.top().first <= now) {
      const std::size_t index = ticks_.top().second;
      ticks_.pop();
      if (!pollers_[index].busy) Start(index, now);
    }
    Clock::time_point next = end;
    if (!ticks_.empty()) next = std::min(next, ticks_.top().first);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int n = ::epoll_wait(epoll_, events, 256, static_cast<int>(std::max<long long>(0, wait)));
    for (int i = 0; i < n; ++i) OnEvent(events[i]);
  }
  for (Poller& p : pollers_) Close(p);
}

void PlainFleet::Start(std::size_t index, Clock::time_point now) {
  Poller& p = pollers_[index];
  p.busy = true;
  p.answered = false;
  p.started = now;
  p.fd = Open(epoll_, target_, line_, index, p.sent);
  if (p.fd < 0) Done(index, true);
}

void PlainFleet::OnEvent(const epoll_event& event) {
  const std::size_t index = event.data.u64;
  Poller& p = pollers_[index];
  if (p.fd < 0) return;
  if (!p.sent) {
    const int result = TrySend(p.fd, line_);
    if (result == 0 && !(event.events & (EPOLLERR | EPOLLHUP))) return;
    if (result <= 0) return Done(index, true);
    p.sent = true;
    WaitForReply(epoll_, p.fd, index);
  }
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      p.answered = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return Done(index, n < 0);
  }
}

void PlainFleet::Done(std::size_t index, bool failed) {
  Poller& p = pollers_[index];
  const auto now = Clock::now();
  if (failed) {
    ++errors;
  } else if (!p.answered) {
    ++empty;
  } else if (now <= end_) {
    latenciesMs.push_back(static_cast<float>(Ms(now - p.started)));
  }
  Close(p);
  p.busy = false;
  while (p.nextTick <= now) p.nextTick += kPlainTick;
  ticks_.emplace(p.nextTick, index);
}

}  // namespace bench
