// JoinReply.cpp: reading the reply to a join.
#include "JoinReply.h"

#include <algorithm>

#include "HistoryLines.h"
#include "TextFile.h"

namespace zorim {

JoinStatus JoinStatusOf(std::string_view statusLine) {
  if (statusLine == "Y") return JoinStatus::Joined;
  if (statusLine == "YP") return JoinStatus::JoinedAsModerator;
  // This also takes in an empty line, so ReadJoinReply turns that away before it asks.
  return JoinStatus::Taken;
}

std::optional<JoinAnswer> ReadJoinReply(std::string_view bytes, std::string_view name) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;  // a line cut short
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  if (lines.empty() || lines[0].empty()) return std::nullopt;
  JoinAnswer reply;
  reply.status = JoinStatusOf(lines[0]);
  // Returning here leaves count at 0 and names empty, and whatever follows the status line is
  // ignored.
  if (reply.status == JoinStatus::Taken) return reply;
  if (lines.size() < 2) return std::nullopt;
  const std::optional<int> count = ParseCount(lines[1]);
  if (!count) return std::nullopt;
  reply.count = *count;
  // Names start at the third line, after status and count. The first line holding the mark ends
  // them, and it and later lines are not read.
  for (std::size_t i = 2; i < lines.size() && lines[i].find(kHistoryMark) == std::string_view::npos;
       ++i) {
    reply.names.emplace_back(lines[i]);
  }
  // A list cut exactly between two lines still looks whole, so the joiner's own name must be in
  // it.
  if (std::find(reply.names.begin(), reply.names.end(), name) == reply.names.end()) {
    return std::nullopt;
  }
  return reply;
}

}  // namespace zorim
