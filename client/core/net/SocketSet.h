// SocketSet.h: the channel's connections in one epoll set, watched by the event loop through
// a single notifier that never changes. A connection that starts or ends costs one epoll
// call, not a change of the event loop's own list of sources (which wakes the loop each
// time).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <functional>

namespace zorim {

class SocketSet : public QObject {
 public:
  // Told the key of a socket that can be read or written, as it was watched for (or has
  // failed: the read or write that follows says so).
  using Ready = std::function<void(std::uint64_t key)>;
  explicit SocketSet(Ready ready);
  ~SocketSet() override;

  // Watches `fd` for reading, or for writing when `forWrite`; `key` comes back with each
  // report. Watching again changes what is watched. False when the system refused it.
  bool Watch(int fd, std::uint64_t key, bool forWrite, bool again);
  // Stops watching `fd` (closing it does so too).
  void Unwatch(int fd);

 private:
  void Activated();

  Ready ready_;
  int epoll_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zorim
