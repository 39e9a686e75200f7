// DirectoryWatch.cpp: inotify on the chat directory.
#include "DirectoryWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zorim {
namespace {

// Every way a file's bytes can change: written in place (modify, close), replaced by a
// rename, created, removed; and the directory itself going away.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                  IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR;

}  // namespace

DirectoryWatch::DirectoryWatch(std::string chatDir, FileCopies& copies)
    : dir_(std::move(chatDir)), cache_(copies) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  std::lock_guard lock(mutex_);
  Watch();
}

DirectoryWatch::~DirectoryWatch() { ::close(fd_); }

bool DirectoryWatch::Watch() {
  lastTry_ = std::chrono::steady_clock::now();
  wd_ = ::inotify_add_watch(fd_, dir_.c_str(), kEvents);
  // Whatever was kept while nobody watched may be stale.
  cache_.ForgetAll();
  return wd_ >= 0;
}

bool DirectoryWatch::CatchUp(bool reported) {
  // Held while the events are read and applied: a thread that comes here meanwhile waits,
  // as the events it must see may be the ones being applied.
  std::lock_guard lock(mutex_);
  if (wd_ < 0) {
    if (std::chrono::steady_clock::now() - lastTry_ < std::chrono::seconds(1)) return false;
    if (!Watch()) return false;
  } else if (!reported) {
    return true;
  }
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more
    for (ssize_t pos = 0; pos < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        cache_.ForgetAll();
      } else if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (event->wd != wd_) continue;  // a watch given up before
        cache_.ForgetAll();
        ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
      } else if (event->len > 0) {
        cache_.Forget(event->name);  // the name is NUL-terminated within len
      }
    }
  }
  return wd_ >= 0;
}

}  // namespace zorim
