// OwnLines.cpp: which of the room's lines are the user's own, already shown.
#include "OwnLines.h"

#include <algorithm>

namespace zorim {

void OwnLines::Shown(int id, const QByteArray& line) { lines_.push_back({id, line}); }

bool OwnLines::Sent(int id) {
  const auto it =
      std::find_if(lines_.begin(), lines_.end(), [id](const Line& l) { return l.id == id; });
  if (it == lines_.end()) return false;
  if (it->copied) {
    lines_.erase(it);
    return false;
  }
  it->sent = true;
  ForgetOldSent();
  return true;
}

// The oldest first: a message sent twice in a row shows twice in a history, and each copy
// takes the message it came from.
Arrival OwnLines::Arrived(const QByteArray& line) {
  const auto it = std::find_if(lines_.begin(), lines_.end(),
                               [&line](const Line& l) { return !l.copied && l.text == line; });
  if (it == lines_.end()) return {};
  if (it->sent) {
    lines_.erase(it);
    return {true, std::nullopt};
  }
  // Here before the post request ended: the server has the message all the same.
  it->copied = true;
  return {true, it->id};
}

void OwnLines::ForgetOldSent() {
  std::size_t waiting = 0;
  for (const Line& l : lines_) waiting += l.sent;
  for (auto it = lines_.begin(); it != lines_.end() && waiting > kKeptWithoutCopy;) {
    if (!it->sent) {
      ++it;
      continue;
    }
    it = lines_.erase(it);
    --waiting;
  }
}

}  // namespace zorim
