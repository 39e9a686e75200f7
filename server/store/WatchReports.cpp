// WatchReports.cpp: reports held for the lists, passed on to the sharer.
#include "WatchReports.h"

#include <utility>

namespace zorim {

void WatchReports::Forget(std::string_view fileName) {
  {
    std::lock_guard lock(mutex_);
    if (!all_) {
      waiting_.emplace(fileName);
      // Repeats count once; the 1025th distinct name turns the whole set into one flag.
      if (waiting_.size() > kMostWaiting) {
        all_ = true;
        waiting_.clear();
      }
    }
  }
  // Called with the lock released, so the sharer's work does not hold up ApplyTo.
  if (also_) also_->Forget(fileName);
}

void WatchReports::ForgetAll() {
  {
    std::lock_guard lock(mutex_);
    all_ = true;
    waiting_.clear();
  }
  if (also_) also_->ForgetAll();
}

void WatchReports::ApplyTo(FileCopies& lists) {
  std::unordered_set<std::string> waiting;
  bool all;
  {
    std::lock_guard lock(mutex_);
    // Set and flag are taken in one locked step: a report arriving during the calls below waits
    // for the next ApplyTo.
    waiting.swap(waiting_);
    all = std::exchange(all_, false);
  }
  if (all) return lists.ForgetAll();
  for (const std::string& name : waiting) lists.Forget(name);
}

}  // namespace zorim
