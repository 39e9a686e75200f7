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

#include "CheckedPasswords.h"
#include "WriteJob.h"

namespace zorim {

// Verifies join passwords on a thread of its own, then forwards each job (with its
// moderator mark) to the writer. Every join is checked: a join that must wait, waits. Each
// peer address has a queue of its own, and the thread takes one job from each address in
// turn, so a flood from one address delays another address's check by about one check.
// A password checked before in this run is answered from memory at once.
//
// What waits is bounded by the connections the host can hold: each waiting job is one
// open connection (of port 6991's or the web side's), and the I/O loops stop accepting when
// descriptors run short.
class PasswordChecks {
 public:
  using Verify = std::function<bool(std::string_view password)>;
  using Forward = std::function<void(WriteJob)>;
  using Abandon = std::function<void(WriteJob& job)>;
  // `abandon` ends a job without a reply (at stop).
  PasswordChecks(Verify verify, Forward forward, Abandon abandon);
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  void Start();
  void Submit(WriteJob job, std::string password);
  // Ends the thread; jobs still waiting are closed without a reply, never passed on
  // unchecked.
  void Stop();

 private:
  struct Waiting {
    WriteJob job;
    std::string password;
  };
  void TakeNext(Waiting& next);  // under mutex_, with turns_ not empty
  void Run();

  Verify verify_;
  Forward forward_;
  Abandon abandon_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::uint32_t, std::deque<Waiting>> perPeer_;  // non-empty queues only
  std::deque<std::uint32_t> turns_;  // the addresses with work, in the order they are served
  CheckedPasswords checked_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zorim
