// HistoryReply.cpp: a whole history reply, read at once.
#include "HistoryReply.h"

namespace zorim {

std::optional<HistoryReply> ReadHistoryReply(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  if (lines.empty()) return std::nullopt;
  const auto header = ParseHistoryHeader(lines.front());
  if (!header || lines.size() != header->count + 1) return std::nullopt;
  HistoryReply reply{*header, {}};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto entry = ParseHistoryEntry(lines[i]);
    if (!entry) return std::nullopt;
    reply.entries.push_back(std::move(*entry));
  }
  return reply;
}

}  // namespace zorim
