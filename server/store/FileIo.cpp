// FileIo.cpp: POSIX file access for the room store.
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "StoreError.h"

namespace zorim {
namespace {

[[noreturn]] void Fail(const std::string& path, int error) {
  throw StoreError(path, std::strerror(error), error);
}

int OpenOrThrow(const std::string& path, int flags) {
  int fd;
  do {
    fd = SystemCalls().open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(path, errno);
  return fd;
}

// Closes `fd`, then throws for `error`.
[[noreturn]] void CloseAndFail(int fd, const std::string& path, int error) {
  ::close(fd);
  Fail(path, error);
}

// Opens an existing room file. A link is not followed, and O_NONBLOCK keeps a FIFO from
// holding the caller until some other program opens its other end; anything but a regular
// file is refused. With `size`, the file's size when opened is given there.
int OpenRegular(const std::string& path, int flags, off_t* size = nullptr) {
  const int fd = OpenOrThrow(path, flags | O_NOFOLLOW | O_NONBLOCK);
  struct stat info {};
  if (::fstat(fd, &info) != 0) CloseAndFail(fd, path, errno);
  if (!S_ISREG(info.st_mode)) CloseAndFail(fd, path, EINVAL);
  if (size) *size = info.st_size;
  return fd;
}

void WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = SystemCalls().write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseAndFail(fd, path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SyncOrThrow(int fd, const std::string& path) {
  if (SystemCalls().fsync(fd) != 0) CloseAndFail(fd, path, errno);
}

void CloseOrThrow(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR) Fail(path, errno);
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

FileIdentity IdentityFrom(const struct stat& info) {
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

FileIdentity IdentityOrThrow(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) CloseAndFail(fd, path, errno);
  return IdentityFrom(info);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Appends in one write; on a failure or a short write the file is cut back to its old
// end, so that no part of `data` stays.
AppendedFile AppendOnce(int fd, const std::string& path, std::string_view data,
                        Durability durability) {
  AppendedFile identities;
  identities.before = IdentityOrThrow(fd, path);
  const off_t oldSize = identities.before.size;
  ssize_t n;
  do {
    n = SystemCalls().write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(data.size())) {
    const int error = n < 0 ? errno : EIO;
    if (n > 0 && ::ftruncate(fd, oldSize) != 0) {
      // The file keeps a partial line: nothing more can be done about it here.
    }
    CloseAndFail(fd, path, error);
  }
  if (durability == Durability::Synced) SyncOrThrow(fd, path);
  identities.after = IdentityOrThrow(fd, path);
  CloseOrThrow(fd, path);
  return identities;
}

// Reads an open file to its end and closes it. The buffer is sized from the file, so that a
// long file takes one read, and one byte larger, so that the end shows with the next.
std::string ReadToEnd(int fd, const std::string& path, off_t size, FileIdentity* identity) {
  std::string data(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) data.resize(2 * data.size());  // grown meanwhile
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseAndFail(fd, path, errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  if (identity) *identity = IdentityOrThrow(fd, path);
  CloseOrThrow(fd, path);
  return data;
}

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

}  // namespace

FileSystemCalls& SystemCalls() {
  static FileSystemCalls calls{::write, ::fsync, ::rename, ::syncfs, OpenFile, ::unlink};
  return calls;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityFrom(info);
}

std::string ReadFile(const std::string& path) {
  off_t size = 0;
  const int fd = OpenRegular(path, O_RDONLY, &size);
  return ReadToEnd(fd, path, size, nullptr);
}

std::string ReadFile(const std::string& path, FileIdentity& identity) {
  off_t size = 0;
  const int fd = OpenRegular(path, O_RDONLY, &size);
  return ReadToEnd(fd, path, size, &identity);
}

void ReplaceFile(const std::string& path, std::string_view data, Durability durability,
                 std::optional<FileIdentity>* replaced) {
  // A link, FIFO or folder in the file's place is refused, not replaced.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) Fail(path, EINVAL);
  std::string scratchDir = ParentOf(path);
  // A file of the scratch folder itself is prepared right there.
  const std::string scratchSuffix = std::string(kScratchFolder) + "/";
  if (!scratchDir.ends_with("/" + scratchSuffix)) scratchDir += kScratchFolder;
  if (::mkdir(scratchDir.c_str(), 0755) != 0 && errno != EEXIST) Fail(path, errno);
  std::string temp = scratchDir + "/w.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) Fail(path, errno);
  try {
    if (::fchmod(fd, 0644) != 0) CloseAndFail(fd, path, errno);
    WriteAll(fd, path, data);
    if (durability == Durability::Synced) SyncOrThrow(fd, path);
    const ino_t inode = replaced ? IdentityOrThrow(fd, path).inode : 0;
    CloseOrThrow(fd, path);
    if (SystemCalls().rename(temp.c_str(), path.c_str()) != 0) Fail(path, errno);
    if (replaced) {
      // Taken after the rename, which changes the file's time of change.
      *replaced = IdentityOf(path);
      if (*replaced && (*replaced)->inode != inode) replaced->reset();
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (durability == Durability::Synced) SyncDirectory(ParentOf(path));
}

AppendedFile AppendFile(const std::string& path, std::string_view data, Durability durability) {
  return AppendOnce(OpenRegular(path, O_WRONLY | O_APPEND), path, data, durability);
}

void SyncDirectory(const std::string& dir) {
  const int fd = OpenOrThrow(dir, O_RDONLY | O_DIRECTORY);
  SyncOrThrow(fd, dir);
  CloseOrThrow(fd, dir);
}

void SyncFileSystem(const std::string& dir) {
  const int fd = OpenOrThrow(dir, O_RDONLY | O_DIRECTORY);
  if (SystemCalls().syncfs(fd) != 0) CloseAndFail(fd, dir, errno);
  CloseOrThrow(fd, dir);
}

AppendHandle::AppendHandle(std::string path, Durability durability)
    : path_(std::move(path)),
      durability_(durability),
      fd_(OpenRegular(path_, O_WRONLY | O_APPEND)) {}

AppendHandle::~AppendHandle() {
  if (fd_ >= 0) ::close(fd_);
}

AppendHandle::AppendHandle(AppendHandle&& other) noexcept
    : path_(std::move(other.path_)),
      durability_(other.durability_),
      fd_(std::exchange(other.fd_, -1)) {}

void AppendHandle::AppendAndClose(std::string_view data) {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) throw StoreError(path_, "already closed");
  AppendOnce(fd, path_, data, durability_);
}

}  // namespace zorim
