// RoomHistory.cpp: the history files and the histories in memory.
//
// One file per room in ".history/", named as the room's dialog file:
//
//   "ZH1 " EPOCH CR LF          EPOCH: 16 lower-case hex digits
//   SEQ "@" TIME " " TEXT CR LF one record per post, SEQ rising, TEXT without CR or byte 26,
//                               TIME when it was written (Unix seconds, UTC)
//   SEQ " " TEXT CR LF          the same from before times were kept (still read)
//
// A post is one append of one record. A file that grows past kHistoryFileRecords records is
// replaced by one with the last kHistoryKept, and so is a file that is missing or damaged.
// Reading keeps the records before the first damage: a last line without its line end (an
// append cut short), a record that does not parse, or one whose SEQ does not rise. A file
// that is missing or without a good header starts a new history under a new EPOCH, drawn at
// random; a file that is there but cannot be read fails the request and is left alone.
//
// What a client is told holds across crashes and failures: a SEQ once told, under its
// EPOCH, keeps its text for as long as that EPOCH lasts. So a post is published (kept in
// memory, where replies come from) only after its record is written; and when it cannot be
// written, the file is removed before the post is published, since a file left behind with
// fewer posts would give their numbers to other posts after a restart. A missing file then
// begins a new EPOCH. A history in memory always holds what its file holds, or has no file.
#include "RoomHistory.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "FileIo.h"
#include "HistoryLines.h"
#include "StoreError.h"

