// DirectoryWatch.h: keeps copies of files in memory true to the chat directory when files
// there are changed by hand.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "FileCopies.h"

namespace zorim {

// Watches the chat directory (inotify) and forgets the copy of every file that an editor or
// another program (or this one) writes, replaces, moves or removes.
class DirectoryWatch {
 public:
  DirectoryWatch(std::string chatDir, FileCopies& copies);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Applies to the copies every change that happened before the caller's wake-up: the events
  // are read when `reported` (the descriptor was among the ready ones), and a thread that
  // is applying events meanwhile is waited for. A poll whose line arrived before that
  // wake-up may then be answered from the cache. Gives false when the directory is not
  // watched (missing, say): the cache cannot be trusted, and polls read the files. A lost
  // watch is tried again at most once a second.
  bool CatchUp(bool reported = true);

  // The inotify descriptor, for an epoll set: readable when changes wait to be applied.
  int Descriptor() const { return fd_; }

 private:
  bool Watch();  // with mutex_ held

  const std::string dir_;
  FileCopies& cache_;
  std::mutex mutex_;
  int fd_ = -1;
  int wd_ = -1;
  std::chrono::steady_clock::time_point lastTry_{};
};

}  // namespace zorim
