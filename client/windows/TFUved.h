// TFUved.h: the popup that flashes a message of another user for three seconds.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace zorim {

class TFUved : public QWidget {
  Q_OBJECT
 public:
  explicit TFUved(QWidget* parent = nullptr);

  // Replaces any notice on show with `text`, sized to it, for 3000 ms from now, in the
  // bottom-right corner of the screen and clear of the active window's title bar
  // (PopupPosition).
  void ShowNotice(const QString& text);
  void TOffTimer();

  QLabel* LbSoob;
  QTimer TOff;

 signals:
  // The user clicked the notice; it has hidden.
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace zorim
