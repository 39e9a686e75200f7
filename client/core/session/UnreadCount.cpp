// UnreadCount.cpp: counting what the user has not seen, and its wording.
#include "UnreadCount.h"

namespace zorim {

bool UnreadCount::MessageArrived(bool windowActive) {
  if (windowActive) return false;
  ++count_;
  return true;
}

bool UnreadCount::Reset() {
  const bool changed = count_ != 0;
  count_ = 0;
  return changed;
}

QString BadgeText(int count) {
  if (count <= 0) return {};
  if (count > 99) return QStringLiteral("99+");
  return QString::number(count);
}

QString TrayToolTip(const QString& room, int count) {
  const QString where = QStringLiteral("ZORIM — комната «%1»").arg(room);
  if (count <= 0) return where + QStringLiteral("\nНовых сообщений нет");
  return where + QStringLiteral("\nНепрочитанных сообщений: %1").arg(count);
}

}  // namespace zorim
