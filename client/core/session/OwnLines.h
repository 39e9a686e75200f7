// OwnLines.h: the user's own messages, shown in the log the moment they are sent, until the
// room's copy of each comes back; so that each shows once, in the place it was written.
#pragma once

#include <QByteArray>
#include <deque>
#include <optional>

namespace zorim {

// What a line the room brought is to the log.
struct Arrival {
  bool own = false;            // the copy of a message of the user's: not shown again
  std::optional<int> nowSent;  // the message whose "on its way" mark goes now
};

// A message is on its way from Shown until the server has it: its post request ended well
// (Sent), or its copy came back with the room's posts (Arrived), whichever comes first. Its
// copy is then looked for among the room's lines, once, oldest message first; a message
// sent whose copy never comes (a plain server's poll saw another post first) is forgotten
// after kKeptWithoutCopy newer ones.
class OwnLines {
 public:
  static constexpr std::size_t kKeptWithoutCopy = 16;

  // `line` (as the room's polls show it) is in the log, marked as on its way; `id` names it.
  void Shown(int id, const QByteArray& line);
  // The post request of `id` ended well: true when its mark is to go now (no copy took it
  // away before).
  bool Sent(int id);
  // A line of the room's.
  Arrival Arrived(const QByteArray& line);
  // A new login: nothing shown before is in the new log.
  void Clear() { lines_.clear(); }

 private:
  struct Line {
    int id = 0;
    QByteArray text;
    bool sent = false;    // the post request ended well
    bool copied = false;  // its copy came back
  };
  void ForgetOldSent();
  std::deque<Line> lines_;
};

}  // namespace zorim
