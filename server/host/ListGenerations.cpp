// ListGenerations.cpp: a stat per question, a new number per change.
#include "ListGenerations.h"

#include <sodium.h>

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

std::optional<std::uint64_t> ListGenerations::Of(const std::string& path) {
  const std::optional<FileIdentity> now = IdentityOf(path);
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
  const std::optional<FileIdentity> now = IdentityOf(path);
  std::lock_guard lock(mutex_);
  if (!now) {
    known_.erase(path);
    return;
  }
  known_[path] = {*now, Next()};
}

}  // namespace zorim
