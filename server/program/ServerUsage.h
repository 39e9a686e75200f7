// ServerUsage.h: what zorimserv --help says.
#pragma once

#include <string_view>

namespace zorim {

// Holds the help text as one literal joined from pieces, each ending in its own line break. The
// ports, paths and option names are written out by hand, so a change to the constants or options
// the program uses has to be repeated here.
inline constexpr std::string_view kServerUsage =
    "usage: zorimserv [--no-web] [--web-host NAME]... [--help | --version]\n"
    "Runs the ZORIM chat server in the current folder until it is stopped: the rooms are\n"
    "in ./dialogi/, the moderator password hash in ./moderator.hash (see zorimadm).\n"
    "It listens on TCP port 6991 on every IPv4 address, serves the web client (the chat\n"
    "in a browser) on TCP port 6992, and writes its few messages to standard error.\n"
    "  --no-web          do not serve the web client; port 6992 stays free\n"
    "  --web-host NAME   serve the web client under NAME as well (repeatable; also the\n"
    "                    names in ZORIM_WEB_HOSTS, separated by spaces); it is always\n"
    "                    served under an IP address, localhost and this machine's name\n";

}  // namespace zorim
