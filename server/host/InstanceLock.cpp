// InstanceLock.cpp: flock on the working directory.
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zorim {

// Guards a folder with a non-blocking exclusive flock on its open descriptor, kept until the
// destructor closes it; FolderOf derives a parent folder from text alone.
InstanceLock::InstanceLock(const std::string& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), folder);
  held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  if (!held_ && errno != EWOULDBLOCK) {
    // Saved before close can overwrite errno; the destructor does not run after a throwing
    // constructor.
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), folder);
  }
}

InstanceLock::~InstanceLock() { ::close(fd_); }

std::string FolderOf(const std::string& chatDir) {
  std::string dir = chatDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // With trailing slashes gone, "/srv/chat//" gives "/srv/", and "/" gives itself.
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return "./";
  return dir.substr(0, slash + 1);
}

}  // namespace zorim
