// PasswordPrompt.h: reading the moderator password from a person or from a pipe.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace zorim {

// Reads a new password from `in`. From a terminal (`terminal` true) it prompts on `err`,
// reads twice and gives nothing, after saying so on `err`, when the two differ; when `in`
// is the process's standard input on a terminal, what is typed is not echoed. From a
// pipe or file it reads the first line. A CR before the line end is dropped either way.
std::optional<std::string> ReadNewPassword(std::istream& in, std::ostream& err, bool terminal);

}  // namespace zorim
