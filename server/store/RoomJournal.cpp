// RoomJournal.cpp: writing, emptying and replaying the member-change record.
//
// The record file ".tmp/journal" stays in place and is empty while no change is in
// progress; it is written over in place, so that beginning a change costs one flush and no
// directory entry. A record is a header "ZJ2 <body length> <FNV-1a 64 of the body, hex>\n"
// and a binary-safe body: per file a header line and its bytes,
//   "F <name length> <content length>\n" name content   (restore; length -1: file missing)
//   "T <name length> <size>\n" name                      (cut back to size)
//   "K <name length> <kept name length>\n" name kept      (the old file, kept by a hard link
//                                                         in the scratch folder: renamed back)
// and "E\n" at the end. A record that does not match its header was cut short while it was
// written, before any file was changed, and means nothing.
#include "RoomJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "FileIo.h"
#include "StoreError.h"

namespace zorim {
namespace {

constexpr std::string_view kMagic = "ZJ2 ";

struct Entry {
  char kind;
  std::string name;
  long long size;       // content length (-1: missing) for F, the size to keep for T
  std::string content;  // F only
};

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Header(std::string_view body) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(body)));
  return std::string(kMagic) + std::to_string(body.size()) + " " + hex + "\n";
}

// The body of a whole record, or nothing for a record cut short.
std::optional<std::string> BodyOf(const std::string& record) {
  const std::size_t eol = record.find('\n');
  if (eol == std::string::npos || record.compare(0, kMagic.size(), kMagic) != 0) return {};
  std::istringstream header(record.substr(kMagic.size(), eol - kMagic.size()));
  std::size_t length = 0;
  header >> length;
  if (!header || record.size() - eol - 1 < length) return {};
  std::string body = record.substr(eol + 1, length);
  if (Header(body) != record.substr(0, eol + 1)) return {};
  return body;
}

std::vector<Entry> Parse(const std::string& record, const std::string& path) {
  std::vector<Entry> entries;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t eol = record.find('\n', pos);
    if (eol == std::string::npos) throw StoreError(path, "journal cut short");
    std::istringstream header(record.substr(pos, eol - pos));
    pos = eol + 1;
    Entry entry{};
    header >> entry.kind;
    if (entry.kind == 'E') return entries;
    std::size_t nameLength = 0;
    header >> nameLength >> entry.size;
    if (!header || (entry.kind != 'F' && entry.kind != 'T' && entry.kind != 'K')) {
      throw StoreError(path, "bad entry");
    }
    const std::size_t contentLength =
        entry.kind != 'T' && entry.size > 0 ? static_cast<std::size_t>(entry.size) : 0;
    if (record.size() - pos < nameLength + contentLength) throw StoreError(path, "cut short");
    entry.name = record.substr(pos, nameLength);
    entry.content = record.substr(pos + nameLength, contentLength);
    pos += nameLength + contentLength;
    entries.push_back(std::move(entry));
  }
}

}  // namespace

RoomJournal::RoomJournal(std::string chatDir)
    : dir_(std::move(chatDir)),
      scratch_(dir_ + std::string(kScratchFolder)),
      path_(scratch_ + "/journal") {}

RoomJournal::~RoomJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void RoomJournal::Open() {
  if (fd_ >= 0) return;
  if (::mkdir(scratch_.c_str(), 0755) != 0 && errno != EEXIST) {
    throw StoreError(scratch_, std::strerror(errno));
  }
  const bool existed = ::access(path_.c_str(), F_OK) == 0;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw StoreError(path_, std::strerror(errno));
  if (!existed) {
    // Made once: its name must survive a power cut before any change relies on it.
    if (SystemCalls().fsync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      throw StoreError(path_, std::strerror(error));
    }
    SyncDirectory(scratch_);
    SyncDirectory(dir_);
  }
  fd_ = fd;
}

