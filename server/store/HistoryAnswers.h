// HistoryAnswers.h: the history probe, the extended polls and the held polls, answered from
// the room history; the lines of the plain protocol are not looked at here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HistoryLines.h"
#include "RoomHistory.h"
#include "StoreError.h"

namespace zorim {

// A held poll waiting for its room: what its client has seen.
struct HeldPoll {
  std::string dialogFile;
  std::uint64_t after = 0;
  std::uint64_t epoch = 0;
  std::string lastMessage;  // what the plain poll of the room gave when it was held
  std::string membersFile;
  std::optional<std::uint64_t> members;  // the member list's GEN its client knows, if it asked
  std::string session;  // the key of the session it was asked for, if any: its owner is there
  bool times = false;   // its posts with their times
};

enum class HistoryAnswer {
  NotHistory,  // any line but the probe and the extended and held polls
  Answered,    // the reply is ready (empty: closed with no reply)
  Hold,        // a held poll with nothing to say yet
};

class HistoryAnswers {
 public:
  explicit HistoryAnswers(const RoomHistory& history) : history_(history) {}

  // For the probe and the extended polls fills `reply` (emptied first). An extended poll
  // is answered only when `plainPoll()` (the last message, or nothing when the plain poll
  // of the same line fails) gives a message; otherwise it fails the same way: closed with
  // no reply. A held poll whose room has nothing after its number gives Hold, with `held`
  // filled and `reply` holding the answer to give should it not wait; without `held`, it
  // is answered at once.
  //
  // `membersGen(membersFile)` gives the GEN of a room's member list now (or nothing when it
  // cannot be read), for the held polls that name one.
  template <typename PlainPoll, typename MembersGen>
  HistoryAnswer Answer(std::string_view line, PlainPoll&& plainPoll, MembersGen&& membersGen,
                       std::string& reply, HeldPoll* held = nullptr) const {
    if (IsHistoryProbe(line)) {
      reply.assign(kHistoryProbeReply).append("\r\n");
      return HistoryAnswer::Answered;
    }
    std::optional<HistoryPoll> poll = ParseHistoryPoll(line);
    if (!poll) return HistoryAnswer::NotHistory;
    reply.clear();
    std::optional<std::string> last = plainPoll();
    if (!last) return HistoryAnswer::Answered;
    HistoryHeader header;
    try {
      header = history_.AppendReply(poll->dialogFile, poll->after, reply,
                                    {poll->times, poll->upto.value_or(kMaxHistoryEntries)});
    } catch (const StoreError&) {
      reply.clear();  // the history cannot be read now: closed with no reply, as a failed poll
      return HistoryAnswer::Answered;
    }
    bool listChanged = false;
    if (poll->members) {
      if (const std::optional<std::uint64_t> now = membersGen(poll->membersFile)) {
        AddMembers(*now, reply);
        listChanged = *now != *poll->members;
      }
    }
    const bool otherHistory = poll->epoch && *poll->epoch != header.epoch;
    if (!poll->wait || !held || header.count > 0 || header.newest != *poll->after || listChanged ||
        otherHistory) {
      return HistoryAnswer::Answered;
    }
    *held = {std::move(poll->dialogFile), *poll->after, header.epoch, std::move(*last),
             poll->membersFile,           poll->members,  {},           poll->times};
    return HistoryAnswer::Hold;
  }

  // Puts the member list's GEN at the end of the reply's header line.
  static void AddMembers(std::uint64_t generation, std::string& reply) {
    const std::size_t end = reply.find("\r\n");
    if (end != std::string::npos) reply.insert(end, " " + FormatEpoch(generation));
  }

  // The reply a held poll gets now (the extended poll's), and the header it carries; nothing,
  // with `reply` empty, when the room's history cannot be read now.
  std::optional<HistoryHeader> Compose(const HeldPoll& held, std::string& reply) const {
    reply.clear();
    try {
      return history_.AppendReply(held.dialogFile, held.after, reply,
                                  {held.times, kMaxHistoryEntries});
    } catch (const StoreError&) {
      reply.clear();
      return std::nullopt;
    }
  }

  // Whether a held poll is answered now that its room's history is at `now`: when the room
  // has a post after its number, a history other than the one it saw, or a member list in
  // another state than the one it named; or, given the
  // room's `lastMessage` read afresh after its dialog file changed, when that is not what
  // it saw.
  static bool Due(const HeldPoll& held, const HistoryHeader& now,
                  const std::string* lastMessage = nullptr) {
    return now.count > 0 || now.newest != held.after || now.epoch != held.epoch ||
           (lastMessage && *lastMessage != held.lastMessage) ||
           (held.members && now.members && *now.members != *held.members);
  }

 private:
  const RoomHistory& history_;
};

}  // namespace zorim
