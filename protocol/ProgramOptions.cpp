// ProgramOptions.cpp: --help, --version and the error for anything else.
#include "ProgramOptions.h"

#include <algorithm>
#include <ostream>

#include "Version.h"

namespace zorim {
namespace {

bool OneOf(std::span<const std::string_view> names, std::string_view arg) {
  return std::find(names.begin(), names.end(), arg) != names.end();
}

// Toolkit options may come as "--style" and as "-style=fusion"; both mean "-style".
std::string_view OptionName(std::string_view arg) {
  if (arg.starts_with("--")) arg.remove_prefix(1);
  return arg.substr(0, arg.find('='));
}

}  // namespace

void PrintVersion(std::string_view name, std::ostream& out) {
  out << name << " " << kVersion << "\n";
}

std::optional<int> HandleProgramOptions(const ProgramInfo& info, int argc, const char* const* argv,
                                        std::ostream& out, std::ostream& err) {
  // Help and version win wherever they stand, so "zorim -platform xcb --help" still helps.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out << info.usage;
      return 0;
    }
    if (arg == "--version") {
      PrintVersion(info.name, out);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::string_view name = OptionName(arg);
    // A program's own switch ("--no-web") as it stands; a toolkit's in either form.
    if (OneOf(info.passedAlone, arg) || OneOf(info.passedAlone, name)) continue;
    const bool valueAttached = arg.find('=') != std::string_view::npos;
    // A program's own ("--web-host") as it stands, a toolkit's in either form.
    const bool withValue = OneOf(info.passedWithValue, arg.substr(0, arg.find('='))) ||
                           OneOf(info.passedWithValue, name);
    if (withValue && valueAttached) continue;
    if (withValue && i + 1 < argc) {
      ++i;
      continue;
    }
    if (withValue) {
      err << info.name << ": option '" << arg << "' needs a value (see " << info.name
          << " --help)\n";
    } else {
      err << info.name << ": unknown argument '" << arg << "' (see " << info.name << " --help)\n";
    }
    return 2;
  }
  return std::nullopt;
}

}  // namespace zorim
