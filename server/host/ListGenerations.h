// ListGenerations.h: the GEN of each room's member list, a counter that every change of the
// list moves on. The server's own joins, leaves and kicks move it on as they happen
// (Changed); any other change (a hand edit) shows in the file's identity (inode, size and
// times), which each question looks at with a stat, never a read of the names. The counter
// starts at a random value with each server, so that no GEN of an earlier run comes back,
// and a list that leaves and regains the same names still gets a new GEN.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "FileIo.h"

namespace zorim {

class ListGenerations {
 public:
  ListGenerations();

  // The GEN of the list at `path` now, or nothing when it is not a regular file (missing,
  // a link, anything else).
  std::optional<std::uint64_t> Of(const std::string& path);
  // The server has just changed the list at `path` (or may have).
  void Changed(const std::string& path);

 private:
  std::uint64_t Next();  // a number not given before; with mutex_

  std::mutex mutex_;  // the I/O loops and the writer share it
  std::uint64_t last_;
  std::unordered_map<std::string, std::pair<FileIdentity, std::uint64_t>> known_;
};

}  // namespace zorim
