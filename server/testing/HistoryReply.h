// HistoryReply.h: reads back a whole history reply, for tests.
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

// The reply's header and entries; nothing unless the bytes are exactly one header line and
// as many entry lines as it announces, each with CR LF.
std::optional<HistoryReply> ReadHistoryReply(std::string_view bytes);

}  // namespace zorim
