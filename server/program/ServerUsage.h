// ServerUsage.h: what zorimserv --help says.
#pragma once

#include <string_view>

namespace zorim {

inline constexpr std::string_view kServerUsage =
    "usage: zorimserv [--no-web] [--web-host NAME]... [--web-cert FILE --web-key FILE]\n"
    "                 [--help | --version]\n"
    "Runs the ZORIM chat server in the current folder until it is stopped: the rooms are\n"
    "in ./dialogi/, the moderator password hash in ./moderator.hash (see zorimadm).\n"
    "It listens on TCP port 6991 on every IPv4 address, serves the web client (the chat\n"
    "in a browser) on TCP port 6992, and writes its few messages to standard error.\n"
    "  --no-web          do not serve the web client; port 6992 stays free\n"
    "  --web-host NAME   serve the web client under NAME as well (repeatable; also the\n"
    "                    names in ZORIM_WEB_HOSTS, separated by spaces); it is always\n"
    "                    served under an IP address, localhost and this machine's name\n"
    "  --web-cert FILE   serve the web client over HTTPS with this certificate (PEM, the\n"
    "                    chain after it), instead of plain HTTP\n"
    "  --web-key FILE    the certificate's private key (PEM, without a passphrase)\n"
    "Browsers allow notifications only over HTTPS (or on localhost). A certificate from\n"
    "the office's own CA, which the PCs trust, is best; a self-signed one will do, but\n"
    "each browser warns about it until the user accepts it or web.crt is imported as\n"
    "trusted:\n"
    "  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \\\n"
    "    -days 825 -keyout web.key -out web.crt -subj /CN=chat.office.lan \\\n"
    "    -addext subjectAltName=DNS:chat.office.lan,IP:192.168.1.10\n"
    "(the server's name and address on the LAN). See zorimserv(8).\n";

}  // namespace zorim
