// UnreadCount.h: the messages of others that came while the chat window was not the active
// window, and how their number is shown on the tray icon.
#pragma once

#include <QString>

namespace zorim {

// Counts from a login on. A message that arrives while the user works in the chat window is
// read as it arrives; the others wait until the window becomes active again.
class UnreadCount {
 public:
  // A message of another user arrived. Returns whether the count changed.
  bool MessageArrived(bool windowActive);
  // The chat window became the active window: everything is read. Returns whether the
  // count changed.
  bool WindowActivated() { return Reset(); }
  // A new login starts from nothing. Returns whether the count changed.
  bool Reset();
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

// The number as drawn on the icon: empty for none, the number up to 99, "99+" beyond; a
// tray icon has no room for a third digit.
QString BadgeText(int count);

// The tray icon's tooltip: the program, the room and the number of unread messages.
QString TrayToolTip(const QString& room, int count);

}  // namespace zorim
