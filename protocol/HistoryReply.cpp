// HistoryReply.cpp: a whole history reply, read at once.
#include "HistoryReply.h"

namespace zorim {

namespace {

// The lines of a whole reply, or nothing when it does not end with a line end.
std::optional<std::vector<std::string_view>> LinesOf(std::string_view bytes) {
  std::vector<std::string_view> lines;
  // Each pass cuts one line off the front, so "a\r\nb\r\n" gives "a" and "b". Empty input gives an
  // empty list rather than nothing, which is why both callers also test for empty.
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    // The lines are views into the caller's bytes and stay valid only as long as those do.
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace

std::optional<MemberListReply> ReadMembersReply(std::string_view bytes) {
  const std::optional<std::vector<std::string_view>> lines = LinesOf(bytes);
  if (!lines || lines->empty()) return std::nullopt;
  const auto header = ParseMembersHeader(lines->front());
  // The header line itself is the extra one: a count of 2 needs exactly 3 lines, so missing and
  // surplus lines both fail.
  if (!header || lines->size() != header->second + 1) return std::nullopt;
  MemberListReply reply{header->first, {}};
  for (std::size_t i = 1; i < lines->size(); ++i) reply.names.emplace_back((*lines)[i]);
  return reply;
}

HistoryReplyReader::Progress HistoryReplyReader::Take(std::string_view line) {
  if (state_ != Progress::More) return state_ = Progress::Bad;
  ++taken_;
  if (!reply_) {
    const auto header = ParseHistoryHeader(line);
    if (!header) {
      plain_ = std::string(line);
      return state_ = Progress::Whole;
    }
    reply_ = HistoryReply{*header, {}};
  } else {
    auto entry = timed_ ? ParseTimedEntry(line) : ParseHistoryEntry(line);
    if (!entry) return state_ = Progress::Bad;
    reply_->entries.push_back(std::move(*entry));
  }
  if (reply_->entries.size() == reply_->header.count) state_ = Progress::Whole;
  return state_;
}

std::optional<HistoryReply> ReadHistoryReply(std::string_view bytes, bool timed) {
  const std::optional<std::vector<std::string_view>> lines = LinesOf(bytes);
  if (!lines) return std::nullopt;
  HistoryReplyReader reader(timed);
  for (std::string_view line : *lines) reader.Take(line);
  if (reader.State() != HistoryReplyReader::Progress::Whole || !reader.History()) {
    return std::nullopt;
  }
  return reader.History();
}

}  // namespace zorim
