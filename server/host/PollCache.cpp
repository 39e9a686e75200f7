// PollCache.cpp: the last messages in memory.
#include "PollCache.h"

namespace zorim {

// Lookups share the lock, changes take it alone. One generation counter serves all rooms, so a
// change to any room voids the tickets given before it, and a late Keep then stores nothing.
PollCache::PollCache(std::size_t maxRooms, std::size_t maxLine)
    : maxRooms_(maxRooms), maxLine_(maxLine) {}

bool PollCache::AppendTo(std::string_view dialogFile, std::string& out,
                         std::uint64_t& ticket) const {
  std::shared_lock lock(mutex_);
  const auto it = lines_.find(dialogFile);
  if (it == lines_.end()) {
    // With ticket 5, a Set during the caller's disk read makes the generation 6, and Keep drops
    // the line.
    ticket = generation_;
    return false;
  }
  out.append(it->second);
  return true;
}

void PollCache::Put(std::string_view dialogFile, std::string_view line) {
  const auto it = lines_.find(dialogFile);
  if (line.size() > maxLine_) {
    // The shorter line kept before would otherwise still be served.
    if (it != lines_.end()) lines_.erase(it);
  } else if (it != lines_.end()) {
    it->second.assign(line);
  } else if (lines_.size() < maxRooms_) {
    // A full cache turns new rooms away and evicts none.
    lines_.emplace(std::string(dialogFile), std::string(line));
  }
}

void PollCache::Keep(std::string_view dialogFile, std::string_view line, std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  if (ticket == generation_) Put(dialogFile, line);
}

void PollCache::Set(std::string_view dialogFile, std::string_view line) {
  std::unique_lock lock(mutex_);
  ++generation_;
  Put(dialogFile, line);
}

void PollCache::Forget(std::string_view dialogFile) {
  std::unique_lock lock(mutex_);
  // Raised even when the room is not kept, as a disk read of it may be under way.
  ++generation_;
  const auto it = lines_.find(dialogFile);
  if (it != lines_.end()) lines_.erase(it);
}

void PollCache::ForgetAll() {
  std::unique_lock lock(mutex_);
  ++generation_;
  lines_.clear();
}

std::size_t PollCache::Size() const {
  std::shared_lock lock(mutex_);
  return lines_.size();
}

}  // namespace zorim
