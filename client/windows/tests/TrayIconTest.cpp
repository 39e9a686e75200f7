// TrayIconTest.cpp: the unread count drawn on the tray icon, its tooltip, and which clicks on
// it ask for the chat window.
#include <QSignalSpy>
#include <QTest>

#include "TrayIcon.h"

namespace zorim {

class TrayIconTest : public QObject {
  Q_OBJECT

  // A picture no badge colour can hide in: a different colour in every pixel.
  static QPixmap Base(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) image.setPixel(x, y, qRgba(x * 3, y * 3, 90, 255));
    }
    return QPixmap::fromImage(image);
  }
  static QImage Image(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  }
  // The pixels of `a` and `b` that differ, within `area`.
  static int Differing(const QImage& a, const QImage& b, const QRect& area) {
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    }
    return differing;
  }

 private slots:
  // The upper part of the icon stays the program's; the badge is in the bottom-right
  // corner, and what it says depends on the count up to 99.
  void TheCountIsDrawnInTheCorner_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("other");  // a count that must look different (or 0: the same)
    QTest::addColumn<bool>("same");
    for (int side : {16, 22, 64}) {
      const QByteArray at = QByteArray::number(side) + " px, ";
      QTest::newRow(at + "1 and 2") << side << 1 << 2 << false;
      QTest::newRow(at + "7 and 77") << side << 7 << 77 << false;
      QTest::newRow(at + "99 and 100") << side << 99 << 100 << false;
      QTest::newRow(at + "100 and 250") << side << 100 << 250 << true;
    }
  }
  void TheCountIsDrawnInTheCorner() {
    QFETCH(int, side);
    QFETCH(int, count);
    QFETCH(int, other);
    QFETCH(bool, same);
    const QPixmap base = Base(side);
    const QImage plain = Image(base);
    QCOMPARE(Image(UnreadPixmap(base, 0)), plain);
    const QImage drawn = Image(UnreadPixmap(base, count));
    QCOMPARE(drawn.size(), plain.size());
    const int half = side / 2;
    QCOMPARE(Differing(drawn, plain, QRect(0, 0, side, side / 3)), 0);
    QVERIFY(Differing(drawn, plain, QRect(half, half, side - half, side - half)) >
            side * side / 10);
    const QImage otherDrawn = Image(UnreadPixmap(base, other));
    QCOMPARE(Differing(drawn, otherDrawn, drawn.rect()) == 0, same);
  }

  void ClicksThatBringTheChatBack_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("clicked");
    QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << 1;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 1;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << 0;
    QTest::newRow("middle button") << int(QSystemTrayIcon::MiddleClick) << 0;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << 0;
  }
  void ClicksThatBringTheChatBack() {
    QFETCH(int, reason);
    QFETCH(int, clicked);
    TrayIcon tray(QIcon(Base(32)));
    QSignalSpy clicks(&tray, &TrayIcon::Clicked);
    // As the desktop reports it, through the tray's own signal.
    emit tray.Tray.activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    QCOMPARE(clicks.size(), clicked);
  }

  // In a room the icon says the room and the count; without a tray on the desktop (as here,
  // offscreen) nothing shows and nothing fails.
  void ShownOnlyWhileInARoom() {
    TrayIcon tray(QIcon(Base(32)));
    QVERIFY(!tray.InRoom());
    QVERIFY(!tray.Tray.isVisible());
    tray.Show(QStringLiteral("Кухня"));
    QVERIFY(tray.InRoom());
    QCOMPARE(tray.Tray.isVisible(), QSystemTrayIcon::isSystemTrayAvailable());
    QCOMPARE(tray.Tray.toolTip(), QStringLiteral("ZORIM — комната «Кухня»\nНовых сообщений нет"));
    const QImage plain = Image(tray.Tray.icon().pixmap(32));
    QCOMPARE(plain, Image(Base(32)));

    tray.SetUnread(3);
    QCOMPARE(tray.Tray.toolTip(),
             QStringLiteral("ZORIM — комната «Кухня»\nНепрочитанных сообщений: 3"));
    QCOMPARE(Image(tray.Tray.icon().pixmap(32)), Image(UnreadPixmap(Base(32), 3)));

    tray.Hide();
    QVERIFY(!tray.InRoom());
    QVERIFY(!tray.Tray.isVisible());
    tray.Show(QStringLiteral("Офис"));  // a new login starts with nothing unread
    QCOMPARE(tray.Unread(), 0);
    QCOMPARE(tray.Tray.toolTip(), QStringLiteral("ZORIM — комната «Офис»\nНовых сообщений нет"));
    QCOMPARE(Image(tray.Tray.icon().pixmap(32)), plain);
  }
};

}  // namespace zorim

QTEST_MAIN(zorim::TrayIconTest)
#include "TrayIconTest.moc"
