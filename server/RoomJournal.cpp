// RoomJournal.cpp: writing, removing and replaying the member-change record.
//
// Record format, binary-safe: "ZJ1\n", then per file a header line and its bytes:
//   "F <name length> <content length>\n" name content   (restore; length -1: file missing)
//   "T <name length> <size>\n" name                      (cut back to size)
// and "E\n" at the end.
#include "RoomJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "FileIo.h"
#include "StoreError.h"

namespace zorim {
namespace {

constexpr std::string_view kMagic = "ZJ1\n";

struct Entry {
  char kind;
  std::string name;
  long long size;       // content length (-1: missing) for F, the size to keep for T
  std::string content;  // F only
};

std::vector<Entry> Parse(const std::string& record, const std::string& path) {
  if (record.compare(0, kMagic.size(), kMagic) != 0) throw StoreError(path, "not a journal");
  std::vector<Entry> entries;
  std::size_t pos = kMagic.size();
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
    if (!header || (entry.kind != 'F' && entry.kind != 'T')) throw StoreError(path, "bad entry");
    const std::size_t contentLength =
        entry.kind == 'F' && entry.size > 0 ? static_cast<std::size_t>(entry.size) : 0;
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

void RoomJournal::Begin(const std::vector<std::string>& restore,
                        const std::vector<std::string>& truncate) {
  std::string record(kMagic);
  for (const std::string& name : restore) {
    std::string content;
    long long size = -1;
    try {
      content = ReadFile(dir_ + name);
      size = static_cast<long long>(content.size());
    } catch (const StoreError&) {
      if (::access((dir_ + name).c_str(), F_OK) == 0) throw;  // there but unreadable
    }
    record += "F " + std::to_string(name.size()) + " " + std::to_string(size) + "\n";
    record += name + content;
  }
  for (const std::string& name : truncate) {
    struct stat info {};
    if (::stat((dir_ + name).c_str(), &info) != 0) continue;  // nothing to cut back
    record += "T " + std::to_string(name.size()) + " " + std::to_string(info.st_size) + "\n";
    record += name;
  }
  record += "E\n";
  if (::mkdir(scratch_.c_str(), 0755) != 0 && errno != EEXIST) {
    throw StoreError(scratch_, std::strerror(errno));
  }
  ReplaceFile(path_, record, Durability::Synced);
}

void RoomJournal::End() {
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    throw StoreError(path_, std::strerror(errno));
  SyncDirectory(scratch_);
}

bool RoomJournal::Recover() {
  std::error_code error;
  if (!std::filesystem::is_directory(scratch_, error)) return false;
  bool rolledBack = false;
  if (::access(path_.c_str(), F_OK) == 0) {
    for (const Entry& entry : Parse(ReadFile(path_), path_)) {
      const std::string target = dir_ + entry.name;
      if (entry.kind == 'T') {
        struct stat info {};
        if (::stat(target.c_str(), &info) != 0) continue;
        if (info.st_size > entry.size && ::truncate(target.c_str(), entry.size) != 0) {
          throw StoreError(target, std::strerror(errno));
        }
        AppendFile(target, "", Durability::Synced);  // flushes the cut
      } else if (entry.size < 0) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
          throw StoreError(target, std::strerror(errno));
        }
      } else {
        ReplaceFile(target, entry.content, Durability::Synced);
      }
    }
    SyncDirectory(dir_);
    End();
    rolledBack = true;
  }
  // Replacements being prepared when the server stopped were never renamed into place.
  for (const auto& leftover : std::filesystem::directory_iterator(scratch_, error)) {
    if (leftover.path().filename().string().rfind("w.", 0) == 0) {
      std::filesystem::remove(leftover.path(), error);
    }
  }
  return rolledBack;
}

}  // namespace zorim
