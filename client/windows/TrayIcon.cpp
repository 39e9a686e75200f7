// TrayIcon.cpp: the tray icon and the badge drawn on it.
#include "TrayIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "UnreadCount.h"

namespace zorim {
namespace {

// Tray icons come in these sizes; each one is drawn for itself, since a badge scaled down
// from a large picture loses its digits.
constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};

}  // namespace

QPixmap UnreadPixmap(const QPixmap& base, int count) {
  const QString text = BadgeText(count);
  if (text.isEmpty()) return base;
  QPixmap picture = base;
  if (picture.isNull()) {
    picture = QPixmap(64, 64);
    picture.fill(Qt::transparent);
  }
  const QSizeF area = picture.deviceIndependentSize();
  const qreal side = std::min(area.width(), area.height());
  // The badge takes the lower part of the icon, so that the picture above it still says
  // which program this is.
  const qreal height = side * 0.6;
  QFont font;
  font.setBold(true);
  font.setPixelSize(std::max(1, qRound(height * 0.85)));
  qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
  const qreal room = side - height * 0.2;
  if (textWidth > room) {
    font.setPixelSize(std::max(1, qRound(font.pixelSize() * room / textWidth)));
    textWidth = QFontMetricsF(font).horizontalAdvance(text);
  }
  const qreal width = std::min(side, std::max(height, textWidth + height * 0.2));
  const QRectF badge(area.width() - width, area.height() - height, width, height);

  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(210, 0, 0));
  painter.drawRoundedRect(badge, height / 2, height / 2);
  painter.setPen(Qt::white);
  painter.setFont(font);
  painter.drawText(badge, Qt::AlignCenter, text);
  return picture;
}

TrayIcon::TrayIcon(QIcon icon, QObject* parent) : QObject(parent), icon_(std::move(icon)) {
  connect(&Tray, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { TrayActivated(reason); });
  Update();
}

void TrayIcon::Show(const QString& room) {
  room_ = room;
  count_ = 0;
  inRoom_ = true;
  Update();
}

void TrayIcon::Hide() {
  inRoom_ = false;
  count_ = 0;
  Tray.hide();
}

void TrayIcon::SetUnread(int count) {
  count_ = count;
  Update();
}

void TrayIcon::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
    emit Clicked();
  }
}

void TrayIcon::Update() {
  QIcon icon;
  for (int size : kTraySizes) {
    icon.addPixmap(UnreadPixmap(icon_.pixmap(QSize(size, size)), count_));
  }
  Tray.setIcon(icon);
  Tray.setToolTip(TrayToolTip(room_, count_));
  // A tray that comes up later (the panel started after the program) gets the icon on the
  // next change.
  if (inRoom_ && !Tray.isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) Tray.show();
}

}  // namespace zorim
