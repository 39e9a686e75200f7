// OperatorFiles.h: the files zorimadm makes, owned by whoever owns the server's folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorim {

// Who gets the files zorimadm makes in a folder. Run by root in a folder owned by another
// user (the service's state directory, owned by its user), zorimadm gives every file it
// makes to the folder's owner and group, so that the server running as that user can
// read and change them. Otherwise files belong to whoever runs zorimadm.
class FileOwner {
 public:
  // The owner for files made in `folder`; throws std::filesystem::filesystem_error when
  // the folder cannot be examined.
  static FileOwner For(const std::filesystem::path& folder);
  static FileOwner Caller() { return FileOwner(); }
  FileOwner(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}

  // Hands the open file or folder `fd` to the owner; false (errno set) on failure.
  bool Take(int fd) const;
  // Whether the open file or folder `fd` belongs to someone else than the owner.
  bool Differs(int fd) const;
  // The owner's user id when files are handed over.
  std::optional<uid_t> Uid() const { return uid_; }

 private:
  FileOwner() = default;
  std::optional<uid_t> uid_;
  gid_t gid_ = 0;
};

// Outcome of creating a file or folder that may already exist. An existing one that
// belonged to someone else than the owner (made by root before zorimadm handed files on)
// is given to the owner, so that the server can use it: Handed.
enum class Made { Created, Kept, Handed };

// Creates the folder `path` unless it exists. Throws std::runtime_error naming it.
Made MakeFolder(const std::filesystem::path& path, const FileOwner& owner);

// Creates `path` holding `bytes` unless it exists; an existing file keeps its bytes. A
// symbolic link or anything but a regular file is left alone.
// Throws std::runtime_error naming the file.
Made MakeFileIfMissing(const std::filesystem::path& path, std::string_view bytes,
                       const FileOwner& owner);

// Replaces `path` with a file holding `bytes` and the permission bits `mode`, so that a
// reader sees the old file or the new one, never a part: writes a temporary file beside
// it, flushes it to disk, renames it into place and flushes the folder. Throws
// std::runtime_error naming the file; on failure the old file stays.
void ReplaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                 const FileOwner& owner);

}  // namespace zorim
