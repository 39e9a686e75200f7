// PollCache.h: each room's last message kept in memory, so that a poll reads no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "FileCopies.h"

namespace zorim {

// Safe for any number of threads. What it keeps is bounded: at most `maxRooms` rooms, and
// no line longer than `maxLine` (those are read from disk on every poll). Nothing is kept
// for a dialog file that could not be read.
class PollCache : public FileCopies {
 public:
  explicit PollCache(std::size_t maxRooms = 4096, std::size_t maxLine = 65536);

  // Appends the room's last message to `out` when it is kept and gives true. Otherwise
  // gives false and a ticket for Keep.
  bool AppendTo(std::string_view dialogFile, std::string& out, std::uint64_t& ticket) const;
  // Keeps what a read from disk gave, unless anything changed since AppendTo gave `ticket`
  // (the read may then be older than the change).
  void Keep(std::string_view dialogFile, std::string_view line, std::uint64_t ticket);

  // The dialog file was just replaced with `line` as its first line.
  void Set(std::string_view dialogFile, std::string_view line);
  // The dialog file may have changed on disk: read it afresh next time.
  void Forget(std::string_view dialogFile) override;
  void ForgetAll() override;

  std::size_t Size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
  void Put(std::string_view dialogFile, std::string_view line);  // with the lock held

  const std::size_t maxRooms_;
  const std::size_t maxLine_;
  mutable std::shared_mutex mutex_;
  Map lines_;
  std::uint64_t generation_ = 0;  // raised by every change, under the lock
};

}  // namespace zorim
