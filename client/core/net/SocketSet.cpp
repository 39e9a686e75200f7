// SocketSet.cpp: one epoll set under one notifier.
#include "SocketSet.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <stdexcept>

namespace zorim {

SocketSet::SocketSet(Ready ready) : ready_(std::move(ready)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::runtime_error("no epoll set for the connections");
  notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Activated(); });
}

SocketSet::~SocketSet() {
  delete notifier_;
  ::close(epoll_);
}

bool SocketSet::Watch(int fd, std::uint64_t key, bool forWrite, bool again) {
  epoll_event event{};
  event.events = forWrite ? EPOLLOUT : EPOLLIN;
  event.data.u64 = key;
  return ::epoll_ctl(epoll_, again ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

void SocketSet::Unwatch(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

void SocketSet::Activated() {
  epoll_event events[16];
  const int n = ::epoll_wait(epoll_, events, 16, 0);
  for (int i = 0; i < n; ++i) ready_(events[i].data.u64);
}

}  // namespace zorim
