// PasswordChecks.h: the slow moderator-password check of joins, kept fair between peers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "WriteJob.h"

namespace zorim {

// Verifies join passwords on a thread of its own, then forwards each job (with its
// moderator mark) to the writer. At most one check per peer address waits or runs at a
// time, and at most `maxWaiting` in all: a join beyond that goes on unchecked, without
// the mark, as a join with a wrong password would. So a flood from one address delays
// another address's check by about one check at most.
class PasswordChecks {
 public:
  using Verify = std::function<bool(std::string_view password)>;
  using Forward = std::function<void(WriteJob)>;
  PasswordChecks(Verify verify, Forward forward, std::size_t maxWaiting = 64);
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  void Start();
  void Submit(WriteJob job, std::string password);
  // Ends the thread; jobs still waiting are forwarded unchecked.
  void Stop();

 private:
  struct Waiting {
    WriteJob job;
    std::string password;
  };
  void Run();

  Verify verify_;
  Forward forward_;
  const std::size_t maxWaiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Waiting> queue_;
  std::unordered_map<std::uint32_t, int> perPeer_;  // waiting or running, per address
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zorim
