// Fields.h: splits a request line into its "+"-closed fields and checks file names.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorim {

// Raised for a line whose fields cannot be taken, or a field that is no safe file name.
class MalformedRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParsedFields {
  std::vector<std::string> fields;
  std::size_t rest = 0;  // index of the first byte after the last closing "+"
};

// Takes `count` fields starting at `start` (1 is the first character), each closed by
// the next "+", which is consumed. Throws MalformedRequest when a field is not closed
// before the end of the line; never reads past the line.
ParsedFields ParseFields(std::string_view line, std::size_t start, std::size_t count);

// True for a name that stays inside the chat directory: non-empty, no "/", no "\" and no
// NUL, neither "." nor "..".
bool IsValidFileName(std::string_view name);

// Whether `name` can name a room: a valid file name without "+" (it would shift a
// request's fields), byte 26, CR or LF, and not beginning with "?" or "-" (a post to it
// would read as a poll or a leave; "+" as a join).
bool IsValidRoomName(std::string_view name);

// Throws MalformedRequest unless IsValidFileName(name).
void RequireFileName(std::string_view name);

}  // namespace zorim
