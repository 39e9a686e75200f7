// AdminTool.h: the operator's commands that prepare rooms and the moderator password.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zorim {

// Runs `zorimadm` with `args` (without the program name) in the folder `workDir`, which
// holds the chat directory and the moderator password setting like the server's working
// directory. Reads a password from `in`. Gives the exit status: 0 when all went well.
int RunAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err, const std::string& workDir = ".");

}  // namespace zorim
