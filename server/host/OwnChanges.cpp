// OwnChanges.cpp: marks around each write, a stat after it and one per reported change.
#include "OwnChanges.h"

#include "FileIo.h"
#include "RoomHistory.h"
#include "RoomStore.h"

namespace zorim {

std::vector<std::string> OwnChanges::FilesOf(RequestKind kind, const std::string& membersFile,
                                             const std::string& dialogFile) {
  // A post replaces the dialog file alone (its history is in a folder of the server's own).
  if (kind == RequestKind::Post) return {dialogFile};
  if (kind != RequestKind::Join && kind != RequestKind::Leave) return {};
  return {dialogFile, membersFile, membersFile + "s", membersFile + "st",
          std::string(kJoinLogName)};
}

void OwnChanges::Begin(const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  for (const std::string& name : names) ++files_[name].changing;
}

void OwnChanges::End(const std::vector<std::string>& names) {
  std::vector<std::optional<FileIdentity>> now;
  for (const std::string& name : names) now.push_back(IdentityOf(dir_ + name));
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    File& file = files_[names[i]];
    --file.changing;
    file.left = now[i];
  }
}

bool OwnChanges::Own(std::string_view name) {
  // The server's own folders hold no room file.
  if (name == kScratchFolder || name == kHistoryFolder) return true;
  const std::string key(name);
  std::lock_guard lock(mutex_);
  const auto it = files_.find(key);
  if (it == files_.end()) return false;
  if (it->second.changing > 0) return true;
  if (it->second.left && IdentityOf(dir_ + key) == it->second.left) return true;
  files_.erase(it);
  return false;
}

}  // namespace zorim
