// TrayIcon.h: the program's icon in the system tray while the user is in a room, with the
// number of unread messages drawn on it.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace zorim {

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  // `icon` is the program's icon; the count is drawn on a copy of it.
  explicit TrayIcon(QIcon icon, QObject* parent = nullptr);

  // The user is in `room`: the icon shows, without a count, where the desktop has a tray.
  // Without a tray nothing shows and nothing fails; the count is still kept.
  void Show(const QString& room);
  // The user left: the icon goes.
  void Hide();
  // Draws `count` on the icon and says it, with the room, in the tooltip.
  void SetUnread(int count);
  bool InRoom() const { return inRoom_; }
  int Unread() const { return count_; }

  // Handler, callable directly by tests: a click or a double click asks for the chat
  // window; the context menu and the middle button do not.
  void TrayActivated(QSystemTrayIcon::ActivationReason reason);

  QSystemTrayIcon Tray;

 signals:
  void Clicked();

 private:
  void Update();

  QIcon icon_;
  QString room_;
  int count_ = 0;
  bool inRoom_ = false;
};

// `base` with `count` (BadgeText) in white on a red badge in its bottom-right corner, the
// rest of the picture left as it is; `base` itself when the count is 0. A null `base` is
// drawn on as a transparent square of 64 pixels.
QPixmap UnreadPixmap(const QPixmap& base, int count);

}  // namespace zorim
