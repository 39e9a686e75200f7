// FileIo.h: whole-file reads, replacements and appends that leave every file whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// Whether a change must be on stable storage before the call returns.
enum class Durability { Cached, Synced };

// The system calls that change files, replaceable so that tests can make them fail.
struct FileSystemCalls {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*syncfs)(int fd);
  int (*open)(const char* path, int flags, mode_t mode);  // every open of a file by path
  int (*unlink)(const char* path);
};
FileSystemCalls& SystemCalls();

// The folder beside the files of a directory where replacements are prepared: a request's
// file name holds no "/", so it can never name a file in there.
inline constexpr std::string_view kScratchFolder = ".tmp";

// Which file a path names, and which version of it: another inode, size or time of change
// means other bytes may be there. Timestamps are as fine as the file system keeps them.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& other) const;
};

// The identity of the regular file at `path`; nothing when it is missing, cannot be
// looked at, or is a link or anything else.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// All of a regular file's bytes, read to its end. A symbolic link, a FIFO or anything else
// that is not a regular file is refused without blocking. Throws StoreError when it is
// missing, unreadable or not a regular file.
std::string ReadFile(const std::string& path);
// The same, and the identity of the file read, taken once it was read to its end.
std::string ReadFile(const std::string& path, FileIdentity& identity);

// Replaces the file's content with `data`, creating it when missing: the bytes go to a new
// file in the scratch folder beside it, which is then renamed over it. After a crash at
// any instant the file holds its old content or the new, never a part. Throws StoreError
// (leaving the file as it was) when the directory is missing, a step fails, or something
// other than a regular file stands in the file's place.
// With `replaced`, the identity of the new file is given there, or nothing when another
// file took its place at once.
void ReplaceFile(const std::string& path, std::string_view data, Durability durability,
                 std::optional<FileIdentity>* replaced = nullptr);

// Appends `data` to an existing regular file in one write; a write that fails part-way is
// cut off again. Throws StoreError when the file is missing or not a regular file (a link
// is not followed), or when the write fails. Gives the file's identity just before the write
// and just after it.
struct AppendedFile {
  FileIdentity before;
  FileIdentity after;
};
AppendedFile AppendFile(const std::string& path, std::string_view data, Durability durability);

// Flushes a directory's entries (names made, renamed or removed) to stable storage.
void SyncDirectory(const std::string& dir);

// Flushes everything written to the file system that holds `dir`, in one call: cheaper than
// one flush per file when a change touched several. Throws StoreError.
void SyncFileSystem(const std::string& dir);

// A file opened for appending and held open until its one append, or until destroyed.
class AppendHandle {
 public:
  // Throws StoreError when the file is missing.
  AppendHandle(std::string path, Durability durability);
  ~AppendHandle();
  AppendHandle(AppendHandle&& other) noexcept;
  AppendHandle(const AppendHandle&) = delete;
  AppendHandle& operator=(const AppendHandle&) = delete;
  AppendHandle& operator=(AppendHandle&&) = delete;

  // Appends `data` in one write and closes the file. Throws StoreError on failure.
  void AppendAndClose(std::string_view data);

 private:
  std::string path_;
  Durability durability_;
  int fd_ = -1;
};

}  // namespace zorim
