// MemberList.cpp: lists from replies, and their differences.
#include "MemberList.h"

#include <string>

#include "HistoryLines.h"

namespace zorim {

QList<QByteArray> MemberList::FromJoinReply(const QList<QByteArray>& reply) {
  QList<QByteArray> names;
  for (qsizetype i = 2; i < reply.size(); ++i) {
    if (reply[i].contains(kHistoryMark)) break;  // byte 26 ends the list for every reader
    names.append(reply[i]);
  }
  return names;
}

std::optional<std::pair<std::uint64_t, QList<QByteArray>>> MemberList::FromListReply(
    const QList<QByteArray>& reply) {
  if (reply.isEmpty()) return std::nullopt;
  const auto header = ParseMembersHeader(std::string_view(reply[0].data(), reply[0].size()));
  if (!header || reply.size() != static_cast<qsizetype>(header->second) + 1) return std::nullopt;
  return std::pair{header->first, reply.mid(1)};
}

void MemberList::Reset(QList<QByteArray> names) { names_ = std::move(names); }

MemberChanges MemberList::Update(QList<QByteArray> names) {
  MemberChanges changes;
  for (const QByteArray& name : names) {
    if (!names_.contains(name)) changes.joined.append(name);
  }
  for (const QByteArray& name : names_) {
    if (!names.contains(name)) changes.left.append(name);
  }
  names_ = std::move(names);
  return changes;
}

}  // namespace zorim
