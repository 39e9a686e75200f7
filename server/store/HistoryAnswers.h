// HistoryAnswers.h: the history probe and the extended polls, answered from the room
// history; the lines of the plain protocol are not looked at here.
#pragma once

#include <string>
#include <string_view>

#include "HistoryLines.h"
#include "RoomHistory.h"

namespace zorim {

class HistoryAnswers {
 public:
  explicit HistoryAnswers(const RoomHistory& history) : history_(history) {}

  // Gives false for every line but the probe and an extended poll, leaving `reply` alone.
  // For those it fills `reply` (emptied first) and gives true. An extended poll is answered
  // only when `plainPollAnswers()`, the plain poll of the same line, succeeds; otherwise it
  // fails the same way: closed with no reply.
  template <typename PlainPollAnswers>
  bool Answer(std::string_view line, PlainPollAnswers&& plainPollAnswers,
              std::string& reply) const {
    if (IsHistoryProbe(line)) {
      reply.assign(kHistoryProbeReply).append("\r\n");
      return true;
    }
    const std::optional<HistoryPoll> poll = ParseHistoryPoll(line);
    if (!poll) return false;
    reply.clear();
    if (plainPollAnswers()) history_.AppendReply(poll->dialogFile, poll->after, reply);
    return true;
  }

 private:
  const RoomHistory& history_;
};

}  // namespace zorim
