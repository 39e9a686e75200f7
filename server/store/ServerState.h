// ServerState.h: who joined and who left last, shared by all rooms and connections (the
// writer sets them; the I/O threads answer ":>>" and ":<<" from the copy it publishes).
#pragma once

#include <string>

namespace zorim {

struct ServerState {
  std::string LastJoined;  // user name of the most recent join request, accepted or not
  std::string LastLeft;    // user name of the most recent leave request
};

}  // namespace zorim
