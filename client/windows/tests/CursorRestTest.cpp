// CursorRestTest.cpp: a focused field stops redrawing its cursor once the user has left
// the program alone, and a key brings the blinking back.
#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>

#include "CursorRest.h"

namespace zorim {

// Counts the paints of the widget it watches.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

class CursorRestTest : public QObject {
  Q_OBJECT

  // The paints of `field` over `ms` milliseconds.
  static int PaintsWithin(QLineEdit& field, int ms) {
    PaintCounter counter(&field);
    QTest::qWait(ms);
    return counter.Paints;
  }

 private slots:
  void init() { QGuiApplication::styleHints()->setCursorFlashTime(200); }

  void TheCursorRestsAndAKeyWakesIt() {
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&field));
    CursorRest rest(300);
    QVERIFY2(PaintsWithin(field, 250) >= 2, "the cursor blinks at first");
    QTRY_VERIFY(rest.Resting());
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    QTest::qWait(50);  // the last redraw of the still cursor
    QCOMPARE(PaintsWithin(field, 500), 0);

    QTest::keyClick(&field, Qt::Key_A);
    QVERIFY(!rest.Resting());
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 200);
    QCOMPARE(field.text(), QString("a"));
    QVERIFY2(PaintsWithin(field, 250) >= 2, "the cursor blinks again");
    QTRY_VERIFY(rest.Resting());
  }

  // A program whose blinking is off stays that way, and the blink time is given back when
  // the rest ends with the program.
  void TheBlinkTimeIsKept() {
    {
      CursorRest rest(50);
      QTRY_VERIFY(rest.Resting());
    }
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 200);
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    CursorRest off(50);
    QTest::qWait(120);
    QVERIFY(!off.Resting());
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
  }
};

}  // namespace zorim

QTEST_MAIN(zorim::CursorRestTest)
#include "CursorRestTest.moc"
