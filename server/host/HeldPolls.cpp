// HeldPolls.cpp: waiters by room, one list of deadlines, settling edits.
#include "HeldPolls.h"

#include <map>

namespace zorim {
namespace {

// A dialog file's change is looked at this long after the watch reports it. The writer's
// own post changes the file too, and its post reaches the held polls on its own (with its
// number) as soon as the history has it; a change that is still new after this wait was
// made by another hand.
constexpr auto kEditSettle = std::chrono::milliseconds(100);

}  // namespace

void HeldPolls::Keep(LoopConn* conn, HeldPoll held) {
  const std::string room = held.dialogFile;
  const auto deadline = deadlines_.insert(deadlines_.end(), {Clock::now() + limit_, conn});
  entries_[conn] = {std::move(held), deadline};
  waiters_[room].insert(conn);
}

bool HeldPolls::Release(LoopConn* conn) {
  const auto entry = entries_.find(conn);
  if (entry == entries_.end()) return false;
  const auto room = waiters_.find(entry->second.held.dialogFile);
  if (room != waiters_.end()) {
    room->second.erase(conn);
    if (room->second.empty()) waiters_.erase(room);
  }
  deadlines_.erase(entry->second.deadline);
  entries_.erase(entry);
  return true;
}

void HeldPolls::Changed(const std::vector<LoopInbox::Change>& changes, bool trustCache,
                        const Answer& answer) {
  if (waiters_.empty()) return;
  const auto settled = Clock::now() + kEditSettle;
  for (const LoopInbox::Change& change : changes) {
    if (!change.edited) {
      WakeRoom(change.dialogFile, false, trustCache, answer);
    } else if (change.dialogFile.empty()) {
      for (const auto& [room, conns] : waiters_) editsDue_.try_emplace(room, settled);
    } else if (waiters_.contains(change.dialogFile)) {
      editsDue_.try_emplace(change.dialogFile, settled);
    }
  }
}

bool HeldPolls::EditsDue(Clock::time_point now) const {
  for (const auto& [room, at] : editsDue_) {
    if (at <= now) return true;
  }
  return false;
}

void HeldPolls::AnswerDue(Clock::time_point now, bool trustCache, const Answer& answer) {
  std::vector<std::string> due;
  for (const auto& [room, at] : editsDue_) {
    if (at <= now) due.push_back(room);
  }
  for (const std::string& room : due) {
    editsDue_.erase(room);
    WakeRoom(room, true, trustCache, answer);
  }
  while (!deadlines_.empty() && deadlines_.front().at <= now) {
    LoopConn* conn = deadlines_.front().conn;
    answers_.ComposeHeld(entries_.at(conn).held, reply_);
    Release(conn);
    answer(conn, reply_);
  }
}

std::optional<HeldPolls::Clock::time_point> HeldPolls::Next() const {
  std::optional<Clock::time_point> next;
  if (!deadlines_.empty()) next = deadlines_.front().at;
  for (const auto& [room, at] : editsDue_) {
    if (!next || at < *next) next = at;
  }
  return next;
}

void HeldPolls::WakeRoom(const std::string& dialogFile, bool edited, bool trustCache,
                         const Answer& answer) {
  const auto found = waiters_.find(dialogFile);
  if (found == waiters_.end()) return;
  const std::vector<LoopConn*> conns(found->second.begin(), found->second.end());
  std::optional<std::string> lastMessage;
  if (edited) {
    lastMessage = answers_.LastMessageOf(dialogFile, trustCache);
    if (!lastMessage) {
      // The room's dialog file cannot be read any more: its polls fail as a poll would,
      // closed with no reply.
      for (LoopConn* conn : conns) {
        Release(conn);
        answer(conn, {});
      }
      return;
    }
  }
  // Most waiters of a room have seen the same post: each distinct number is answered once
  // (with the member list's GEN for those that asked for it, once more). A history that
  // cannot be read fails the polls (an empty reply closes them).
  std::map<std::pair<std::uint64_t, bool>, std::pair<std::optional<HistoryHeader>, std::string>>
      replies;
  for (LoopConn* conn : conns) {
    const HeldPoll& held = entries_.at(conn).held;
    auto [it, added] = replies.try_emplace({held.after, held.members.has_value()});
    if (added) it->second.first = answers_.ComposeHeld(held, it->second.second);
    const std::optional<HistoryHeader>& now = it->second.first;
    if (now && !HistoryAnswers::Due(held, *now, lastMessage ? &*lastMessage : nullptr)) continue;
    Release(conn);
    answer(conn, it->second.second);
  }
}

}  // namespace zorim
