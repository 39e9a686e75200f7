// SessionRules.h: what the writer lets a line do to a claimed name, and what a handled line
// does to the sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SessionTable.h"

namespace zorim {

// On whose behalf a job comes (SessionLines.h).
struct JobSession {
  enum class Act {
    None,      // a plain line
    Claim,     // a join that claims its name
    As,        // a line of the session `key`
    Rejoin,    // the session `key` is back after its name was freed: join it again
    Operator,  // the operator's leave
  };
  Act act = Act::None;
  std::string key;
  std::optional<std::uint64_t> id;  // As: the post's number within the session
};

enum class Verdict {
  Handle,         // the line goes to the handler
  Refuse,         // it names a name claimed by another: nothing is stored or replied
  AlreadyStored,  // a post sent again whose first sending was stored: nothing more to do
};

// Whether a line may be handled: a post under a claimed name (its dialog's claim) only from
// the session that owns it; a leave of a claimed name (its list's claim) from that session,
// a moderator session of the same room, or the operator. Lines that name no claimed name are
// handled as ever. A line that cannot be read is left to the handler to refuse.
Verdict Judge(const SessionTable& sessions, std::string_view line, const JobSession& job);

// After the handler took the line and wrote `output`: a claimed join that joined makes its
// session and tells its token (one more line); a leave ends or removes the sessions of the
// name; a session's numbered post is remembered.
void Settle(SessionTable& sessions, std::string_view line, const JobSession& job, bool moderator,
            std::string& output);

}  // namespace zorim
