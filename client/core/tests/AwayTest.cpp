// AwayTest.cpp: what the user finds after being away from the chat window: the unread count,
// its badge and tooltip, and the remembered sound setting.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "SoundSetting.h"
#include "TestFiles.h"
#include "UnreadCount.h"

namespace zorim {

class AwayTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString Path(const char* name) const { return dir_.filePath(name); }
  void Write(const char* name, const QByteArray& bytes) const { WriteTestFile(Path(name), bytes); }
  QByteArray Read(const char* name) const { return ReadTestFile(Path(name)); }

 private slots:
  void cleanup() {
    QFile::remove(Path("zvuk.txt"));
    QDir(Path("zvuk.txt")).removeRecursively();
  }

  // Events, space-separated: "away" a message of another user while the window is not
  // active, "here" one while it is, "activated" the window becomes active, "login" a new
  // login. Each event that changes the count is marked with "*" in `changes`.
  void CountsOnlyWhatCameWhileAway_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("changes");
    QTest::newRow("nothing") << "" << 0 << "";
    QTest::newRow("read as they come") << "here here" << 0 << "- -";
    QTest::newRow("away twice") << "away away" << 2 << "* *";
    QTest::newRow("back clears") << "away away activated" << 0 << "* * *";
    QTest::newRow("after coming back") << "away activated here away" << 1 << "* * - *";
    QTest::newRow("active again, nothing new") << "activated" << 0 << "-";
    QTest::newRow("new login") << "away away login" << 0 << "* * *";
    QTest::newRow("login, then away") << "away login away" << 1 << "* * *";
  }
  void CountsOnlyWhatCameWhileAway() {
    QFETCH(QString, events);
    QFETCH(int, count);
    QFETCH(QString, changes);
    UnreadCount unread;
    QStringList marks;
    for (const QString& event : events.split(' ', Qt::SkipEmptyParts)) {
      bool changed = false;
      if (event == "away") {
        changed = unread.MessageArrived(false);
      } else if (event == "here") {
        changed = unread.MessageArrived(true);
      } else if (event == "activated") {
        changed = unread.WindowActivated();
      } else if (event == "login") {
        changed = unread.Reset();
      } else {
        QFAIL(qPrintable("unknown event " + event));
      }
      marks << (changed ? "*" : "-");
    }
    QCOMPARE(unread.Count(), count);
    QCOMPARE(marks.join(' '), changes);
  }

  void BadgeAndToolTip_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("tooltip");
    const QString room = QStringLiteral("ZORIM — комната «Кухня»\n");
    QTest::newRow("none") << 0 << "" << room + QStringLiteral("Новых сообщений нет");
    QTest::newRow("one") << 1 << "1" << room + QStringLiteral("Непрочитанных сообщений: 1");
    QTest::newRow("two digits") << 42 << "42"
                                << room + QStringLiteral("Непрочитанных сообщений: 42");
    QTest::newRow("last shown") << 99 << "99"
                                << room + QStringLiteral("Непрочитанных сообщений: 99");
    QTest::newRow("beyond") << 100 << "99+"
                            << room + QStringLiteral("Непрочитанных сообщений: 100");
  }
  void BadgeAndToolTip() {
    QFETCH(int, count);
    QFETCH(QString, badge);
    QFETCH(QString, tooltip);
    QCOMPARE(BadgeText(count), badge);
    QCOMPARE(TrayToolTip(QStringLiteral("Кухня"), count), tooltip);
  }

  void SoundIsOnOnlyWhenTheFileSaysSo_data() {
    QTest::addColumn<QByteArray>("file");  // null: no file
    QTest::addColumn<bool>("on");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("on") << QByteArray("1\r\n") << true;
    QTest::newRow("on, lf, no line end") << QByteArray("1") << true;
    QTest::newRow("on, blanks around") << QByteArray(" 1 \n") << true;
    QTest::newRow("off") << QByteArray("0\r\n") << false;
    QTest::newRow("on in the second line only") << QByteArray("0\r\n1\r\n") << false;
    QTest::newRow("other words") << QByteArray("yes\r\n") << false;
    QTest::newRow("eleven") << QByteArray("11\r\n") << false;
  }
  void SoundIsOnOnlyWhenTheFileSaysSo() {
    QFETCH(QByteArray, file);
    QFETCH(bool, on);
    if (!file.isNull()) Write("zvuk.txt", file);
    QCOMPARE(SoundSetting(Path("configip.txt")).Read(), on);
  }

  void SoundSettingRoundTrip() {
    const SoundSetting sound(Path("configip.txt"));
    QCOMPARE(QFileInfo(sound.Path()).absoluteFilePath(),
             QFileInfo(Path("zvuk.txt")).absoluteFilePath());
    for (bool on : {true, false, true}) {
      sound.Write(on);
      QCOMPARE(Read("zvuk.txt"), QByteArray(on ? "1\r\n" : "0\r\n"));
      QCOMPARE(sound.Read(), on);
    }
  }

  // A file that cannot be written is named in the error, and reads as off.
  void SoundSettingThatCannotBeWritten() {
    QVERIFY(QDir(dir_.path()).mkdir("zvuk.txt"));
    const SoundSetting sound(Path("configip.txt"));
    try {
      sound.Write(true);
      QFAIL("no error");
    } catch (const std::runtime_error& error) {
      QVERIFY2(QString::fromStdString(error.what()).contains(Path("zvuk.txt")), error.what());
    }
    QVERIFY(!sound.Read());
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::AwayTest)
#include "AwayTest.moc"
