// LoopInbox.h: what other threads hand to one I/O loop, and the one descriptor that wakes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HistoryAnswers.h"

namespace zorim {

// Replies the writer could not send whole, held polls that move to this loop, connections
// to serve as if accepted, and the rooms that changed. The loop is woken once however many
// items come before it takes them: only the first item after a Take writes the eventfd.
class LoopInbox {
 public:
  struct Change {
    std::string dialogFile;  // empty: any room may have changed
    bool edited;             // changed by another hand than a post's
  };
  struct Adopted {
    int fd;
    std::uint32_t peer;
    HeldPoll held;
  };
  struct Items {
    std::vector<std::pair<int, std::string>> handedBack;  // a descriptor, the rest to send
    std::vector<Change> changes;
    std::vector<Adopted> adopted;
    std::vector<std::pair<int, std::uint32_t>> arrived;  // a descriptor, its peer
  };

  // Throws std::system_error when no eventfd can be had.
  LoopInbox();
  // Closes every descriptor still in it.
  ~LoopInbox();
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;

  // For the loop's epoll set: readable when items wait.
  int Descriptor() const { return fd_; }

  // From any thread.
  void HandBack(int fd, std::string rest);
  void RoomChanged(std::string_view dialogFile, bool edited);
  void Adopt(int fd, std::uint32_t peer, HeldPoll held);
  // Closed at once instead once the loop stops.
  void Arrive(int fd, std::uint32_t peer);
  // The loop is to end: woken whatever waits.
  void Stop();

  // How many RoomChanged calls came in so far; from any thread.
  std::size_t RoomChangesHanded() const { return roomChanges_.load(std::memory_order_relaxed); }

  // The loop's: whether Stop was called, and everything handed in since the last Take.
  bool Stopping();
  Items Take();

 private:
  // Adds with `add` under the lock, and wakes the loop if the inbox was empty.
  template <typename Add>
  void Put(Add&& add);
  void Wake();

  int fd_ = -1;
  std::mutex mutex_;
  Items items_;  // under mutex_
  bool stopping_ = false;
  std::atomic<std::size_t> roomChanges_{0};
};

}  // namespace zorim
