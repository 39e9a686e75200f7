// PlainFleet.h: desktops polling plainly every 10 ms, a connection per poll, on one thread
// of the caller's with an epoll set of its own.
#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "Proc.h"

namespace bench {

// Desktops polling plainly every 10 ms, a connection per poll; a tick that finds the
// previous poll still running is skipped. One fleet per thread, each with its own epoll set.
class PlainFleet {
 public:
  PlainFleet(const sockaddr_in& target, std::string line, std::size_t desktops)
      : target_(target), line_(std::move(line)), pollers_(desktops) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~PlainFleet() {
    for (Poller& p : pollers_) Close(p);
    ::close(epoll_);
  }
  PlainFleet(const PlainFleet&) = delete;
  PlainFleet& operator=(const PlainFleet&) = delete;

  // Polls from `start` until `end`; the polls still running then are abandoned.
  void Run(Clock::time_point start, Clock::time_point end, unsigned seed);

  std::vector<float> latenciesMs;  // of the polls answered by `end`
  long errors = 0;
  long empty = 0;  // closed with no reply

 private:
  struct Poller {
    int fd = -1;
    bool sent = false;
    bool busy = false;
    bool answered = false;
    Clock::time_point started;
    Clock::time_point nextTick;
  };

  void Start(std::size_t index, Clock::time_point now);
  void OnEvent(const epoll_event& event);
  void Done(std::size_t index, bool failed);
  void Close(Poller& p) {
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
  }

  const sockaddr_in target_;
  const std::string line_;
  int epoll_ = -1;
  std::vector<Poller> pollers_;
  std::priority_queue<std::pair<Clock::time_point, std::size_t>,
                      std::vector<std::pair<Clock::time_point, std::size_t>>, std::greater<>>
      ticks_;
  Clock::time_point end_;
};

}  // namespace bench
