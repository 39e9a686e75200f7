// AdminTool.h: the operator's commands that prepare rooms and the moderator password.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zorim {

// Where zorimadm works and how it meets the operator.
struct AdminSettings {
  // The folder that holds the chat directory and the moderator password setting, like
  // the server's working directory.
  std::string workDir = ".";
  // The password is typed by a person: asked twice, without echo on a real terminal.
  bool terminalInput = false;
  // How room and user names are typed and shown (the files hold Windows-1251).
  std::string terminalCharset = "UTF-8";
  // The running server that carries out a leave.
  std::string serverHost = "127.0.0.1";
  std::uint16_t serverPort = 6991;
};

// Runs `zorimadm` with `args` (without the program name). Reads a password from `in`.
// Gives the exit status: 0 when all went well, 1 when a command failed, 2 for a bad
// command line, 3 when `rooms` found a room whose count and list disagree.
int RunAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, const AdminSettings& settings = {});

}  // namespace zorim
