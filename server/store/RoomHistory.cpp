// RoomHistory.cpp: the history files and the histories in memory.
//
// One file per room in ".history/", named as the room's dialog file:
//
//   "ZH1 " EPOCH CR LF          EPOCH: 16 lower-case hex digits
//   SEQ " " TEXT CR LF          one record per post, SEQ rising, TEXT without CR or byte 26
//
// A post is one append of one record. A file that grows past kHistoryFileRecords records is
// replaced by one with the last kHistoryKept, and so is a file that is missing or damaged.
// Reading keeps the records before the first damage: a last line without its line end (an
// append cut short), a record that does not parse, or one whose SEQ does not rise. A file
// without a good header starts a new history under a new EPOCH.
#include "RoomHistory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>

#include "FileIo.h"
#include "HistoryLines.h"
#include "StoreError.h"

namespace zorim {
namespace {

constexpr std::string_view kFileHeader = "ZH1 ";
// What a kept post costs beside its text, for the byte limit.
constexpr std::size_t kPostOverhead = sizeof(std::uint64_t) + sizeof(std::string);

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t RandomSalt() {
  std::random_device device;
  return static_cast<std::uint64_t>(device()) << 32 | device();
}

}  // namespace

RoomHistory::RoomHistory(std::string chatDir, HistoryLimits limits)
    : dir_(std::move(chatDir)), limits_(limits), salt_(RandomSalt()) {
  ::mkdir((dir_ + std::string(kHistoryFolder)).c_str(), 0755);
}

std::string RoomHistory::FileOf(std::string_view dialogFile) const {
  std::string path = dir_;
  path.append(kHistoryFolder).append("/").append(dialogFile);
  return path;
}

std::uint64_t RoomHistory::NewEpoch(std::string_view dialogFile) const {
  // The same for every load of the same lost history during this run, so that loads that
  // race (or a room read from its file at every use) agree on it until a post writes it;
  // a new run gives a new one.
  return Mix(salt_ ^ Mix(std::hash<std::string_view>{}(dialogFile)));
}

RoomHistory::Room RoomHistory::Load(std::string_view dialogFile) const {
  Room room;
  room.epoch = NewEpoch(dialogFile);
  std::string data;
  try {
    data = ReadFile(FileOf(dialogFile));
  } catch (const StoreError&) {
    return room;  // missing or unreadable: started anew
  }
  const std::size_t headerEnd = kFileHeader.size() + 16;
  if (data.size() < headerEnd + 2 || !data.starts_with(kFileHeader) ||
      data.compare(headerEnd, 2, "\r\n") != 0) {
    return room;
  }
  const auto epoch = ParseEpoch(std::string_view(data).substr(kFileHeader.size(), 16));
  if (!epoch) return room;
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
    auto entry = ParseHistoryEntry(line);
    if (!entry || entry->seq <= room.newest ||
        entry->text.find_first_of("\r\x1A") != std::string::npos) {
      room.fileWhole = false;
      break;
    }
    room.newest = entry->seq;
    room.bytes += entry->text.size() + kPostOverhead;
    room.posts.push_back({entry->seq, std::move(entry->text)});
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

void RoomHistory::Store(std::string_view dialogFile, Room& room, const Post& post) const {
  const std::string path = FileOf(dialogFile);
  if (room.fileWhole && room.onDisk < kHistoryFileRecords) {
    std::string record;
    AppendHistoryEntryLine(post.seq, post.text, record);
    try {
      AppendFile(path, record, Durability::Cached);
      ++room.onDisk;
      return;
    } catch (const StoreError&) {
      // Written whole below instead.
    }
  }
  // Rewritten with what memory holds (the post included), sequence numbers as they were.
  std::string data(kFileHeader);
  data.append(FormatEpoch(room.epoch)).append("\r\n");
  for (const Post& kept : room.posts) AppendHistoryEntryLine(kept.seq, kept.text, data);
  try {
    ::mkdir((dir_ + std::string(kHistoryFolder)).c_str(), 0755);
    ReplaceFile(path, data, Durability::Cached);
    room.onDisk = room.posts.size();
    room.fileWhole = true;
  } catch (const StoreError& e) {
    room.fileWhole = false;
    if (reportWriteFailure_) {
      reportWriteFailure_(std::string("the room history cannot be written: ") + e.what() +
                          " (posts go on; the file is written whole again once it can be)");
    }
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
    loaded = Load(dialogFile);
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

  Post post{room.newest + 1, std::string(text)};
  {
    std::unique_lock lock(mutex_);
    const std::size_t before = room.bytes;
    room.newest = post.seq;
    room.bytes += post.text.size() + kPostOverhead;
    room.posts.push_back(post);
    if (room.posts.size() > kHistoryKept) {
      room.bytes -= room.posts.front().text.size() + kPostOverhead;
      room.posts.pop_front();
    }
    if (kept) {
      ++generation_;
      bytes_ = bytes_ - before + room.bytes;
    }
  }
  // Memory first: a reader that sees the post before it is on disk sees it no sooner than
  // a plain poll, as the dialog file is already replaced.
  Store(dialogFile, room, post);
  std::unique_lock lock(mutex_);
  ++generation_;
  const auto it = rooms_.find(dialogFile);
  if (it == rooms_.end()) return;
  // A room not kept may have been kept meanwhile by a reader, from a file this post
  // outdates; a kept room over the byte limit is read from its file from now on.
  if (!kept || bytes_ > limits_.maxBytes) {
    bytes_ -= it->second.bytes;
    rooms_.erase(it);
  }
}

HistoryHeader RoomHistory::AppendReply(const std::string& dialogFile,
                                       std::optional<std::uint64_t> after, std::string& out) const {
  std::uint64_t ticket;
  {
    std::shared_lock lock(mutex_);
    const auto it = rooms_.find(dialogFile);
    if (it != rooms_.end()) return Compose(it->second, after, out);
    ticket = generation_;
  }
  Room loaded = Load(dialogFile);
  const HistoryHeader header = Compose(loaded, after, out);
  std::unique_lock lock(mutex_);
  // Kept only when no post came meanwhile: the file read may be older than that post.
  if (ticket == generation_ && !rooms_.contains(dialogFile) && Fits(loaded)) {
    bytes_ += loaded.bytes;
    rooms_.emplace(dialogFile, std::move(loaded));
  }
  return header;
}

HistoryHeader RoomHistory::Compose(const Room& room, std::optional<std::uint64_t> after,
                                   std::string& out) {
  auto first = room.posts.end();
  if (after) {
    first = std::upper_bound(room.posts.begin(), room.posts.end(), *after,
                             [](std::uint64_t seq, const Post& post) { return seq < post.seq; });
  }
  const std::size_t count =
      std::min<std::size_t>(kMaxHistoryEntries, static_cast<std::size_t>(room.posts.end() - first));
  const HistoryHeader header{room.epoch, room.newest, count};
  out.append(HistoryHeaderLine(header)).append("\r\n");
  for (auto it = first; it != first + static_cast<std::ptrdiff_t>(count); ++it) {
    AppendHistoryEntryLine(it->seq, it->text, out);
  }
  return header;
}

std::size_t RoomHistory::RoomsKept() const {
  std::shared_lock lock(mutex_);
  return rooms_.size();
}

}  // namespace zorim
