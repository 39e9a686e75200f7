// RoomHistory.h: every room's posts with their sequence numbers, kept beside the room files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "HistoryLines.h"

namespace zorim {

// The folder of the chat directory that holds the histories. A request's file name holds no
// "/", so no request can name a file in there, and a request naming the folder itself fails
// as any request naming a folder does.
inline constexpr std::string_view kHistoryFolder = ".history";
// Posts a room's history keeps.
inline constexpr std::size_t kHistoryKept = 1000;
// Records a history file may hold; one more and it is rewritten with the last kHistoryKept.
inline constexpr std::size_t kHistoryFileRecords = 2000;

// A room is named by its dialog file. Its history is loaded at its first use and then kept
// in memory, up to the limits' rooms and bytes; a room beyond that is
// read from its file at every use. Append is for one thread (the writer); AppendReply is
// safe from any number of threads at the same time, and never waits for a file operation
// of Append.
// A record of a history file, as written (with the post's time when known, 0: not) and as
// read (with or without one).
void AppendHistoryRecord(std::uint64_t seq, std::int64_t time, std::string_view text,
                         std::string& out);
std::optional<HistoryEntry> ParseHistoryRecord(std::string_view line);

struct HistoryLimits {
  std::size_t maxRooms = 1024;
  std::size_t maxBytes = std::size_t{256} << 20;  // of posts' text kept in memory
};

class RoomHistory {
 public:
  // `chatDir` ends with "/". Makes the history folder when the chat directory exists.
  explicit RoomHistory(std::string chatDir, HistoryLimits limits = HistoryLimits());

  // A post has just replaced `dialogFile`, and `text` is what a poll now reads from it. The
  // post gets the room's next sequence number, and no reply names that number before the
  // post's record is in the file. Never throws. What a client was told stays true: when
  // the record cannot be written, the file is removed (a restart then begins the room's
  // history anew, under a new EPOCH) and the post is kept in memory; when the file can be
  // neither written nor removed, or cannot be read, the post is left out of the history.
  void Append(const std::string& dialogFile, std::string_view text);

  // Appends the reply to an extended poll of the room: the header line and the posts after
  // `after` (at most kMaxHistoryEntries, oldest first; none when `after` is nothing), each
  // line with CR LF. Gives the header it wrote. Throws StoreError, appending nothing, when
  // the room's history file is there but cannot be read (too many open files, say): only a
  // missing file, or one without a good header, begins a history anew.
  HistoryHeader AppendReply(const std::string& dialogFile, std::optional<std::uint64_t> after,
                            std::string& out, HistoryForm form = {}) const;
  // Where the time of each post comes from (by default the system's clock, Unix seconds);
  // for tests, before the first Append.
  void SetClock(std::function<std::int64_t()> now) { now_ = std::move(now); }

  // Called on the writer's thread, with a line naming the file and the error, each time a
  // post could not be written to its history file. Set before the first Append.
  void ReportWriteFailures(std::function<void(const std::string& what)> report);

  // The room's history file.
  std::string FileOf(std::string_view dialogFile) const;
  std::size_t RoomsKept() const;

 private:
  struct Post {
    std::uint64_t seq;
    std::int64_t time;  // when it was written, Unix seconds; 0: not known (an older record)
    std::string text;
  };
  struct Room {
    std::uint64_t epoch = 0;
    std::uint64_t newest = 0;
    std::deque<Post> posts;  // the last kHistoryKept, oldest first
    std::size_t onDisk = 0;  // records in the file
    bool fileWhole = false;  // the file holds this epoch and `onDisk` records, nothing more
    std::size_t bytes = 0;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Room, Hash, std::equal_to<>>;
  // What became of a post's record.
  enum class Stored {
    Written,      // it is in the file
    FileRemoved,  // it could not be written, and no file of the room's history is left
    Failed,       // neither: the file is as it was before the post
  };

  Room Load(std::string_view dialogFile) const;
  // The EPOCH of a history that begins now in `dialogFile`: drawn at random, and the same
  // for every load until a file holds it, so that loads that race agree on it.
  std::uint64_t NewEpoch(std::string_view dialogFile) const;
  Stored Store(std::string_view dialogFile, Room& room, const Post& post);
  void Report(const std::string& what) const;
  bool Fits(const Room& room) const;  // with mutex_ held
  static HistoryHeader Compose(const Room& room, std::optional<std::uint64_t> after,
                               std::string& out, HistoryForm form);

  const std::string dir_;
  const HistoryLimits limits_;
  mutable std::shared_mutex mutex_;  // held for memory only, never across a file operation
  mutable Map rooms_;
  mutable std::size_t bytes_ = 0;
  std::uint64_t generation_ = 0;  // raised by every post published, under the lock
  mutable std::mutex newMutex_;
  mutable std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> newEpochs_;
  std::function<void(const std::string&)> reportWriteFailure_;
  std::function<std::int64_t()> now_;
};

}  // namespace zorim
