// HistoryReply.h: the one reader of a history reply, line by line as the lines arrive (the
// desktop client) or from all its bytes at once (the web side, the tests and the bench); and
// the member list's reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryLines.h"

namespace zorim {

struct HistoryReply {
  HistoryHeader header;
  std::vector<HistoryEntry> entries;
};

// Reads an extended poll's reply line by line (each line without its line end).
class HistoryReplyReader {
 public:
  enum class Progress {
    More,   // more lines to come
    Whole,  // the header and as many entries as it announces, or one line that is no header
    Bad,    // an entry that does not parse, or a line after the whole reply
  };
  // `timed`: a reply to a poll that asked for times.
  explicit HistoryReplyReader(bool timed = false) : timed_(timed) {}

  Progress Take(std::string_view line);
  Progress State() const { return state_; }
  // Lines taken so far.
  std::size_t Taken() const { return taken_; }
  // The history reply read, once its first line was a header.
  const std::optional<HistoryReply>& History() const { return reply_; }
  // The first line when it is no header: a server that read the line as a plain poll.
  const std::string& Plain() const { return plain_; }

 private:
  bool timed_;
  Progress state_ = Progress::More;
  std::size_t taken_ = 0;
  std::optional<HistoryReply> reply_;
  std::string plain_;
};

// The reply's header (with the member list's GEN, when it carries one) and entries; nothing
// unless the bytes are exactly one header line and as many entry lines as it announces,
// each with CR LF. `timed`: a reply to a poll that asked for times.
std::optional<HistoryReply> ReadHistoryReply(std::string_view bytes, bool timed = false);

struct MemberListReply {
  std::uint64_t generation = 0;
  std::vector<std::string> names;  // in the list's order, an empty line an empty name
};

// A member list line's reply: its header and as many names as it announces, each line with
// CR LF; nothing for anything else (a list cut short, a plain server's poll reply).
std::optional<MemberListReply> ReadMembersReply(std::string_view bytes);

}  // namespace zorim
