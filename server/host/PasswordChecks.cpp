// PasswordChecks.cpp: the password-check thread.
#include "PasswordChecks.h"

#include <sys/resource.h>
#include <unistd.h>

namespace zorim {

PasswordChecks::PasswordChecks(Verify verify, Forward forward, std::size_t maxWaiting)
    : verify_(std::move(verify)), forward_(std::move(forward)), maxWaiting_(maxWaiting) {}

PasswordChecks::~PasswordChecks() { Stop(); }

void PasswordChecks::Start() {
  thread_ = std::thread([this] { Run(); });
}

void PasswordChecks::Submit(WriteJob job, std::string password) {
  {
    std::lock_guard lock(mutex_);
    int& mine = perPeer_[job.peer];
    if (!stopping_ && mine == 0 && queue_.size() < maxWaiting_) {
      ++mine;
      queue_.push_back({std::move(job), std::move(password)});
      wake_.notify_one();
      return;
    }
    if (mine == 0) perPeer_.erase(job.peer);
  }
  job.moderator = false;  // refused a check: no mark, and no error either
  forward_(std::move(job));
}

void PasswordChecks::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  for (Waiting& waiting : queue_) forward_(std::move(waiting.job));
  queue_.clear();
}

void PasswordChecks::Run() {
  // The hash is slow by design: it must not take the cores from the I/O threads.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  for (;;) {
    Waiting next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      next.job.moderator = verify_(next.password);
    } catch (const std::exception&) {
      next.job.moderator = false;  // a check that cannot be made gives no mark
    }
    {
      std::lock_guard lock(mutex_);
      if (--perPeer_[next.job.peer] == 0) perPeer_.erase(next.job.peer);
    }
    forward_(std::move(next.job));
  }
}

}  // namespace zorim
