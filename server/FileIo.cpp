// FileIo.cpp: POSIX file access for the room store.
#include "FileIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "StoreError.h"

namespace zorim {
namespace {

// Wraps POSIX calls so that a failure becomes a StoreError naming the path. ReadFile and WriteFile
// open, transfer and close in one call, while AppendHandle opens early and writes later;
// AppendFile is a handle used at once. WriteAll closes the descriptor itself before it throws, so
// its callers must not close it again.
[[noreturn]] void Fail(const std::string& path, int error) {
  throw StoreError(path, std::strerror(error));
}

// The mode 0644 matters only when `flags` hold O_CREAT, as in WriteFile.
int OpenOrThrow(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(path, errno);
  return fd;
}

void CloseOrThrow(const std::string& path, int fd) {
  // After EINTR the descriptor must not be closed again: on Linux it is already released, and its
  // number may belong to another thread's file.
  if (::close(fd) != 0 && errno != EINTR) Fail(path, errno);
}

void WriteAll(const std::string& path, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      Fail(path, error);
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round offers the last 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string ReadFile(const std::string& path) {
  const int fd = OpenOrThrow(path, O_RDONLY);
  std::string data;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      Fail(path, error);
    }
    // A file of 20000 bytes comes as 16384 and 3616. One of exactly 16384 needs a second read,
    // which gives 0 and ends the loop.
    data.append(chunk, static_cast<std::size_t>(n));
    // A regular file gives a short read only at its end: that saves the read that would
    // give 0, and most room files fit in one chunk.
    if (static_cast<std::size_t>(n) < sizeof chunk) break;
  }
  CloseOrThrow(path, fd);
  return data;
}

void WriteFile(const std::string& path, std::string_view data) {
  const int fd = OpenOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC);
  WriteAll(path, fd, data);
  CloseOrThrow(path, fd);
}

void AppendFile(const std::string& path, std::string_view data) {
  AppendHandle(path).AppendAndClose(data);
}

// `path_` is declared before `fd_`, so it is already filled when the open uses it. Without O_CREAT
// a missing file throws.
AppendHandle::AppendHandle(std::string path)
    : path_(std::move(path)), fd_(OpenOrThrow(path_, O_WRONLY | O_APPEND)) {}

AppendHandle::~AppendHandle() {
  if (fd_ >= 0) ::close(fd_);
}

AppendHandle::AppendHandle(AppendHandle&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

void AppendHandle::AppendAndClose(std::string_view data) {
  // Ownership is given up before writing: if WriteAll closes and throws, the destructor finds -1
  // and does not close a second time.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) throw StoreError(path_, "already closed");
  WriteAll(path_, fd, data);
  CloseOrThrow(path_, fd);
}

}  // namespace zorim
