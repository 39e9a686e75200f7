// HeldPolls.h: one I/O loop's held polls: which room each waits for and until when, the rooms
// whose change by hand is still settling, and what each is answered with. It sends nothing:
// the loop gets each answer to send, and a poll is released before its answer is handed out.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HistoryAnswers.h"
#include "HistoryLines.h"
#include "LoopInbox.h"
#include "QuickAnswers.h"

namespace zorim {

// The loop's connection, which the held polls only point at.
struct LoopConn;

class HeldPolls {
 public:
  using Clock = std::chrono::steady_clock;
  // A released poll and its reply (empty: the poll fails, closed with no reply).
  using Answer = std::function<void(LoopConn* conn, const std::string& reply)>;

  explicit HeldPolls(const QuickAnswers& answers) : answers_(answers) {}

  // How long a poll is held at most.
  void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }
  // Holds `conn`'s poll from now until its room changes or the limit passes.
  void Keep(LoopConn* conn, HeldPoll held);
  // Forgets `conn`'s poll (answered, gone, moved); gives whether it was held.
  bool Release(LoopConn* conn);
  bool Holds(LoopConn* conn) const { return entries_.contains(conn); }

  // Rooms have changed: the held polls of a post's room are answered at once when they are
  // due, and a change by hand (or of any room, with an empty name) is looked at once it has
  // settled, by AnswerDue.
  void Changed(const std::vector<LoopInbox::Change>& changes, bool trustCache,
               const Answer& answer);
  // Whether a settled change waits to be looked at: the loop then catches up with the
  // directory's changes before AnswerDue.
  bool EditsDue(Clock::time_point now) const;
  // Answers the polls of the rooms whose change has settled, when due, and the polls whose
  // limit has passed, with what they have (COUNT 0 when nothing came).
  void AnswerDue(Clock::time_point now, bool trustCache, const Answer& answer);
  // When AnswerDue next has something to do, if ever.
  std::optional<Clock::time_point> Next() const;

 private:
  struct Deadline {
    Clock::time_point at;
    LoopConn* conn;
  };
  struct Entry {
    HeldPoll held;
    std::list<Deadline>::iterator deadline;
  };
  void WakeRoom(const std::string& dialogFile, bool edited, bool trustCache, const Answer& answer);

  const QuickAnswers& answers_;
  std::chrono::milliseconds limit_{std::chrono::seconds(kHeldPollLimitSeconds)};
  std::unordered_map<LoopConn*, Entry> entries_;
  std::unordered_map<std::string, std::unordered_set<LoopConn*>> waiters_;  // by dialog file
  // Oldest first: every hold lasts the same. An answered hold leaves it at once.
  std::list<Deadline> deadlines_;
  // Rooms whose dialog file changed by hand, and when to look at their held polls again.
  std::unordered_map<std::string, Clock::time_point> editsDue_;
  std::string reply_;
};

}  // namespace zorim
