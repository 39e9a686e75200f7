// MemberList.h: the room's member list as the client knows it, and what a new state of it
// says about who came and who went.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>

namespace zorim {

struct MemberChanges {
  QList<QByteArray> joined;  // in the order of the new list
  QList<QByteArray> left;    // in the order of the old list
};

class MemberList {
 public:
  // The names a join reply gives (its lines after the status and the count), up to the
  // end of the list.
  static QList<QByteArray> FromJoinReply(const QList<QByteArray>& reply);
  // The names of a list line's reply, or nothing when it is not one.
  static std::optional<std::pair<std::uint64_t, QList<QByteArray>>> FromListReply(
      const QList<QByteArray>& reply);

  // A new login: the list from the join reply.
  void Reset(QList<QByteArray> names);
  // A new state of the list: what changed since the one before.
  MemberChanges Update(QList<QByteArray> names);
  const QList<QByteArray>& Names() const { return names_; }
  bool Contains(const QByteArray& name) const { return names_.contains(name); }

 private:
  QList<QByteArray> names_;
};

}  // namespace zorim
