// CursorRest.h: the text cursor stops blinking when the user has left the program alone,
// as desktops do, so that a chat window nobody types in redraws nothing while the room is
// quiet. Any key, click or focus change in the application brings the blinking back.
#pragma once

#include <QObject>
#include <QTimer>

namespace zorim {

// How long the cursor blinks after the user's last key, click or focus change.
inline constexpr int kCursorRestMs = 10000;

class CursorRest : public QObject {
  Q_OBJECT

 public:
  // Watches every input event of the application. The blink time in force now is the one
  // brought back after a rest.
  explicit CursorRest(int restMs = kCursorRestMs, QObject* parent = nullptr);
  ~CursorRest() override;

  bool Resting() const { return resting_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Rest();
  void Wake();

  QTimer rest_;
  int flashMs_;
  bool resting_ = false;
};

}  // namespace zorim
