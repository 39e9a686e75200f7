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
#include "ReplyTo.h"

namespace zorim {

// Replies the writer could not send whole, held polls that move to this loop, requests
// from inside the process, and the rooms that changed. The loop is woken once however many
// items come before it takes them: only the first item after a Take writes the eventfd.
class LoopInbox {
 public:
  struct Change {
    std::string dialogFile;  // empty: any room may have changed
    bool edited;             // changed by another hand than a post's
  };
  // A held poll of a connection (`fd`), or of a caller in this process (`call`, `fd` -1).
  struct Adopted {
    int fd;
    std::uint32_t peer;
    HeldPoll held;
    ReplyCall call;
  };
  // A request line from inside the process, and where its reply goes.
  struct Asked {
    std::string line;
    std::uint32_t peer;
    ReplyCall call;
  };
  struct Items {
    std::vector<std::pair<int, std::string>> handedBack;  // a descriptor, the rest to send
    std::vector<Change> changes;
    std::vector<Adopted> adopted;
    std::vector<Asked> asked;
  };

  // Throws std::system_error when no eventfd can be had.
  LoopInbox();
  // Closes every descriptor still in it, and tells every caller that no reply comes.
  ~LoopInbox();
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;

  // For the loop's epoll set: readable when items wait.
  int Descriptor() const { return fd_; }

  // From any thread.
  void HandBack(int fd, std::string rest);
  void RoomChanged(std::string_view dialogFile, bool edited);
  void Adopt(Adopted adopted);
  // Answered with nothing at once instead once the loop stops.
  void Ask(Asked asked);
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
