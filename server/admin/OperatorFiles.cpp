// OperatorFiles.cpp: creating and replacing files with their owner set before anyone sees them.
#include "OperatorFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zorim {
namespace {

namespace fs = std::filesystem;

std::runtime_error Failure(const char* what, const fs::path& path) {
  return std::runtime_error(std::string("cannot ") + what + " " + path.string() + ": " +
                            std::strerror(errno));
}

// Owns a descriptor, which may be -1 after a failed open; callers test get() before using it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The member is cleared before closing, so a second call or the destructor does nothing. The
  // result matters after writing, since close can report a write error that the destructor would
  // drop.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Repeats until all bytes are written, as write may take only some. Empty input succeeds without a
// write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FileOwner FileOwner::For(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw fs::filesystem_error("cannot examine", folder,
                               std::error_code(errno, std::generic_category()));
  }
  // Only root can give files away, and in root's own folder there is nobody else to give them to.
  // In both cases the owner stays empty, and Take and Differs then do nothing.
  if (::geteuid() != 0 || info.st_uid == 0) return FileOwner();
  return FileOwner(info.st_uid, info.st_gid);
}

// Works on the open descriptor, not a path, so the file changed is the one that was opened.
bool FileOwner::Take(int fd) const { return !uid_ || ::fchown(fd, *uid_, gid_) == 0; }

bool FileOwner::Differs(int fd) const {
  struct stat info {};
  return uid_ && ::fstat(fd, &info) == 0 && (info.st_uid != *uid_ || info.st_gid != gid_);
}

namespace {

// An existing file or folder of the kind wanted, handed to the owner when it is not its.
// Never follows a symbolic link, and never waits on a FIFO.
Made Keep(const fs::path& path, const FileOwner& owner, mode_t kind) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // Anything that cannot be opened or examined, or is of another kind, is reported as kept and not
  // as a failure. The owner is compared last, once the kind is known.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || (info.st_mode & S_IFMT) != kind ||
      !owner.Differs(fd.get())) {
    return Made::Kept;
  }
  if (!owner.Take(fd.get())) throw Failure("set the owner of", path);
  return Made::Handed;
}

}  // namespace

Made MakeFolder(const fs::path& path, const FileOwner& owner) {
  // Creating first and then looking at the error leaves no gap between a check and the creation.
  if (::mkdir(path.c_str(), 0755) != 0) {
    // is_directory follows a symbolic link but Keep does not, so a link to a folder is accepted
    // and its target's owner stays as it is.
    if (errno == EEXIST && fs::is_directory(path)) return Keep(path, owner, S_IFDIR);
    throw Failure("create", path);
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 || !owner.Take(fd.get())) throw Failure("set the owner of", path);
  return Made::Created;
}

Made MakeFileIfMissing(const fs::path& path, std::string_view bytes, const FileOwner& owner) {
  // O_EXCL makes creation fail when the name exists, so existing bytes are never truncated.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    if (errno == EEXIST) return Keep(path, owner, S_IFREG);
    throw Failure("create", path);
  }
  if (!owner.Take(fd.get())) throw Failure("set the owner of", path);
  // Closing is part of the test because a late write error may show only there.
  if (!WriteAll(fd.get(), bytes) || !fd.Close()) throw Failure("write", path);
  return Made::Created;
}

void ReplaceFile(const fs::path& path, std::string_view bytes, mode_t mode,
                 const FileOwner& owner) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The temporary file sits in the same folder because rename cannot cross file systems. For "a/b"
  // the pattern is "a/.b.XXXXXX", and mkostemp fills in the X's in place.
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw Failure("create a temporary file beside", path);
  const auto fail = [&](const char* what) {
    // unlink can change errno, which Failure still needs for its message.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return Failure(what, path);
  };
  // Mode and owner are set while the file is still empty and under its temporary name. fchmod sets
  // the exact bits, whatever the umask.
  if (::fchmod(fd.get(), mode) != 0 || !owner.Take(fd.get())) throw fail("set the owner of");
  // The bytes are flushed before the rename; otherwise a crash could leave the final name on a
  // file whose content never reached the disk.
  if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.Close()) throw fail("write");
  if (::rename(temp.c_str(), path.c_str()) != 0) throw fail("replace");
  // The rename itself reaches the disk only with the folder.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) throw Failure("flush the folder of", path);
}

}  // namespace zorim
