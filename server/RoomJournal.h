// RoomJournal.h: a record of a room's member files taken before a join or leave changes
// them, so that a change cut short by a crash is rolled back at the next start.
#pragma once

#include <string>
#include <vector>

namespace zorim {

class RoomJournal {
 public:
  // `chatDir` ends with "/"; the record lives in its scratch folder.
  explicit RoomJournal(std::string chatDir);

  // Saves, on stable storage, the whole content of each of `restore` (or that it is
  // missing) and the size of each of `truncate` (files that are only appended to).
  // Names are file names inside the chat directory. Throws StoreError.
  void Begin(const std::vector<std::string>& restore, const std::vector<std::string>& truncate);

  // Removes the record on stable storage: the change stands as it is. Throws StoreError.
  void End();

  // Puts back what a record left by a crash describes, then removes it, and clears away
  // replacements that were being prepared. Gives true when a change was rolled back.
  // Safe to repeat after a crash in the middle. Throws StoreError.
  bool Recover();

 private:
  std::string dir_;
  std::string scratch_;
  std::string path_;
};

}  // namespace zorim
