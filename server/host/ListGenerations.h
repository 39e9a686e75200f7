// ListGenerations.h: the GEN of each room's member list, kept while the list file stays
// the same file, unchanged. A held poll that names a GEN costs a stat of the list, not a
// read of all its names; the server's own changes replace the file (a new inode), and a
// hand edit changes its times.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zorim {

class ListGenerations {
 public:
  // The list's names, each with its line end, or nothing when it cannot be read.
  using Read = std::function<std::optional<std::string>()>;

  // The GEN of the list at `path`: the one kept when the file is as it was then, else
  // `read` and hash it (and keep it, when the file stayed the same while it was read).
  std::optional<std::uint64_t> Of(const std::string& path, const Read& read);

 private:
  struct Identity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const Identity&) const = default;
  };
  static std::optional<Identity> IdentityOf(const std::string& path);

  std::mutex mutex_;  // the I/O loops share it
  std::unordered_map<std::string, std::pair<Identity, std::uint64_t>> known_;
};

}  // namespace zorim
