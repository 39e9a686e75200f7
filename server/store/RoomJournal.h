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
  ~RoomJournal();
  RoomJournal(const RoomJournal&) = delete;
  RoomJournal& operator=(const RoomJournal&) = delete;

  // Saves, on stable storage, the whole content of each of `restore` (or that it is
  // missing), the size of each of `truncate` (files that are only appended to), and each of
  // `keep` as it is, by a hard link (files that the change replaces by a rename, never
  // writes in place). Names are file names inside the chat directory. One flush. Throws
  // StoreError.
  void Begin(const std::vector<std::string>& restore, const std::vector<std::string>& truncate,
             const std::vector<std::string>& keep = {});

  // Flushes every change made since Begin, then empties the record: the change stands as
  // it is, whatever happens after. Two flushes. Throws StoreError.
  void End();

  // Puts back what the record of the last Begin describes and empties it: for a change
  // whose end failed. Throws StoreError.
  void RollBack();

  // Puts back what a record left by a crash describes, then empties it, and clears away
  // replacements that were being prepared. Gives the names of the files put back (none
  // when no change was cut short). Safe to repeat after a crash in the middle. Throws
  // StoreError.
  std::vector<std::string> Recover();

 private:
  void Open();
  void Clear();
  void DropKept();
  std::vector<std::string> Replay(const std::string& record);

  std::string dir_;
  std::string scratch_;
  std::string path_;
  std::string record_;             // the record of the change in progress
  std::vector<std::string> kept_;  // its hard links to old files
  int fd_ = -1;                    // the record file, kept open: it is written on every change
};

}  // namespace zorim
