// RoomStore.h: reads and writes the room files in the chat directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "FileIo.h"
#include "RoomJournal.h"

namespace zorim {

inline constexpr std::string_view kChatDir = "./dialogi/";
inline constexpr std::string_view kJoinLogName = "ERRORS.txt";
// Longest path, counted as "./dialogi/" and the file name together.
inline constexpr std::size_t kMaxPath = 259;

// Every operation opens its file, does its work and closes the file before it returns,
// and throws StoreError (naming the file) when an open, read, write or close fails or a
// path is too long. Every file an operation changes is whole at any instant: rewrites are
// prepared beside it and renamed over it, appends go out in one write. Member files are on
// stable storage when their operation returns; the dialog file is not flushed. Holds no
// state but the directory; callers serialise all use.
class RoomStore {
 public:
  using JoinLog = AppendHandle;

  // `chatDir` ends with "/"; the default is the server's own chat directory.
  explicit RoomStore(std::string chatDir = std::string(kChatDir));

  // Creates or truncates the dialog file.
  void ClearDialog(const std::string& dialogFile);
  // First line of the dialog file; "" when the file is empty. Fails when it is missing.
  std::string ReadLastMessage(const std::string& dialogFile) const;
  // Creates or truncates the dialog file and writes `text` as its only line.
  void WriteLastMessage(const std::string& dialogFile, std::string_view text);

  // First integer of the members count file. Fails when it is missing or not a number.
  int ReadCount(const std::string& membersFile) const;
  // Creates or truncates the members count file and writes `count`, with CR LF after it
  // when `withLineEnd`.
  void WriteCount(const std::string& membersFile, int count, bool withLineEnd);

  // Whether a line of the members list equals `name` byte for byte.
  bool IsMember(const std::string& membersFile, std::string_view name) const;
  // Appends `name` as a line to the existing members list.
  void AppendMember(const std::string& membersFile, std::string_view name);
  // Hands every line of the members list to `each`, in file order.
  void ListMembers(const std::string& membersFile,
                   const std::function<void(const std::string&)>& each) const;
  // Drops every line equal to `name` from the members list, keeping the others in order,
  // through the scratch file, which stays behind with the list's new content. Gives the
  // number of lines left.
  int RemoveMember(const std::string& membersFile, std::string_view name);

  // The join log, opened for appending. Fails when it is missing.
  JoinLog OpenJoinLog();
  // Appends `count` twice, a line each, and closes the log.
  void AppendJoinCount(JoinLog& log, int count);

  // Records a room's member files (count, list, scratch) and the join log's size before a
  // join or leave changes them; a crash before the change ends is rolled back by Recover.
  class MemberChange {
   public:
    MemberChange(RoomJournal& journal, const std::vector<std::string>& restore,
                 const std::vector<std::string>& truncate);
    // Ends a change that failed part-way: what it changed stays.
    ~MemberChange();
    MemberChange(const MemberChange&) = delete;
    MemberChange& operator=(const MemberChange&) = delete;
    // The change is complete: it survives any crash from here on. Throws StoreError.
    void End();

   private:
    RoomJournal* journal_;
  };
  MemberChange BeginMemberChange(const std::string& membersFile);

  // Rolls back a join or leave that a crash cut short. Gives true when there was one.
  bool Recover();

  const std::string& Dir() const { return dir_; }

 private:
  std::string PathOf(std::string_view fileName) const;

  std::string dir_;
  RoomJournal journal_;
};

}  // namespace zorim
