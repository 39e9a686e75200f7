// LoopInbox.cpp: hand-ins under one lock, one eventfd write per batch.
#include "LoopInbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zorim {

LoopInbox::LoopInbox() {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

LoopInbox::~LoopInbox() {
  for (auto& [fd, rest] : items_.handedBack) ::close(fd);
  for (Adopted& adopted : items_.adopted) {
    if (adopted.fd >= 0) ::close(adopted.fd);
    if (adopted.call) adopted.call(std::nullopt);
  }
  for (Asked& asked : items_.asked) asked.call(std::nullopt);
  ::close(fd_);
}

void LoopInbox::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fd_, &one, sizeof one);
}

template <typename Add>
void LoopInbox::Put(Add&& add) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = items_.handedBack.empty() && items_.changes.empty() && items_.adopted.empty() &&
            items_.asked.empty();
    add();
  }
  // The loop reads the eventfd before it takes the items: an item that finds others there
  // is taken with them, or wakes it again.
  if (first) Wake();
}

void LoopInbox::HandBack(int fd, std::string rest) {
  Put([&] { items_.handedBack.emplace_back(fd, std::move(rest)); });
}

void LoopInbox::RoomChanged(std::string_view dialogFile, bool edited) {
  roomChanges_.fetch_add(1, std::memory_order_relaxed);
  Put([&] { items_.changes.push_back({std::string(dialogFile), edited}); });
}

void LoopInbox::Adopt(Adopted adopted) {
  Put([&] { items_.adopted.push_back(std::move(adopted)); });
}

void LoopInbox::Ask(Asked asked) {
  if (Stopping()) return asked.call(std::nullopt);
  // One that comes in as the loop stops is told by the destructor.
  Put([&] { items_.asked.push_back(std::move(asked)); });
}

void LoopInbox::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
}

bool LoopInbox::Stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

LoopInbox::Items LoopInbox::Take() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t ignored = ::read(fd_, &count, sizeof count);
  Items taken;
  std::lock_guard lock(mutex_);
  std::swap(taken, items_);
  return taken;
}

}  // namespace zorim
