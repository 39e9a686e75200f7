// ProgramOptions.h: the options every ZORIM program takes, --help and --version.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace zorim {

// What a program says about itself and which arguments it leaves to others.
struct ProgramInfo {
  std::string_view name;   // "zorimserv"
  std::string_view usage;  // the --help text, ending in a newline
  // Options handed on untouched, each taking the next argument as its value
  // (the client's toolkit options such as "-platform").
  std::span<const std::string_view> passedWithValue = {};
  std::span<const std::string_view> passedAlone = {};
};

// Looks at the program's arguments before anything else starts. "--help" or "-h" prints
// the usage and "--version" the program's name and version, both to `out`; anything not
// passed on is an error of one line on `err`. Gives the exit status when the program
// should stop there (0 after help or version, 2 after an error), nothing when it may go on.
std::optional<int> HandleProgramOptions(const ProgramInfo& info, int argc, const char* const* argv,
                                        std::ostream& out, std::ostream& err);

// The line --version prints: "zorimserv 1.0".
void PrintVersion(std::string_view name, std::ostream& out);

}  // namespace zorim
