// RequestKind.cpp: recognises the kind of a request line.
#include "RequestKind.h"

namespace zorim {

RequestKind Classify(std::string_view line) {
  if (line == kHangupLine) return RequestKind::Hangup;
  // This has to come before the tests below, since front() needs at least one character.
  if (line.empty()) return RequestKind::Empty;
  if (line.front() == '+') return RequestKind::Join;
  if (line == kQueryLastJoinedLine) return RequestKind::QueryLastJoined;
  if (line == kQueryLastLeftLine) return RequestKind::QueryLastLeft;
  if (line.front() == '-') return RequestKind::Leave;
  if (line.front() == '?') return RequestKind::Poll;
  // A near miss such as ":>>x" fails the exact matches above and ends up here as a post.
  return RequestKind::Post;
}

}  // namespace zorim
