// ServerState.h: the server's only state in memory, shared by all rooms and connections.
#pragma once

#include <string>

namespace zorim {

struct ServerState {
  std::string LastJoined;  // user name of the most recent join request, accepted or not
  std::string LastLeft;    // user name of the most recent leave request
};

}  // namespace zorim
