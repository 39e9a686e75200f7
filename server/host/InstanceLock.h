// InstanceLock.h: one server at a time per chat directory.
#pragma once

#include <string>

namespace zorim {

// An exclusive lock on the folder that holds the chat directory (the server's working
// directory), held from before the server recovers anything until the process ends. The
// kernel drops it with the process, however that ends.
class InstanceLock {
 public:
  // Takes the lock on `folder`. Gives a lock that is not Held() when another process holds
  // it. Throws std::system_error when the folder cannot be opened.
  explicit InstanceLock(const std::string& folder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The folder that holds `chatDir` ("./dialogi/" gives "./").
std::string FolderOf(const std::string& chatDir);

}  // namespace zorim
