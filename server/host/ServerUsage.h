// ServerUsage.h: what zorimserv --help says.
#pragma once

#include <string_view>

namespace zorim {

// Gives the server's help text as one joined literal; the port and paths are typed into it, so
// changing them elsewhere leaves it as is.
inline constexpr std::string_view kServerUsage =
    "usage: zorimserv [--help | --version]\n"
    "Runs the ZORIM chat server in the current folder until it is stopped: the rooms are\n"
    "in ./dialogi/, the moderator password hash in ./moderator.hash (see zorimadm).\n"
    "It listens on TCP port 6991 on every IPv4 address and writes its few messages to\n"
    "standard error.\n";

}  // namespace zorim
