// History.h: the few things of the history lines the load generators read as bytes arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HistoryLines.h"

namespace bench {

struct Header {
  std::string epoch;
  std::uint64_t newest = 0;
  std::uint64_t count = 0;
};

// A history reply's header line, without its line end, as the server's own reader reads it.
inline std::optional<Header> ParseHeader(std::string_view line) {
  const std::optional<zorim::HistoryHeader> header = zorim::ParseHistoryHeader(line);
  if (!header) return std::nullopt;
  return Header{zorim::FormatEpoch(header->epoch), header->newest, header->count};
}

inline std::string_view Chomp(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace bench
