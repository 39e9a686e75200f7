// SessionTable.cpp: the sessions, in memory and in their file.
//
// The file ("table" in the folder) is a journal: a header line, then one record a line,
// each appended in one write. It is written whole again (replaced, flushed) when loaded and
// when the records outgrow the sessions they describe. Records, fields split by blanks:
//   o KEY MOD MEMBERS+DIALOG+NAME   a session made (MOD: "M" for a moderator, else "-")
//   i KEY ID                        a post of it stored
//   a KEY SECONDS                   its owner away since (Unix time), its name freed
//   b KEY                           back: its name joined again
//   r KEY SECONDS                   removed from its room then
//   e KEY                           ended
// A last record cut short by a crash is no record. A line that cannot be read is skipped.
#include "SessionTable.h"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "FileIo.h"
#include "HistoryLines.h"
#include "SessionLines.h"
#include "StoreError.h"

namespace zorim {
namespace {

// Keeps track of which session owns which claimed name. The owner gets a token; the table knows
// the session by the token's hash, the key, which Find hands out for use in the other calls.
// sessions_ holds the state, while claims_ and postClaims_ lead from a name in a room to the key
// of its Live session. Changes that must outlast a restart go to the journal, which Load replays
// at start. Calls that read or change sessions take mutex_; helpers such as Append, Claim and
// Locate expect it to be held already.
constexpr std::string_view kHeader = "ZS1\n";
constexpr std::size_t kMinCompaction = 1000;

// The line break keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would give
// the same map key.
std::string ClaimName(std::string_view membersFile, std::string_view userName) {
  return std::string(membersFile).append("\n").append(userName);
}

// The words of a record: up to `count` split at blanks, the last one the rest.
std::vector<std::string_view> Words(std::string_view record, std::size_t count) {
  std::vector<std::string_view> words;
  // With a count of 4 there are at most three splits, so "o K - r.nms+d+Ann Lee" gives four words
  // and the blank in the name survives in the last. "b K" runs out of blanks and gives two. The
  // views point into the caller's text and live no longer than it.
  while (words.size() + 1 < count) {
    const std::size_t blank = record.find(' ');
    if (blank == std::string_view::npos) break;
    words.push_back(record.substr(0, blank));
    record.remove_prefix(blank + 1);
  }
  words.push_back(record);
  return words;
}

std::optional<std::int64_t> Seconds(std::string_view digits) {
  const std::optional<std::uint64_t> value = ParseDecimal(digits);
  // A larger value would turn negative in the cast and upset the age reckoning, which subtracts it
  // from the present time.
  if (!value || *value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace

// Two hex digits stand for each random byte, so half as many bytes as digits are drawn. The text
// buffer has one place more because sodium_bin2hex ends its output with a NUL, which the returned
// string leaves out.
std::string SessionTable::NewToken() {
  std::array<unsigned char, kTokenDigits / 2> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, kTokenDigits + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), kTokenDigits);
}

std::string SessionTable::OpenRecord(const std::string& key, const SessionOwner& owner) {
  return "o " + key + (owner.moderator ? " M " : " - ") + owner.membersFile + "+" +
         owner.dialogFile + "+" + owner.userName;
}

// The pointer leads into sessions_, so it holds only while mutex_ is held and the session is not
// erased.
SessionTable::Session* SessionTable::Locate(std::string_view key) {
  const auto found = sessions_.find(std::string(key));
  return found == sessions_.end() ? nullptr : &found->second;
}

const SessionTable::Session* SessionTable::Locate(std::string_view key) const {
  const auto found = sessions_.find(std::string(key));
  return found == sessions_.end() ? nullptr : &found->second;
}

// SHA-256 of the token, in hex. Only this reaches the table file, and a key copied from there does
// not work as a token, since Find hashes whatever it is given.
std::string SessionTable::KeyOf(std::string_view token) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size());
  std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  return std::string(hex.data(), 2 * crypto_hash_sha256_BYTES);
}

SessionTable::SessionTable(std::string folder, Clocks clocks, Limits limits)
    : folder_(std::move(folder)),
      path_(folder_ + "/table"),
      clocks_(std::move(clocks)),
      limits_(limits) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw StoreError(folder_, "no random source (libsodium)");
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw StoreError(folder_, std::strerror(errno), errno);
  }
  std::lock_guard lock(mutex_);
  Load();
  // Rewriting at once gets rid of a last line cut short, to which the next appended record would
  // otherwise be joined.
  Compact();
}

