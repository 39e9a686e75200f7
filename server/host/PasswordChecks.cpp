// PasswordChecks.cpp: the password-check thread.
#include "PasswordChecks.h"

#include <sys/resource.h>
#include <unistd.h>

namespace zorim {

PasswordChecks::PasswordChecks(Verify verify, Forward forward, Abandon abandon)
    : verify_(std::move(verify)), forward_(std::move(forward)), abandon_(std::move(abandon)) {}

PasswordChecks::~PasswordChecks() { Stop(); }

void PasswordChecks::Start() {
  thread_ = std::thread([this] { Run(); });
}

void PasswordChecks::Submit(WriteJob job, std::string password) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      abandon_(job);
      return;
    }
    if (const std::optional<bool> known = checked_.Find(password)) {
      job.moderator = *known;
    } else {
      std::deque<Waiting>& queue = perPeer_[job.peer];
      if (queue.empty()) turns_.push_back(job.peer);
      queue.push_back({std::move(job), std::move(password)});
      wake_.notify_one();
      return;
    }
  }
  forward_(std::move(job));
}

void PasswordChecks::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  for (auto& [peer, queue] : perPeer_) {
    for (Waiting& waiting : queue) abandon_(waiting.job);
  }
  perPeer_.clear();
  turns_.clear();
}

void PasswordChecks::TakeNext(Waiting& next) {
  const std::uint32_t peer = turns_.front();
  turns_.pop_front();
  std::deque<Waiting>& queue = perPeer_[peer];
  next = std::move(queue.front());
  queue.pop_front();
  if (queue.empty()) {
    perPeer_.erase(peer);
  } else {
    turns_.push_back(peer);  // its next job comes after every other address's
  }
}

void PasswordChecks::Run() {
  // The hash is slow by design: it must not take the cores from the I/O threads.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  for (;;) {
    Waiting next;
    std::optional<bool> known;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
      if (stopping_) return;
      TakeNext(next);
      // The same password may have been checked while this one waited.
      known = checked_.Find(next.password);
    }
    if (known) {
      next.job.moderator = *known;
    } else {
      try {
        next.job.moderator = verify_(next.password);
        std::lock_guard lock(mutex_);
        checked_.Remember(next.password, next.job.moderator);
      } catch (const std::exception&) {
        next.job.moderator = false;  // a check that cannot be made gives no mark
      }
    }
    forward_(std::move(next.job));
  }
}

}  // namespace zorim
