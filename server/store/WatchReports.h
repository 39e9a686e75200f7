// WatchReports.h: where the directory watch's reports go: the store's kept member lists,
// and whoever shares the watch with the store (the host's poll cache and held polls).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "FileCopies.h"

namespace zorim {

// The watch is caught up by whichever thread needs it first, an I/O loop or the writer,
// while the kept lists are the writer's alone: their reports wait here, under a lock of
// their own, until the store takes them in. Those that share the watch hear at once, on
// the thread that caught up.
class WatchReports : public FileCopies {
 public:
  // Names that wait before the whole lot counts as "any file may have changed".
  static constexpr std::size_t kMostWaiting = 1024;

  void Forget(std::string_view fileName) override;
  void ForgetAll() override;

  // Applies to `lists` everything reported since the last call. The store's thread.
  void ApplyTo(FileCopies& lists);
  // The one that hears every report as well, or none; set while no thread catches up.
  void Share(FileCopies* also) { also_ = also; }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> waiting_;  // under mutex_
  bool all_ = false;                         // under mutex_
  FileCopies* also_ = nullptr;
};

}  // namespace zorim