// Unix time is for what must be compared across restarts, such as the start of an absence.
// Presence is measured on the steady clock, which changes to the system time do not move.
std::int64_t SessionTable::Now() const {
  if (clocks_.unixSeconds) return clocks_.unixSeconds();
  return static_cast<std::int64_t>(std::time(nullptr));
}

void SessionTable::Load() {
  std::string bytes;
  try {
    bytes = ReadFile(path_);
  } catch (const StoreError& e) {
    // No file yet means no sessions. Other read errors must go on to the caller, or the Compact
    // that follows would replace a table that merely could not be read.
    if (e.Code() != ENOENT) throw;
    return;
  }
  if (!std::string_view(bytes).starts_with(kHeader)) return;
  std::string_view rest = std::string_view(bytes).substr(kHeader.size());
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    Replay(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  // A session is back with a fresh presence: its owner had no way to ask meanwhile.
  const std::int64_t now = Now();
  const Steady::time_point steady = clocks_.steady();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it->second.lastSeen = steady;
    // The same limit as in TakeAway: with keepSeconds at 600, a session away since 1000 is dropped
    // from 1600 on.
    const bool old =
        it->second.state != SessionState::Live && now - it->second.since >= limits_.keepSeconds;
    it = old ? sessions_.erase(it) : std::next(it);
  }
  // Claims are made only after the whole replay, because a later record may have freed the name
  // that an earlier one took.
  for (const auto& [key, session] : sessions_) {
    if (session.state == SessionState::Live) Claim(key, session);
  }
}

void SessionTable::Replay(std::string_view record) {
  const std::vector<std::string_view> words = Words(record, 4);
  if (words.size() < 2) return;
  const std::string key(words[1]);
  const std::string_view kind = words[0];
  if (kind == "o" && words.size() == 4) {
    Session session;
    const std::string_view owner = words[3];
    // Only the first two plus signs split, so a name may contain more: "r.nms+d+Ann+B" has them at
    // 5 and 7, and the name is "Ann+B".
    const std::size_t first = owner.find('+');
    const std::size_t second = first == std::string_view::npos ? first : owner.find('+', first + 1);
    if (second == std::string_view::npos) return;
    session.owner = {std::string(owner.substr(0, first)),
                     std::string(owner.substr(first + 1, second - first - 1)),
                     std::string(owner.substr(second + 1)), words[2] == "M"};
    sessions_[key] = std::move(session);
    return;
  }
  const auto found = sessions_.find(key);
  // Records for a key that is unknown or already ended are passed over, so the "o" record has to
  // come first.
  if (found == sessions_.end()) return;
  Session& session = found->second;
  if (kind == "i" && words.size() >= 3) {
    if (const auto id = ParseDecimal(words[2])) {
      session.posts.push_back(*id);
      if (session.posts.size() > limits_.postsKept) session.posts.pop_front();
    }
  } else if ((kind == "a" || kind == "r") && words.size() >= 3) {
    session.state = kind == "a" ? SessionState::Away : SessionState::Removed;
    // An unreadable time counts as 0, long ago, so the session is normally dropped as too old once
    // the replay is done.
    session.since = Seconds(words[2]).value_or(0);
  } else if (kind == "b") {
    session.state = SessionState::Live;
  } else if (kind == "e") {
    sessions_.erase(found);
  }
}

std::string SessionTable::Snapshot() const {
  std::string out(kHeader);
  for (const auto& [key, session] : sessions_) {
    // The owner comes before the posts and the state, since Replay ignores records of a key it has
    // not met. A Live session gets no state record.
    out += OpenRecord(key, session.owner) + "\n";
    for (const std::uint64_t id : session.posts) out += "i " + key + " " + std::to_string(id) + "\n";
    if (session.state == SessionState::Away) {
      out += "a " + key + " " + std::to_string(session.since) + "\n";
    } else if (session.state == SessionState::Removed) {
      out += "r " + key + " " + std::to_string(session.since) + "\n";
    }
  }
  return out;
}

void SessionTable::Compact() {
  ReplaceFile(path_, Snapshot(), Durability::Synced);
  appended_ = 0;
}

void SessionTable::Append(const std::string& record) {
  // At the limit the whole table is written in place of the record. With 50 sessions the limit is
  // 1000 records, with 200 it is 1600, so the file stays in proportion to what it describes.
  if (++appended_ >= std::max(kMinCompaction, 8 * sessions_.size())) return Compact();
  AppendFile(path_, record + "\n", Durability::Cached);
}

