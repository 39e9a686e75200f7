// RoomStore.h: reads and writes the room files in the chat directory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DirectoryWatch.h"
#include "FileIo.h"
#include "MemberLists.h"
#include "RoomJournal.h"
#include "WatchReports.h"

namespace zorim {

inline constexpr std::string_view kChatDir = "./dialogi/";
inline constexpr std::string_view kJoinLogName = "ERRORS.txt";
// Longest path, counted as "./dialogi/" and the file name together.
inline constexpr std::size_t kMaxPath = 259;

// Every operation opens its file, does its work and closes the file before it returns,
// and throws StoreError (naming the file) when an open, read, write or close fails or a
// path is too long. Every file an operation changes is whole at any instant: rewrites are
// prepared beside it and renamed over it, appends go out in one write. Member files are on
// stable storage when their operation returns; the dialog file is not flushed. Members
// lists are kept in memory as well, and a kept list is used only while the directory is
// watched and the file still has the identity it had when read or written, so that a
// list changed by hand is read afresh. Callers serialise all use.
class RoomStore {
 public:
  using JoinLog = AppendHandle;

  // `chatDir` ends with "/"; the default is the server's own chat directory.
  explicit RoomStore(std::string chatDir = std::string(kChatDir));
  RoomStore(const RoomStore&) = delete;
  RoomStore& operator=(const RoomStore&) = delete;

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
  bool IsMember(const std::string& membersFile, std::string_view name);
  // Appends `name` as a line to the existing members list.
  void AppendMember(const std::string& membersFile, std::string_view name);
  // The members list's lines, each with CR LF: what a join sends. Valid until the next call.
  std::string_view MemberListAsSent(const std::string& membersFile);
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

  // A join or leave in progress: what it may change is recorded first, so that a crash
  // before End is rolled back at the next start. While it lasts, member files are written
  // without a flush each; End flushes them all at once.
  class MemberChange {
   public:
    explicit MemberChange(RoomStore& store);
    // Ends a change that failed part-way: what it changed stays.
    ~MemberChange();
    MemberChange(const MemberChange&) = delete;
    MemberChange& operator=(const MemberChange&) = delete;
    // The change is complete and on stable storage: it survives any crash from here on.
    // When that cannot be made so, the change is undone at once and StoreError thrown.
    void End();

   private:
    RoomStore* store_;
  };
  // A join only grows the list and the join log: their sizes are recorded, whatever
  // their length, and the count file's few bytes.
  MemberChange BeginJoin(const std::string& membersFile);
  // A leave replaces the list and the scratch file by renames: the old files are kept
  // whole by hard links, whatever their length, and the count file's few bytes recorded.
  MemberChange BeginLeave(const std::string& membersFile);

  // Rolls back a join or leave that a crash cut short. Gives the names of the files put
  // back, none when there was nothing to undo.
  std::vector<std::string> Recover();

  // How a dialog file was replaced: emptied by a join, or written by a post.
  enum class DialogChange { Cleared, Posted };
  // Called with a dialog file's name, its new first line and how it changed, whenever this
  // store has replaced that file.
  using DialogObserver = std::function<void(const std::string&, std::string_view, DialogChange)>;
  void ObserveDialogs(DialogObserver observer) { dialogObserver_ = std::move(observer); }

  // Called with a members list's file name (ROOM.nmss) whenever this store has changed
  // that file, or may have, when the change failed part-way.
  using ListObserver = std::function<void(const std::string&)>;
  void ObserveLists(ListObserver observer) { listObserver_ = std::move(observer); }

  const std::string& Dir() const { return dir_; }

  // The process's one watch on the chat directory, or nullptr when the system gives none.
  // Whatever else keeps copies of the directory's files shares it (ShareWatch) instead of
  // watching again, and may catch it up from any thread.
  DirectoryWatch* Watch() { return watch_.get(); }
  // Every change the watch reports goes to `also` as well (nullptr: no longer), on the
  // thread that catches up. Set while no other thread uses the store.
  void ShareWatch(FileCopies* also) { reports_.Share(also); }

 private:
  std::string PathOf(std::string_view fileName) const;
  Durability MemberDurability() const;
  // Whether kept lists can be trusted: the directory is watched, and every change reported
  // (this store's own among them) has been applied.
  bool CopiesCurrent();
  // The kept list of `listFile`, taken out of the store's keeping, when the file is still
  // what was kept.
  std::optional<MemberLists::List> TakeKept(const std::string& listFile);
  // The members list as it now stands: the kept one, or the file read afresh and kept.
  // Gives nullptr when it could not be kept, with the bytes read in `unkept`.
  const MemberLists::List* CurrentList(const std::string& listFile, std::string& unkept);
  void DialogReplaced(const std::string& dialogFile, std::string_view firstLine,
                      DialogChange change);

  std::string dir_;
  RoomJournal journal_;
  MemberLists lists_;
  WatchReports reports_;                   // before the watch, which reports at once
  std::unique_ptr<DirectoryWatch> watch_;  // none when the system gives no watch
  std::string sent_;                       // MemberListAsSent's bytes when none is kept
  bool changing_ = false;
  DialogObserver dialogObserver_;
  ListObserver listObserver_;
};

}  // namespace zorim
