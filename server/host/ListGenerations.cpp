// ListGenerations.cpp: a stat, and a read only when the list is new or changed.
#include "ListGenerations.h"

#include <sys/stat.h>

#include "HistoryLines.h"

namespace zorim {

std::optional<ListGenerations::Identity> ListGenerations::IdentityOf(const std::string& path) {
  struct stat st {};
  // A link or anything else but a plain file is never kept: its read decides each time.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  constexpr std::int64_t kNs = 1000000000;
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size),
                  st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
}

std::optional<std::uint64_t> ListGenerations::Of(const std::string& path, const Read& read) {
  const std::optional<Identity> before = IdentityOf(path);
  if (before) {
    std::lock_guard lock(mutex_);
    const auto known = known_.find(path);
    if (known != known_.end() && known->second.first == *before) return known->second.second;
  }
  const std::optional<std::string> list = read();
  if (!list) return std::nullopt;
  const std::uint64_t generation = MembersGeneration(*list);
  if (before && IdentityOf(path) == before) {
    std::lock_guard lock(mutex_);
    known_[path] = {*before, generation};
  }
  return generation;
}

}  // namespace zorim