// The name is entered twice, since joins and leaves are looked up by the members file and posts by
// the dialog file. Both entries must change together.
void SessionTable::Claim(const std::string& key, const Session& session) {
  claims_[ClaimName(session.owner.membersFile, session.owner.userName)] = key;
  postClaims_[ClaimName(session.owner.dialogFile, session.owner.userName)] = key;
}

void SessionTable::Unclaim(const std::string& key, const Session& session) {
  const auto found = claims_.find(ClaimName(session.owner.membersFile, session.owner.userName));
  // The key is compared because the name may meanwhile belong to another session, whose claim must
  // stay when an older one ends.
  if (found != claims_.end() && found->second == key) claims_.erase(found);
  const auto post = postClaims_.find(ClaimName(session.owner.dialogFile, session.owner.userName));
  if (post != postClaims_.end() && post->second == key) postClaims_.erase(post);
}

std::string SessionTable::Open(const SessionOwner& owner) {
  const std::string token = SessionTable::NewToken();
  const std::string key = KeyOf(token);
  std::lock_guard lock(mutex_);
  const auto claimed = claims_.find(ClaimName(owner.membersFile, owner.userName));
  if (claimed != claims_.end()) {
    // A copy, because Unclaim erases the map entry that this string lives in.
    const std::string old = claimed->second;
    Session& before = sessions_.at(old);
    Unclaim(old, before);
    // The earlier holder stays in the table as Removed, so its token still finds a session and the
    // owner can be told what happened.
    before.state = SessionState::Removed;
    before.since = Now();
    Append("r " + old + " " + std::to_string(before.since));
  }
  Session session;
  session.owner = owner;
  session.lastSeen = clocks_.steady();
  Append(OpenRecord(key, owner));
  Claim(key, session);
  sessions_[key] = std::move(session);
  return token;
}

std::optional<SessionTable::Found> SessionTable::Find(std::string_view token) const {
  if (!IsToken(token)) return std::nullopt;
  std::string key = KeyOf(token);
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return std::nullopt;
  // Sessions are returned in any state, Away and Removed included, so the caller has to look at
  // it. The result is a copy and may be out of date once the lock is released.
  return Found{std::move(key), found->second.state, found->second.owner};
}

void SessionTable::Seen(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (Session* session = Locate(key)) {
    session->lastSeen = clocks_.steady();
    // A sign of life calls off a departure announced by Going.
    session->goingAt.reset();
  }
}

void SessionTable::PollBegan(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (Session* session = Locate(key)) {
    ++session->pollsOpen;
    session->lastSeen = clocks_.steady();
    session->goingAt.reset();
  }
}

void SessionTable::PollEnded(std::string_view key) {
  std::lock_guard lock(mutex_);
  Session* session = Locate(key);
  if (!session) return;
  // A poll closed by its owner has already left pollsOpen, so its later end must not count again.
  // With two polls open and one closed, the counts are 1 open and 1 closed; this end makes them 1
  // and 0, and the other poll still keeps the owner present.
  if (session->pollsClosed > 0) {
    --session->pollsClosed;  // counted out when its owner closed it
    return;
  }
  if (session->pollsOpen > 0) --session->pollsOpen;
  session->lastSeen = clocks_.steady();
}

void SessionTable::PollClosed(std::string_view key) {
  std::lock_guard lock(mutex_);
  Session* session = Locate(key);
  // Without an open poll there is nothing to move, and the count must not fall below zero.
  if (!session || session->pollsOpen == 0) return;
  --session->pollsOpen;
  ++session->pollsClosed;
  session->lastSeen = clocks_.steady();
}

void SessionTable::Going(std::string_view key) {
  std::lock_guard lock(mutex_);
  // Only sets a deadline; the name is freed by the first TakeAway at or after it. PollEnded and
  // PollClosed leave the deadline standing, while Seen and PollBegan clear it.
  if (Session* session = Locate(key)) session->goingAt = clocks_.steady() + limits_.going;
}

