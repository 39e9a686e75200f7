// OwnChanges.h: the files of the chat directory that the writer is changing or has just
// changed itself, so that the directory watch's report of the same change is not taken for a
// change by hand: a post wakes each loop once, and no held poll waits out the settling of an
// edit that no one made.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "FileIo.h"
#include "RequestKind.h"

namespace zorim {

class OwnChanges {
 public:
  // `dir` ends with "/".
  explicit OwnChanges(std::string dir) : dir_(std::move(dir)) {}

  // The files a request of this kind on these files may change: a post's room's dialog
  // file; a join's or leave's dialog, count, list and scratch files, and the join log.
  static std::vector<std::string> FilesOf(RequestKind kind, const std::string& membersFile,
                                          const std::string& dialogFile);

  // The writer is about to change `names`: a change reported meanwhile is its own.
  void Begin(const std::vector<std::string>& names);
  // The writer is done with `names` (whatever keeps a copy of them has the new content):
  // each is remembered as it stands now, and a change reported later is its own while the
  // file is still so.
  void End(const std::vector<std::string>& names);
  // Whether a change the watch reports for `name` is the writer's own (or one in the server's
  // own folders, the scratch folder and the history's). A file changed since the writer left
  // it is forgotten here, and its change is news. (A change by hand in the
  // very moment the writer changes the same file is taken for the writer's.)
  bool Own(std::string_view name);

 private:
  struct File {
    int changing = 0;                  // writes in progress
    std::optional<FileIdentity> left;  // as the writer left it
  };
  const std::string dir_;
  std::mutex mutex_;  // the writer and the loops that read the watch share it
  std::unordered_map<std::string, File> files_;
};

}  // namespace zorim
