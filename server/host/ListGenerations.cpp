// ListGenerations.cpp: a stat per question, a new number per change.
#include "ListGenerations.h"

#include <sodium.h>
#include <sys/stat.h>

#include <stdexcept>

#include "HistoryLines.h"

namespace zorim {

ListGenerations::ListGenerations() {
  if (::sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  ::randombytes_buf(&last_, sizeof last_);
}

std::uint64_t ListGenerations::Next() {
  if (++last_ == kUnknownGeneration) ++last_;  // never the one clients name before they know
  return last_;
}

std::optional<ListGenerations::Identity> ListGenerations::IdentityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  constexpr std::int64_t kNs = 1000000000;
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size),
                  st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
}

std::optional<std::uint64_t> ListGenerations::Of(const std::string& path) {
  const std::optional<Identity> now = IdentityOf(path);
  if (!now) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto& [identity, generation] = known_[path];
  // A list not seen before, or changed since: a number no one has been given yet. (An
  // identity taken before a change of the server's may come after it: that costs one more
  // number, never a number that stays.)
  if (generation == kUnknownGeneration || identity != *now) {
    identity = *now;
    generation = Next();
  }
  return generation;
}

void ListGenerations::Changed(const std::string& path) {
  const std::optional<Identity> now = IdentityOf(path);
  std::lock_guard lock(mutex_);
  if (!now) {
    known_.erase(path);
    return;
  }
  known_[path] = {*now, Next()};
}

}  // namespace zorim