namespace zorim {
namespace {

constexpr std::string_view kFileHeader = "ZH1 ";
// What a kept post costs beside its text, for the byte limit.
constexpr std::size_t kPostOverhead = sizeof(std::uint64_t) + sizeof(std::string);

// The errors of a read that mean there is no file: no history yet, or none any more.
bool Absent(const StoreError& e) { return e.Code() == ENOENT || e.Code() == ENOTDIR; }

}  // namespace

// A record of the file, as written (with its time) and as read (with or without one).
void AppendHistoryRecord(std::uint64_t seq, std::int64_t time, std::string_view text,
                         std::string& out) {
  out.append(std::to_string(seq));
  if (time > 0) out.append("@").append(std::to_string(time));
  out.append(" ").append(text).append("\r\n");
}

std::optional<HistoryEntry> ParseHistoryRecord(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::size_t at = line.substr(0, blank).find('@');
  if (at == std::string_view::npos) return ParseHistoryEntry(line);
  const auto seconds = ParseDecimal(line.substr(at + 1, blank - at - 1));
  if (!seconds || *seconds == 0 || *seconds > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  std::string plain(line.substr(0, at));
  plain.append(line.substr(blank));
  std::optional<HistoryEntry> entry = ParseHistoryEntry(plain);
  if (entry) entry->time = static_cast<std::int64_t>(*seconds);
  return entry;
}

RoomHistory::RoomHistory(std::string chatDir, HistoryLimits limits)
    : dir_(std::move(chatDir)), limits_(limits) {
  if (::sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  ::mkdir((dir_ + std::string(kHistoryFolder)).c_str(), 0755);
}

std::string RoomHistory::FileOf(std::string_view dialogFile) const {
  std::string path = dir_;
  path.append(kHistoryFolder).append("/").append(dialogFile);
  return path;
}

std::uint64_t RoomHistory::NewEpoch(std::string_view dialogFile) const {
  std::lock_guard lock(newMutex_);
  const auto it = newEpochs_.find(dialogFile);
  if (it != newEpochs_.end()) return it->second;
  std::uint64_t epoch = 0;
  ::randombytes_buf(&epoch, sizeof epoch);
  newEpochs_.emplace(std::string(dialogFile), epoch);
  return epoch;
}

RoomHistory::Room RoomHistory::Load(std::string_view dialogFile) const {
  Room room;
  std::string data;
  const std::string path = FileOf(dialogFile);
  try {
    data = ReadFile(path);
  } catch (const StoreError& e) {
    if (!Absent(e)) throw;
    room.epoch = NewEpoch(dialogFile);
    // A first post may have written the file since it was found missing (and let go of the
    // EPOCH drawn for it): then the file tells.
    if (!IdentityOf(path)) return room;
    return Load(dialogFile);
  }
  const std::size_t headerEnd = kFileHeader.size() + 16;
  const auto epoch = data.size() >= headerEnd + 2 && data.starts_with(kFileHeader) &&
                             data.compare(headerEnd, 2, "\r\n") == 0
                         ? ParseEpoch(std::string_view(data).substr(kFileHeader.size(), 16))
                         : std::nullopt;
  if (!epoch) {
    room.epoch = NewEpoch(dialogFile);
    return room;
  }
  room.epoch = *epoch;
  room.fileWhole = true;
  std::size_t pos = headerEnd + 2;
  while (pos < data.size()) {
    const std::size_t lf = data.find('\n', pos);
    if (lf == std::string::npos || lf == pos || data[lf - 1] != '\r') {
      room.fileWhole = false;
      break;
    }
    const std::string_view line = std::string_view(data).substr(pos, lf - 1 - pos);
    auto entry = ParseHistoryRecord(line);
    if (!entry || entry->seq <= room.newest ||
        entry->text.find_first_of("\r\x1A") != std::string::npos) {
      room.fileWhole = false;
      break;
    }
    room.newest = entry->seq;
    room.bytes += entry->text.size() + kPostOverhead;
    room.posts.push_back({entry->seq, entry->time.value_or(0), std::move(entry->text)});
    if (room.posts.size() > kHistoryKept) {
      room.bytes -= room.posts.front().text.size() + kPostOverhead;
      room.posts.pop_front();
    }
    ++room.onDisk;
    pos = lf + 1;
  }
  return room;
}

bool RoomHistory::Fits(const Room& room) const {
  return rooms_.size() < limits_.maxRooms && bytes_ + room.bytes <= limits_.maxBytes;
}

void RoomHistory::Report(const std::string& what) const {
  if (reportWriteFailure_) reportWriteFailure_(what);
}

RoomHistory::Stored RoomHistory::Store(std::string_view dialogFile, Room& room, const Post& post) {
  const std::string path = FileOf(dialogFile);
  if (room.fileWhole && room.onDisk < kHistoryFileRecords) {
    std::string record;
    AppendHistoryRecord(post.seq, post.time, post.text, record);
    try {
      AppendFile(path, record, Durability::Cached);
      ++room.onDisk;
      return Stored::Written;
    } catch (const StoreError&) {
      // Written whole below instead.
    }
  }
  // Rewritten with the kept posts and this one, the last kHistoryKept, numbered as they were.
  std::string data(kFileHeader);
  data.append(FormatEpoch(room.epoch)).append("\r\n");
  const std::size_t skip =
      room.posts.size() >= kHistoryKept ? room.posts.size() - kHistoryKept + 1 : 0;
  for (std::size_t i = skip; i < room.posts.size(); ++i) {
    AppendHistoryRecord(room.posts[i].seq, room.posts[i].time, room.posts[i].text, data);
  }
  AppendHistoryRecord(post.seq, post.time, post.text, data);
  try {
    ::mkdir((dir_ + std::string(kHistoryFolder)).c_str(), 0755);
    ReplaceFile(path, data, Durability::Cached);
    room.onDisk = room.posts.size() - skip + 1;
    room.fileWhole = true;
    return Stored::Written;
  } catch (const StoreError& e) {
    room.fileWhole = false;
    // Removing a file needs no room on the disk.
    if (SystemCalls().unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) {
      Report(std::string("the room history cannot be written: ") + e.what() +
             " (posts go on from memory and the file is written whole again once it can be; "
             "should the server stop before that, the room's history begins anew)");
      return Stored::FileRemoved;
    }
    Report(std::string("the room history can be neither written nor removed: ") + e.what() +
           " (posts are left out of it until it can be written)");
    return Stored::Failed;
  }
}

void RoomHistory::ReportWriteFailures(std::function<void(const std::string& what)> report) {
  reportWriteFailure_ = std::move(report);
}

void RoomHistory::Append(const std::string& dialogFile, std::string_view text) {
  // Only this thread changes a kept room or removes one, so `kept` stays valid, and its
  // content may be read here without the lock; other threads only add rooms.
  Room* kept = nullptr;
  {
    std::shared_lock lock(mutex_);
    const auto it = rooms_.find(dialogFile);
    if (it != rooms_.end()) kept = &it->second;
  }
  Room loaded;
  if (!kept) {
    try {
      loaded = Load(dialogFile);
    } catch (const StoreError& e) {
      Report(std::string("the room history cannot be read: ") + e.what() +
             " (the post is left out of it; the file is left as it is)");
      return;
    }
    std::unique_lock lock(mutex_);
    const auto it = rooms_.find(dialogFile);
    if (it != rooms_.end()) {
      kept = &it->second;  // another thread loaded the same file meanwhile
    } else if (Fits(loaded)) {
      bytes_ += loaded.bytes;
      kept = &rooms_.emplace(dialogFile, std::move(loaded)).first->second;
    }
  }
  Room& room = kept ? *kept : loaded;

  // On disk first: until the record is written no reply names the post's number.
  Post post{room.newest + 1, now_ ? now_() : static_cast<std::int64_t>(std::time(nullptr)),
            std::string(text)};
  const Stored stored = Store(dialogFile, room, post);
  if (stored == Stored::Failed) return;
  {
    // A number is told under this EPOCH from now on: a history begun anew later (its file
    // lost, the room no longer in memory) must draw another.
    std::lock_guard lock(newMutex_);
    newEpochs_.erase(dialogFile);
  }

  std::unique_lock lock(mutex_);
  const std::size_t before = room.bytes;
  room.newest = post.seq;
  room.bytes += post.text.size() + kPostOverhead;
  room.posts.push_back(std::move(post));
  if (room.posts.size() > kHistoryKept) {
    room.bytes -= room.posts.front().text.size() + kPostOverhead;
    room.posts.pop_front();
  }
  ++generation_;
  if (kept) bytes_ = bytes_ - before + room.bytes;
  const auto it = rooms_.find(dialogFile);
  if (it == rooms_.end()) return;
  // A room not kept may have been kept meanwhile by a reader, from a file this post
  // outdates; a kept room over the byte limit is read from its file from now on (or, when
  // its file is gone, begins a new history at its next load, as a restart would).
  if (!kept || bytes_ > limits_.maxBytes) {
    bytes_ -= it->second.bytes;
    rooms_.erase(it);
  }
}

HistoryHeader RoomHistory::AppendReply(const std::string& dialogFile,
                                       std::optional<std::uint64_t> after, std::string& out,
                                       HistoryForm form) const {
  std::uint64_t ticket;
  {
    std::shared_lock lock(mutex_);
    const auto it = rooms_.find(dialogFile);
    if (it != rooms_.end()) return Compose(it->second, after, out, form);
    ticket = generation_;
  }
  Room loaded = Load(dialogFile);
  const HistoryHeader header = Compose(loaded, after, out, form);
  std::unique_lock lock(mutex_);
  // Kept only when no post came meanwhile: the file read may be older than that post.
  if (ticket == generation_ && !rooms_.contains(dialogFile) && Fits(loaded)) {
    bytes_ += loaded.bytes;
    rooms_.emplace(dialogFile, std::move(loaded));
  }
  return header;
}

HistoryHeader RoomHistory::Compose(const Room& room, std::optional<std::uint64_t> after,
                                   std::string& out, HistoryForm form) {
  auto first = room.posts.end();
  if (after) {
    first = std::upper_bound(room.posts.begin(), room.posts.end(), *after,
                             [](std::uint64_t seq, const Post& post) { return seq < post.seq; });
  }
  const std::size_t count = std::min<std::size_t>(std::min(form.most, kMaxHistoryEntries),
                                                  static_cast<std::size_t>(room.posts.end() - first));
  const HistoryHeader header{room.epoch, room.newest, count, std::nullopt};
  out.append(HistoryHeaderLine(header)).append("\r\n");
  for (auto it = first; it != first + static_cast<std::ptrdiff_t>(count); ++it) {
    if (form.times) {
      AppendTimedEntryLine(it->seq, it->time, it->text, out);
    } else {
      AppendHistoryEntryLine(it->seq, it->text, out);
    }
  }
  return header;
}

std::size_t RoomHistory::RoomsKept() const {
  std::shared_lock lock(mutex_);
  return rooms_.size();
}

}  // namespace zorim
