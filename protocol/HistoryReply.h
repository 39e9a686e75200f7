// HistoryReply.h: a whole history reply, or member list reply, read at once: for the web
// side, the tests and the bench, which have all its bytes (the desktop client reads them
// line by line as they come).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryLines.h"

namespace zorim {

struct HistoryReply {
  HistoryHeader header;
  std::vector<HistoryEntry> entries;
};

// The reply's header (with the member list's GEN, when it carries one) and entries; nothing
// unless the bytes are exactly one header line and as many entry lines as it announces,
// each with CR LF. `timed`: a reply to a poll that asked for times.
std::optional<HistoryReply> ReadHistoryReply(std::string_view bytes, bool timed = false);

struct MemberListReply {
  std::uint64_t generation = 0;
  std::vector<std::string> names;  // in the list's order, an empty line an empty name
};

// A member list line's reply: its header and as many names as it announces, each line with
// CR LF; nothing for anything else (a list cut short, a plain server's poll reply).
std::optional<MemberListReply> ReadMembersReply(std::string_view bytes);

}  // namespace zorim
