// Fields.cpp: field parsing of request lines.
#include "Fields.h"

namespace zorim {

ParsedFields ParseFields(std::string_view line, std::size_t start, std::size_t count) {
  ParsedFields parsed;
  std::size_t pos = start - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t plus = pos <= line.size() ? line.find('+', pos) : std::string_view::npos;
    if (plus == std::string_view::npos) throw MalformedRequest("field not closed by '+'");
    parsed.fields.emplace_back(line.substr(pos, plus - pos));
    pos = plus + 1;
  }
  parsed.rest = pos;
  return parsed;
}

bool IsValidFileName(std::string_view name) {
  // A NUL would end the path early and make several names one file.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsValidRoomName(std::string_view name) {
  // A post line begins with the room's file name, so its first byte must not be a kind
  // marker.
  return IsValidFileName(name) && name.front() != '?' && name.front() != '-' &&
         name.find_first_of("+\x1A\r\n") == std::string_view::npos;
}

void RequireFileName(std::string_view name) {
  if (!IsValidFileName(name)) throw MalformedRequest("not a file name of the chat directory");
}

}  // namespace zorim
