// RequestKind.h: the kinds of request line and how a line is recognised.
#pragma once

#include <string_view>

namespace zorim {

enum class RequestKind {
  Hangup,           // exactly "OTK/\"
  Empty,            // an empty line: always a failed request
  Join,             // "+" members "+" dialog "+" name "+" password "+"
  QueryLastJoined,  // exactly ":>>"
  QueryLastLeft,    // exactly ":<<"
  Leave,            // "-" members "+" dialog "+" name "+"
  Poll,             // "?" members "+" dialog "+"
  Post,             // members "+" dialog "+" message
};

inline constexpr std::string_view kHangupLine = "OTK/\\";
inline constexpr std::string_view kQueryLastJoinedLine = ":>>";
inline constexpr std::string_view kQueryLastLeftLine = ":<<";

// The first rule that fits decides, in the order of the enum above.
RequestKind Classify(std::string_view line);

}  // namespace zorim
