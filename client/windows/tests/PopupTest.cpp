// PopupTest.cpp: the popup's size follows its text, a newer notice replaces an older one, and
// it stands in the bottom-right corner, clear of the active window's title bar.
#include <QScreen>
#include <QStyle>
#include <QTest>

#include "PopupPlace.h"
#include "TFUved.h"

namespace zorim {

// Shows TFUved popups to check their size, corner, window flags and timer, and feeds plain
// rectangles to PopupPosition and TitleBar, so that the placing rules are checked apart from the
// real screen. Each table-driven test is a pair: the slot ending in _data fills the rows, and Qt
// Test runs the slot of the same name once per row. QRect's right() and bottom() name the last
// pixel inside the rectangle, which is why the edge cases and corner sums differ by one from x
// plus width. Tests that show a popup build their own, so none depends on another's notice or
// timer.
class PopupTest : public QObject {
  Q_OBJECT
 private slots:
  void SizedToItsTextOnOneLine() {
    TFUved popup;
    QVERIFY(popup.isHidden());
    popup.ShowNotice("Ann:>> hi");
    QVERIFY(popup.isVisible());
    QCOMPARE(popup.size(), popup.LbSoob->size());
    // No window of ours is active: the corner of the screen.
    const QRect available = popup.screen()->availableGeometry();
    QCOMPARE(popup.geometry().bottomRight(), available.bottomRight());
    const QSize small = popup.size();

    popup.ShowNotice("Ann:>> " + QString(200, QChar(0x0416)));
    QVERIFY(popup.width() > 5 * small.width());
    // An unchanged height proves that the long text is not wrapped, even when it is wider than the
    // screen.
    QCOMPARE(popup.height(), small.height());
    QCOMPARE(popup.size(), popup.LbSoob->size());
    QCOMPARE(popup.x(), available.x());  // wider than the screen: from its left edge
    QCOMPARE(popup.geometry().bottom(), available.bottom());
    QCOMPARE(popup.LbSoob->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(popup.palette().color(QPalette::Window), QColor(Qt::black));
  }

  void NeverTakesTheFocusAndStaysOnTop() {
    TFUved popup;
    QVERIFY(popup.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(popup.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(popup.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    // The flag above refuses focus at the window system; this attribute keeps Qt from activating
    // the popup when it is shown.
    QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(popup.focusPolicy(), Qt::NoFocus);
  }

  // Screen 0,0 1000x700 less a panel at the bottom: free area 0,0 1000x680. Popups 200x20.
  void PlacedClearOfTheTitleBar_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("titleBar");
    QTest::addColumn<QPoint>("at");
    // False only where no place both on the screen and off the bar is expected.
    QTest::addColumn<bool>("clear");
    const QRect screen(0, 0, 1000, 680);
    const QSize popup(200, 20);
    QTest::newRow("no active window") << screen << popup << QRect() << QPoint(800, 660) << true;
    QTest::newRow("maximized window, bar at the top")
        << screen << popup << QRect(0, 0, 1000, 24) << QPoint(800, 660) << true;
    QTest::newRow("window in the corner, bar elsewhere")
        << screen << popup << QRect(600, 400, 400, 24) << QPoint(800, 660) << true;
    // The corner covers rows 660 to 679 and the bar rows 650 to 673, so the popup moves up to 650
    // - 20 = 630.
    QTest::newRow("window low down: above its bar")
        << screen << popup << QRect(500, 650, 500, 24) << QPoint(800, 630) << true;
    // The bar covers columns 0 to 799 and the popup starts at 800: neighbours do not overlap. One
    // more column, in the next row, forces the move.
    QTest::newRow("bar ends one pixel left of the corner")
        << screen << popup << QRect(0, 650, 800, 24) << QPoint(800, 660) << true;
    QTest::newRow("bar touches the corner")
        << screen << popup << QRect(0, 650, 801, 24) << QPoint(800, 630) << true;
    // Rows 637 to 660 reach the popup's first row, 660, so it goes to 637 - 20 = 617. A bar one
    // row higher ends at 659 and leaves the corner free.
    QTest::newRow("bar one pixel into the corner's top row")
        << screen << popup << QRect(0, 637, 1000, 24) << QPoint(800, 617) << true;
    QTest::newRow("bar ends one pixel above the corner")
        << screen << popup << QRect(0, 636, 1000, 24) << QPoint(800, 660) << true;
    // The free area does not start at 0,0: the corner is 1000 + 800 - 200 = 1600 across and 100 +
    // 600 - 20 = 680 down, and the bar at 690 lifts the popup to 670.
    QTest::newRow("second screen to the right, offset")
        << QRect(1000, 100, 800, 600) << popup << QRect(1500, 690, 300, 24) << QPoint(1600, 670)
        << true;
    // Above the bar would be 15 - 20 = -5, off the screen, so the popup keeps its row and goes to
    // 700 - 200 = 500.
    QTest::newRow("short screen: left of the bar")
        << QRect(0, 0, 1000, 50) << popup << QRect(700, 15, 300, 24) << QPoint(500, 30) << true;
    // Neither way out fits: above gives -5 and left gives 100 - 200 = -100. Staying on the screen
    // wins over keeping clear of the bar.
    QTest::newRow("short screen, bar across: the corner still")
        << QRect(0, 0, 1000, 50) << popup << QRect(100, 15, 900, 24) << QPoint(800, 30) << false;
    QTest::newRow("popup wider than the screen")
        << screen << QSize(1500, 20) << QRect() << QPoint(0, 660) << true;
    QTest::newRow("popup wider than the screen, bar low down")
        << screen << QSize(1500, 20) << QRect(0, 650, 400, 24) << QPoint(0, 630) << true;
  }
  void PlacedClearOfTheTitleBar() {
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QRect, titleBar);
    QFETCH(QPoint, at);
    QFETCH(bool, clear);
    const QPoint placed = PopupPosition(available, size, titleBar);
    QCOMPARE(placed, at);
    // A popup wider than the free area cannot lie inside it, so those rows are held only to the
    // exact position.
    if (size.width() <= available.width()) QVERIFY(available.contains(QRect(placed, size)));
    QCOMPARE(!QRect(placed, size).intersects(titleBar), clear);
  }

  void TitleBarOfAWindow_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("contents");
    QTest::addColumn<bool>("hasTitle");
    QTest::addColumn<QRect>("bar");
    // The bar is as wide as the frame and as high as the gap above the contents: 80 - 50 = 30.
    QTest::newRow("frame known") << QRect(100, 50, 800, 600) << QRect(104, 80, 792, 566) << true
                                 << QRect(100, 50, 800, 30);
    // Equal rectangles leave no gap to measure, so the given height of 22 is used: 80 - 22 = 58.
    QTest::newRow("frame not told: a guess above the contents")
        << QRect(100, 80, 792, 566) << QRect(100, 80, 792, 566) << true << QRect(100, 58, 792, 22);
    QTest::newRow("frameless") << QRect(100, 80, 300, 20) << QRect(100, 80, 300, 20) << false
                               << QRect();
  }
  void TitleBarOfAWindow() {
    QFETCH(QRect, frame);
    QFETCH(QRect, contents);
    QFETCH(bool, hasTitle);
    QFETCH(QRect, bar);
    QCOMPARE(TitleBar(frame, contents, 22, hasTitle), bar);
  }

  // The popup keeps clear of the title bar of this program's active window, even one that
  // was moved down so far that its bar is in the popup's corner.
  void ClearOfTheActiveWindowsTitleBar() {
    QWidget window;
    const QRect available = window.screen()->availableGeometry();
    // Puts the right edge on the screen's last column and leaves five rows of contents visible, so
    // the bar above them falls into the popup's corner.
    window.setGeometry(available.right() - 299, available.bottom() - 4, 300, 200);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QRect bar = TitleBar(window.frameGeometry(), window.geometry(),
                               window.style()->pixelMetric(QStyle::PM_TitleBarHeight), true);
    TFUved popup;
    popup.ShowNotice("Ann:>> hi");
    const QRect corner(available.bottomRight() - QPoint(popup.width() - 1, popup.height() - 1),
                       popup.size());
    // Guards the setup: if the bar missed the corner, the checks below would prove nothing about
    // moving out of its way.
    QVERIFY(bar.intersects(corner));
    QVERIFY(!popup.geometry().intersects(bar));
    QVERIFY(available.contains(popup.geometry()));
    QCOMPARE(popup.geometry().bottom(), bar.top() - 1);
    QCOMPARE(popup.geometry().right(), available.right());
  }

  void NewerNoticeRestartsTheThreeSeconds() {
    TFUved popup;
    popup.ShowNotice("first");
    QCOMPARE(popup.TOff.interval(), 3000);
    QTest::qWait(100);
    const int leftBefore = popup.TOff.remainingTime();
    popup.ShowNotice("second");
    QCOMPARE(popup.LbSoob->text(), QString("second"));
    // About 2900 ms are left after the wait; only a restarted timer can show more.
    QVERIFY(popup.TOff.remainingTime() > leftBefore);
    // Calls the timer's handler directly instead of waiting for the three seconds to pass.
    popup.TOffTimer();
    QVERIFY(popup.isHidden());
    QVERIFY(!popup.TOff.isActive());
  }
};

}  // namespace zorim

QTEST_MAIN(zorim::PopupTest)
#include "PopupTest.moc"
