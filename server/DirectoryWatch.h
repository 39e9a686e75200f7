// DirectoryWatch.h: keeps the poll cache true to the chat directory when files there are
// changed by hand.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "PollCache.h"

namespace zorim {

// Watches the chat directory (inotify) and forgets the cached line of every file that an
// editor or another program writes, replaces, moves or removes.
class DirectoryWatch {
 public:
  DirectoryWatch(std::string chatDir, PollCache& cache);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Applies to the cache every change that happened before the call; a poll whose line
  // arrived before the call may then be answered from the cache. Gives false when the
  // directory is not watched (missing, say): the cache cannot be trusted, and polls read
  // the files. A lost watch is tried again at most once a second.
  bool CatchUp();

 private:
  bool Watch();  // with mutex_ held

  const std::string dir_;
  PollCache& cache_;
  std::mutex mutex_;
  int fd_ = -1;
  int wd_ = -1;
  std::chrono::steady_clock::time_point lastTry_{};
};

}  // namespace zorim