void RoomJournal::Begin(const std::vector<std::string>& restore,
                        const std::vector<std::string>& truncate,
                        const std::vector<std::string>& keep) {
  Open();
  DropKept();
  std::string body;
  kept_.clear();
  for (const std::string& name : keep) {
    // The file is about to be replaced by a rename: its old content stays whole under a
    // second name, whatever its length, at the cost of one directory entry.
    const std::string keptName = "k." + std::to_string(kept_.size());
    const std::string keptPath = scratch_ + "/" + keptName;
    if (::link((dir_ + name).c_str(), keptPath.c_str()) != 0) {
      if (errno != ENOENT) throw StoreError(dir_ + name, std::strerror(errno));
      body += "F " + std::to_string(name.size()) + " -1\n" + name;  // missing: stays so
      continue;
    }
    kept_.push_back(keptPath);
    body += "K " + std::to_string(name.size()) + " " + std::to_string(keptName.size()) + "\n";
    body += name + keptName;
  }
  for (const std::string& name : restore) {
    std::string content;
    long long size = -1;
    try {
      content = ReadFile(dir_ + name);
      size = static_cast<long long>(content.size());
    } catch (const StoreError&) {
      struct stat info {};
      if (::lstat((dir_ + name).c_str(), &info) == 0) throw;  // there but unreadable
    }
    body += "F " + std::to_string(name.size()) + " " + std::to_string(size) + "\n";
    body += name + content;
  }
  for (const std::string& name : truncate) {
    struct stat info {};
    if (::stat((dir_ + name).c_str(), &info) != 0) continue;  // nothing to cut back
    body += "T " + std::to_string(name.size()) + " " + std::to_string(info.st_size) + "\n";
    body += name;
  }
  body += "E\n";
  std::string record = Header(body) + body;
  std::string_view left = record;
  off_t offset = 0;
  while (!left.empty()) {
    const ssize_t n = ::pwrite(fd_, left.data(), left.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw StoreError(path_, std::strerror(n < 0 ? errno : EIO));
    left.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  if (::ftruncate(fd_, offset) != 0) throw StoreError(path_, std::strerror(errno));
  try {
    if (kept_.empty()) {
      if (SystemCalls().fsync(fd_) != 0) throw StoreError(path_, std::strerror(errno));
    } else {
      SyncFileSystem(dir_);  // the record and the new names in one flush
    }
  } catch (const StoreError&) {
    // Nothing has changed yet: no record is wanted, and a start would only find nothing.
    [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
    DropKept();
    throw;
  }
  record_ = std::move(record);
}

void RoomJournal::DropKept() {
  for (const std::string& path : kept_) ::unlink(path.c_str());
  kept_.clear();
  for (const char* stale : {"/k.0", "/k.1", "/k.2"}) ::unlink((scratch_ + stale).c_str());
}

void RoomJournal::Clear() {
  Open();
  if (::ftruncate(fd_, 0) != 0 || SystemCalls().fsync(fd_) != 0) {
    throw StoreError(path_, std::strerror(errno));
  }
  record_.clear();
}

void RoomJournal::End() {
  // One flush for every file the change touched, renamed or appended to; only then may the
  // record go, or a power cut could keep half a change with nothing left to undo it.
  SyncFileSystem(dir_);
  Clear();
  DropKept();  // unflushed: a start after a crash drops any that are left
}

void RoomJournal::RollBack() {
  if (record_.empty()) return;
  Replay(record_);
  Clear();
  DropKept();
}

std::vector<std::string> RoomJournal::Replay(const std::string& record) {
  std::vector<std::string> restored;
  const std::optional<std::string> body = BodyOf(record);
  if (!body) return restored;  // cut short before any change began
  for (const Entry& entry : Parse(*body, path_)) {
    const std::string target = dir_ + entry.name;
    if (entry.kind == 'K') {
      const std::string keptPath = scratch_ + "/" + entry.content;
      if (::rename(keptPath.c_str(), target.c_str()) == 0) {
        restored.push_back(entry.name);
      } else if (errno != ENOENT) {  // gone: put back by a recovery cut short before
        throw StoreError(target, std::strerror(errno));
      }
    } else if (entry.kind == 'T') {
      struct stat info {};
      if (::stat(target.c_str(), &info) != 0) continue;
      if (info.st_size > entry.size) {
        if (::truncate(target.c_str(), entry.size) != 0) {
          throw StoreError(target, std::strerror(errno));
        }
        AppendFile(target, "", Durability::Synced);  // flushes the cut
        restored.push_back(entry.name);
      }
    } else if (entry.size < 0) {
      if (::unlink(target.c_str()) == 0) {
        restored.push_back(entry.name);
      } else if (errno != ENOENT) {
        throw StoreError(target, std::strerror(errno));
      }
    } else {
      std::string now;
      try {
        now = ReadFile(target);
      } catch (const StoreError&) {
        now = entry.content + "x";  // missing or unreadable: put it back all the same
      }
      if (now != entry.content) {
        ReplaceFile(target, entry.content, Durability::Synced);
        restored.push_back(entry.name);
      }
    }
  }
  SyncDirectory(dir_);
  return restored;
}

std::vector<std::string> RoomJournal::Recover() {
  std::error_code error;
  if (!std::filesystem::is_directory(scratch_, error)) return {};
  std::vector<std::string> restored;
  if (::access(path_.c_str(), F_OK) == 0) {
    const std::string record = ReadFile(path_);
    if (!record.empty()) {
      restored = Replay(record);
      Clear();
    }
  }
  // Replacements being prepared when the server stopped were never renamed into place, and
  // old files kept for a change that ended are not needed.
  for (const auto& leftover : std::filesystem::directory_iterator(scratch_, error)) {
    const std::string name = leftover.path().filename().string();
    if (name.rfind("w.", 0) == 0 || name.rfind("k.", 0) == 0) {
      std::filesystem::remove(leftover.path(), error);
    }
  }
  return restored;
}

}  // namespace zorim
