// WriteJob.h: a request that changes files, on its way to the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReplyTo.h"
#include "SessionRules.h"

namespace zorim {

struct WriteJob {
  ReplyTo to;              // where the reply goes; abandoned with the job if never sent
  std::string line;        // the request line, without its line end
  bool moderator = false;  // a join's password was verified as the moderator's
  std::uint32_t peer = 0;  // the peer's IPv4 address, network order
  std::vector<std::string> files;  // the files it may change (Routing::files)
  JobSession session;              // on whose behalf, for a claimed name
};

}  // namespace zorim
