// PopupTest.cpp: the popup's size follows its text, and a newer notice replaces an older one.
#include <QTest>

#include "TFUved.h"

namespace zorim {

class PopupTest : public QObject {
  Q_OBJECT
 private slots:
  void SizedToItsTextOnOneLine() {
    TFUved popup;
    QVERIFY(popup.isHidden());
    popup.ShowNotice("Ann:>> hi");
    QVERIFY(popup.isVisible());
    QCOMPARE(popup.size(), popup.LbSoob->size());
    QCOMPARE(popup.pos(), QPoint(0, 0));
    const QSize small = popup.size();

    popup.ShowNotice("Ann:>> " + QString(200, QChar(0x0416)));
    QVERIFY(popup.width() > 5 * small.width());
    QCOMPARE(popup.height(), small.height());
    QCOMPARE(popup.size(), popup.LbSoob->size());
    QCOMPARE(popup.LbSoob->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(popup.palette().color(QPalette::Window), QColor(Qt::black));
  }

  void NeverTakesTheFocusAndStaysOnTop() {
    TFUved popup;
    QVERIFY(popup.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(popup.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(popup.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(popup.focusPolicy(), Qt::NoFocus);
  }

  void NewerNoticeRestartsTheThreeSeconds() {
    TFUved popup;
    popup.ShowNotice("first");
    QCOMPARE(popup.TOff.interval(), 3000);
    QTest::qWait(100);
    const int leftBefore = popup.TOff.remainingTime();
    popup.ShowNotice("second");
    QCOMPARE(popup.LbSoob->text(), QString("second"));
    QVERIFY(popup.TOff.remainingTime() > leftBefore);
    popup.TOffTimer();
    QVERIFY(popup.isHidden());
    QVERIFY(!popup.TOff.isActive());
  }
};

}  // namespace zorim

QTEST_MAIN(zorim::PopupTest)
#include "PopupTest.moc"
