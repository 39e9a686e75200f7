// History.h: a line of a reply without its line end, as the load generators read replies as
// bytes arrive (the lines themselves are read by protocol/HistoryLines).
#pragma once

#include <string_view>

#include "HistoryLines.h"

namespace bench {

inline std::string_view Chomp(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace bench
