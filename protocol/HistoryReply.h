// HistoryReply.h: a whole history reply, read at once: for the web side, the tests and the
// bench, which have all its bytes (the desktop client reads it line by line as it comes).
#pragma once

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
// each with CR LF.
std::optional<HistoryReply> ReadHistoryReply(std::string_view bytes);

}  // namespace zorim
