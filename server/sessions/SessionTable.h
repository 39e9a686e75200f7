// SessionTable.h: the sessions of the server: which token owns which claimed name, whether
// its owner is still there, and the posts it has sent; kept on disk beside the rooms.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorim {

// The sessions' folder in the chat directory: a request's file name holds no "/", so no
// request can reach into it.
inline constexpr std::string_view kSessionsFolder = ".sessions";

// Whose a session is: the room (by its files, as the lines name them) and the name in it.
struct SessionOwner {
  std::string membersFile;
  std::string dialogFile;
  std::string userName;
  bool moderator = false;  // joined with the moderator password
};

enum class SessionState {
  Live,     // the name is on the room's list and belongs to the token
  Away,     // the owner stopped asking and the name was freed; it may come back
  Removed,  // a moderator or the operator took the name off the room
};

// A session whose owner is away, with the token that owns it for the leave that frees it.
struct AwaySession {
  std::string key;
  SessionOwner owner;
};

struct SessionClocks {
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::int64_t()> unixSeconds;  // by default the system's
};
struct SessionLimits {
  std::chrono::steady_clock::duration presence = std::chrono::seconds(60);  // no request for this long: away
  std::chrono::steady_clock::duration going = std::chrono::seconds(5);      // after a page said it goes
  std::int64_t keepSeconds = 24 * 3600;  // an away or removed session is remembered this long
  std::size_t postsKept = 64;            // posts' numbers remembered per session
};

// From any thread. A token is handed out once and never kept: the table and its file hold
// only its SHA-256 (the key), so that the file gives no one a way in. Presence (requests,
// held polls, a page going) lives in memory only; what must survive a restart (sessions
// made, left, away, back, removed, and the posts' numbers) is appended to the file in one
// write each before the call returns, so that a killed server loses none of it.
class SessionTable {
 public:
  using Steady = std::chrono::steady_clock;
  using Clocks = SessionClocks;
  using Limits = SessionLimits;
  // Loads the table from `folder` (made when missing, readable by the server's user only),
  // starting every session's presence afresh. Throws StoreError when the folder or its file
  // cannot be had.
  explicit SessionTable(std::string folder, Clocks clocks = {}, Limits limits = {});
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // A claimed join: a new live session owns the name; its token. Another live session
  // that claimed the same name (the list was changed by hand meanwhile) is removed.
  std::string Open(const SessionOwner& owner);

  struct Found {
    std::string key;
    SessionState state;
    SessionOwner owner;
  };
  std::optional<Found> Find(std::string_view token) const;

  // A live session asked: its owner is there (and going no longer). A held poll counts
  // from its start to its end; the presence is counted from its end.
  void Seen(std::string_view key);
  void PollBegan(std::string_view key);
  void PollEnded(std::string_view key);
  void Going(std::string_view key);
  // A held poll's owner closed it before its reply: the owner counts as gone from now, and
  // the poll's end, when it comes, changes nothing.
  void PollClosed(std::string_view key);

  // The key of the live session that claimed this name, if any: in the room whose list is
  // `membersFile` (for a leave), or whose dialog is `dialogFile` (for a post).
  std::optional<std::string> ClaimOf(std::string_view membersFile, std::string_view userName) const;
  std::optional<std::string> PostClaimOf(std::string_view dialogFile,
                                         std::string_view userName) const;
  // The live session of this key, if it is one.
  std::optional<SessionOwner> OwnerOf(std::string_view key) const;
  // Whether a live session joined this room as its moderator.
  bool Moderates(std::string_view key, std::string_view membersFile) const;

  // Posts' numbers: whether one was stored already; and that it now is.
  bool Posted(std::string_view key, std::uint64_t id) const;
  void RememberPost(std::string_view key, std::uint64_t id);

  // The owner left: the session ends.
  void Left(std::string_view key);
  // A moderator or the operator took the name off: the sessions that own it are removed.
  void Removed(std::string_view membersFile, std::string_view userName);
  // The live sessions whose owners have been away past the limits, now marked away (their
  // names are to be freed by the caller); and old away and removed sessions forgotten.
  std::vector<AwaySession> TakeAway();
  // An away session's name is joined again (Live), or was taken by another (it ends).
  void Back(std::string_view key);
  void Lost(std::string_view key);

  std::size_t Size() const;

  // The key of a token (its SHA-256 in hex).
  static std::string KeyOf(std::string_view token);
  // A new token: kTokenDigits hex digits from the system's random source.
  static std::string NewToken();

 private:
  struct Session {
    SessionOwner owner;
    SessionState state = SessionState::Live;
    int pollsOpen = 0;
    int pollsClosed = 0;  // of those held still, closed by their owner
    Steady::time_point lastSeen;
    std::optional<Steady::time_point> goingAt;
    std::int64_t since = 0;  // Away, Removed: when, in Unix seconds
    std::deque<std::uint64_t> posts;
  };

  // The session of a key, or nullptr; under mutex_.
  Session* Locate(std::string_view key);
  const Session* Locate(std::string_view key) const;
  void Load();
  void Replay(std::string_view record);
  void Append(const std::string& record);  // under mutex_
  void Compact();                          // under mutex_
  std::string Snapshot() const;            // under mutex_
  static std::string OpenRecord(const std::string& key, const SessionOwner& owner);
  void Claim(const std::string& key, const Session& session);    // under mutex_
  void Unclaim(const std::string& key, const Session& session);  // under mutex_
  std::int64_t Now() const;

  const std::string folder_;
  const std::string path_;
  const Clocks clocks_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> sessions_;
  std::unordered_map<std::string, std::string> claims_;  // members "\n" name -> key
  std::unordered_map<std::string, std::string> postClaims_;  // dialog "\n" name -> key
  std::size_t appended_ = 0;  // records since the file was last written whole
};

}  // namespace zorim
