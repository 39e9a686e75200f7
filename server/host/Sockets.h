// Sockets.h: the few socket calls of the server, on plain descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zorim {

// A non-blocking listening socket on `address`:`port` (0: any free port), with
// SO_REUSEADDR (a restarted server binds while the last run's connections linger; a second
// live listener is still refused) and deferred accept (a connection is handed over once
// its first bytes are there). Throws std::system_error with the errno of the failing step.
int Listen(const std::string& address, std::uint16_t port);

// The port a socket is bound to.
std::uint16_t LocalPort(int fd);

// Sends what fits without waiting. Gives the number of bytes sent, or -1 when the peer is
// gone (the rest can never be sent).
ssize_t SendSome(int fd, std::string_view bytes);

// The end of every connection: sending is shut down, then the socket is closed.
void Finish(int fd);

}  // namespace zorim
