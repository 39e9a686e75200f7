// QuietTicks.cpp: see QuietTicks.h.
#include "QuietTicks.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <string>

#include "RequestChannel.h"

namespace zorim {

namespace {

using Clock = std::chrono::steady_clock;

// A late reply is waited for this many ticks, as the busy rules let a poll run this long
// before the next tick may begin another.
constexpr int kLateTicks = 10;

enum class Wait { kReady, kTimeUp, kStopped, kFailed };

// Waits until `until` for `fd` to be ready for `events` (no fd: only for the time), or for
// `stopFd`.
Wait WaitFor(int fd, short events, int stopFd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
    if (left.count() <= 0) return Wait::kTimeUp;
    timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                     static_cast<long>(left.count() % 1000000000)};
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
    const int ready = ::ppoll(fds, fd >= 0 ? 2 : 1, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::kFailed;
    if (fds[0].revents != 0) return Wait::kStopped;
    return ready > 0 ? Wait::kReady : Wait::kTimeUp;
  }
}

// The first line of a reply read so far, without its line end; false while none is whole.
bool FirstLine(const std::string& in, std::string_view* line) {
  const std::size_t end = in.find('\n');
  if (end == std::string::npos) return false;
  *line = std::string_view(in).substr(0, end);
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

}  // namespace

QuietTicks::QuietTicks(std::function<void()> ended, QObject* parent)
    : QObject(parent), ended_(std::move(ended)) {}

QuietTicks::~QuietTicks() {
  Stop();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void QuietTicks::Start(const sockaddr_storage& address, socklen_t length, QByteArray line,
                       QByteArray same, int tickMs) {
  Stop();
  if (stopFd_ < 0) stopFd_ = ::eventfd(0, EFD_CLOEXEC);  // made with the first watch
  if (stopFd_ < 0) return Ended(generation_);  // the window's ticks go on as before
  line.append("\r\n");
  thread_ = std::thread(&QuietTicks::Run, this,
                        Watch{address, length, std::move(line), std::move(same), tickMs},
                        generation_);
}

void QuietTicks::Stop() {
  ++generation_;  // a report already on its way is for a watch that is over
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
  thread_.join();
  std::uint64_t drained = 0;
  [[maybe_unused]] const ssize_t read = ::read(stopFd_, &drained, sizeof drained);
}

void QuietTicks::Ended(quint64 generation) {
  QMetaObject::invokeMethod(
      this,
      [this, generation] {
        if (generation != generation_) return;
        if (thread_.joinable()) thread_.join();
        if (ended_) ended_();
      },
      Qt::QueuedConnection);
}

void QuietTicks::Run(Watch watch, quint64 generation) {
  const std::string_view same(watch.same.constData(), static_cast<std::size_t>(watch.same.size()));
  const auto tick = std::chrono::milliseconds(watch.tickMs);
  auto next = Clock::now();
  int fd = -1;
  std::string in;
  // Ends the watch: by Stop (no report), or by itself (reported to the owner).
  auto end = [&](bool report) {
    if (fd >= 0) ::close(fd);
    if (report) Ended(generation);
  };
  for (;;) {
    next += tick;
    // A wait that cannot be made ends the watch as a failure: the window's ticks go on.
    if (const Wait wait = WaitFor(-1, 0, stopFd_, next); wait != Wait::kTimeUp)
      return end(wait != Wait::kStopped);
    if (fd >= 0) {
      // The last tick's reply, read now when it is here, as the window's harvested ticks do;
      // a late one is waited for kLateTicks.
      const auto latest = next + kLateTicks * tick;
      bool over = false;  // the server closed, or the connection failed
      char buffer[2048];
      while (!over && in.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          in.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          const Wait wait = WaitFor(fd, POLLIN, stopFd_, latest);
          if (wait != Wait::kReady) return end(wait != Wait::kStopped);  // late, or stopped
        } else {
          over = true;
        }
      }
      std::string_view line;
      if (!FirstLine(in, &line) || line != same) return end(true);
      // A reply that took more than a tick moves the next poll on to the tick after it.
      while (next + tick <= Clock::now()) next += tick;
      ::close(fd);
      fd = -1;
      in.clear();
    }
    fd = ::socket(watch.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return end(true);
    const int size = kSocketBufferBytes, one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&watch.address), watch.length) != 0 &&
        errno != EINPROGRESS) {
      return end(true);
    }
    // The connection is up at once on the same machine, and the line goes straight out;
    // across a network it is waited for within the tick, or the window's ticks take over.
    const auto send = [&] {
      return ::send(fd, watch.line.constData(), static_cast<std::size_t>(watch.line.size()),
                    MSG_NOSIGNAL);
    };
    ssize_t sent = send();
    if (sent < 0 && errno == EAGAIN) {
      const Wait wait = WaitFor(fd, POLLOUT, stopFd_, next + tick);
      if (wait != Wait::kReady) return end(wait != Wait::kStopped);
      sent = send();
    }
    if (sent != watch.line.size()) return end(true);
    polls_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace zorim
