// Blocking.h: one request on a blocking connection to the chat server on 127.0.0.1, for the
// questions a load generator asks before its load, and for its posts.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

#include "Proc.h"

namespace bench {

sockaddr_in Loopback(int port);

// Sends `bytes` (whole lines) and gives everything until the server closes, or nothing when
// the request fails; 5 s at most for each send and read. `sentAt`: when the bytes went out.
std::optional<std::string> Ask(int port, const std::string& bytes,
                               Clock::time_point* sentAt = nullptr);

}  // namespace bench