std::optional<std::string> SessionTable::ClaimOf(std::string_view membersFile,
                                                 std::string_view userName) const {
  std::lock_guard lock(mutex_);
  const auto found = claims_.find(ClaimName(membersFile, userName));
  if (found == claims_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> SessionTable::PostClaimOf(std::string_view dialogFile,
                                                     std::string_view userName) const {
  std::lock_guard lock(mutex_);
  const auto found = postClaims_.find(ClaimName(dialogFile, userName));
  if (found == postClaims_.end()) return std::nullopt;
  return found->second;
}

std::optional<SessionOwner> SessionTable::OwnerOf(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Session* session = Locate(key);
  if (!session) return std::nullopt;
  return session->owner;
}

bool SessionTable::Moderates(std::string_view key, std::string_view membersFile) const {
  std::lock_guard lock(mutex_);
  const Session* session = Locate(key);
  // A session that is Away or Removed has lost its rights, even though its owner record still says
  // moderator.
  return session && session->state == SessionState::Live && session->owner.moderator &&
         session->owner.membersFile == membersFile;
}

// Knows only the newest postsKept ids; an older one counts as not posted.
bool SessionTable::Posted(std::string_view key, std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const Session* session = Locate(key);
  return session && std::find(session->posts.begin(), session->posts.end(), id) !=
                        session->posts.end();
}

void SessionTable::RememberPost(std::string_view key, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(std::string(key));
  if (found == sessions_.end()) return;
  auto& posts = found->second.posts;
  // Added before Append, so that a compaction there writes this id too.
  posts.push_back(id);
  if (posts.size() > limits_.postsKept) posts.pop_front();
  Append("i " + found->first + " " + std::to_string(id));
}

// Forgets the session in whatever state it is, so its token finds nothing afterwards, unlike
// Removed, which keeps it.
void SessionTable::Left(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(std::string(key));
  if (found == sessions_.end()) return;
  Unclaim(found->first, found->second);
  Append("e " + found->first);
  sessions_.erase(found);
}

void SessionTable::Removed(std::string_view membersFile, std::string_view userName) {
  std::lock_guard lock(mutex_);
  const auto claimed = claims_.find(ClaimName(membersFile, userName));
  // A name without a claim has no session to mark. That includes names TakeAway has just freed,
  // whose sessions therefore stay Away and can still come back.
  if (claimed == claims_.end()) return;
  const std::string key = claimed->second;
  Session& session = sessions_.at(key);
  Unclaim(key, session);
  session.state = SessionState::Removed;
  session.since = Now();
  Append("r " + key + " " + std::to_string(session.since));
}

std::vector<AwaySession> SessionTable::TakeAway() {
  std::lock_guard lock(mutex_);
  const Steady::time_point steady = clocks_.steady();
  const std::int64_t now = Now();
  std::vector<AwaySession> away;
  std::vector<std::string> forgotten;
  for (auto& [key, session] : sessions_) {
    if (session.state != SessionState::Live) {
      if (now - session.since >= limits_.keepSeconds) forgotten.push_back(key);
      continue;
    }
    // An announced departure decides alone, even with polls open. Otherwise the owner is gone when
    // no poll is open and the silence has lasted for presence: with 1 s, last seen at 10 s means
    // gone from 11 s on.
    const bool gone = session.goingAt ? steady >= *session.goingAt
                                      : session.pollsOpen == 0 &&
                                            steady - session.lastSeen >= limits_.presence;
    if (!gone) continue;
    session.state = SessionState::Away;
    session.since = now;
    session.goingAt.reset();
    // The claim ends here, before the caller learns of the absence, so the name is already open to
    // others.
    Unclaim(key, session);
    away.push_back({key, session.owner});
  }
  // Erased only now, because erasing inside the loop over sessions_ would invalidate its iterator.
  for (const std::string& key : forgotten) {
    sessions_.erase(key);
    Append("e " + key);
  }
  for (const AwaySession& one : away) Append("a " + one.key + " " + std::to_string(now));
  return away;
}

void SessionTable::Back(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(std::string(key));
  // Only an Away session can return; a Removed one stays out, and a Live one needs nothing.
  if (found == sessions_.end() || found->second.state != SessionState::Away) return;
  Session& session = found->second;
  session.state = SessionState::Live;
  session.lastSeen = clocks_.steady();
  // Claim overwrites an entry already there, so the caller must have made sure that the name is
  // free for this owner.
  Claim(found->first, session);
  Append("b " + found->first);
}

void SessionTable::Lost(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(std::string(key));
  if (found == sessions_.end()) return;
  Unclaim(found->first, found->second);
  Append("e " + found->first);
  sessions_.erase(found);
}

std::size_t SessionTable::Size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace zorim
