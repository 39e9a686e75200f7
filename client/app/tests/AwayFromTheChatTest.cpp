// AwayFromTheChatTest.cpp: the tray icon while in a room, the unread count on it, what a
// click on it does, and the sound check box with its remembered setting, against a
// scripted server.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <memory>

#include "ClientUnderTest.h"
#include "Encoding.h"

namespace zorim {

class AwayFromTheChatTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ClientUnderTest> app_;
  QByteArray poll_;  // what every poll gets back
  QByteArray status_ = "Y";
  int beeps_ = 0;

  static void WriteFile(const char* name, const QByteArray& bytes) { WriteTestFile(name, bytes); }
  static QByteArray ReadFile(const char* name) { return ReadTestFile(name); }
  // A client whose folder holds `sound` as zvuk.txt, unless null.
  void Start(const QByteArray& sound = QByteArray()) {
    QList<std::pair<QString, QByteArray>> files;
    if (!sound.isNull()) files.append({"zvuk.txt", sound});
    app_ = std::make_unique<ClientUnderTest>(
        [this](const QByteArray& line) {
          if (line.startsWith('+')) return FakeReply{status_ + "\r\n1\r\nBob\r\n"};
          if (line.startsWith('?')) return FakeReply{poll_ + "\r\n"};
          return FakeReply{"\r\n"};
        },
        files);
    Hooks();
  }
  // Another run of the program in the same folder.
  void NewClient() {
    app_->NewClient();
    Hooks();
  }
  void Hooks() {
    app_->client->FChat->SetAlert([](QWidget*) {});
    app_->client->FChat->SetBeep([this] { ++beeps_; });
  }
  TFChat& Chat() { return *app_->client->FChat; }
  TrayIcon& Tray() { return *app_->client->FTray; }
  void Login() {
    app_->Login();
    Chat().TmNew.stop();  // the tests tick by hand
  }
  // The server's polls answer `line` from now on; ticks until the log shows it.
  bool Deliver(const QByteArray& line) {
    poll_ = line;
    for (int i = 0; i < 400; ++i) {
      if (Chat().MemChat->toPlainText().contains(FromWire(line))) return true;
      Chat().TmNewTimer();
      QTest::qWait(5);
    }
    return false;
  }
  // Another window of the program is where the user works.
  void WorkElsewhere(QWidget& other) {
    other.setGeometry(100, 100, 300, 200);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
  }

 private slots:
  void cleanup() {
    app_.reset();
    poll_.clear();
    status_ = "Y";
    beeps_ = 0;
  }

  // The tray icon comes with the login and goes with the leave; a new login starts with
  // nothing unread.
  void TheTrayIconBelongsToTheRoom() {
    Start();
    QVERIFY(!Tray().InRoom());
    QVERIFY(!Tray().Tray.isVisible());
    for (int round = 0; round < 2; ++round) {
      Login();
      QVERIFY(Tray().InRoom());
      QCOMPARE(Tray().Tray.isVisible(), QSystemTrayIcon::isSystemTrayAvailable());
      QCOMPARE(Tray().Tray.toolTip(), TrayToolTip("AllInZorim", 0));
      QWidget other;
      WorkElsewhere(other);
      QVERIFY(Deliver("Ann:>> round " + QByteArray::number(round)));
      QCOMPARE(Tray().Unread(), 1);
      Chat().close();
      QTRY_VERIFY(app_->client->FEnter->isVisible());
      QVERIFY(!Tray().InRoom());
      QVERIFY(!Tray().Tray.isVisible());
      QTRY_COMPARE(app_->client->Session.Outgoing(), 0);
    }
  }

  // Messages of others count while the user is elsewhere; coming back reads them.
  void UnreadCountsWhatCameWhileAway_data() {
    QTest::addColumn<bool>("away");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<int>("unread");
    QTest::newRow("away, two of others")
        << true << QList<QByteArray>{"Ann:>> one", "Cid:>> two"} << 2;
    QTest::newRow("away, own message") << true << QList<QByteArray>{"Bob:>> mine"} << 0;
    QTest::newRow("away, others and own")
        << true << QList<QByteArray>{"Ann:>> one", "Bob:>> mine", "Ann:>> three"} << 2;
    QTest::newRow("in the window") << false << QList<QByteArray>{"Ann:>> one", "Cid:>> two"} << 0;
  }
  void UnreadCountsWhatCameWhileAway() {
    QFETCH(bool, away);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(int, unread);
    Start();
    Login();
    QWidget other;
    if (away) WorkElsewhere(other);
    for (const QByteArray& message : messages) {
      // The offscreen platform activates every window it shows, the popup too (a desktop
      // does not give it the focus): the user comes back to the chat before each message.
      if (!away) {
        Chat().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Chat()));
      }
      QVERIFY(Deliver(message));
    }
    QCOMPARE(Chat().Unread().Count(), unread);
    QCOMPARE(Tray().Unread(), unread);
    QCOMPARE(Tray().Tray.toolTip(), TrayToolTip("AllInZorim", unread));

    Chat().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Chat()));
    QTRY_COMPARE(Tray().Unread(), 0);
    QCOMPARE(Tray().Tray.toolTip(), TrayToolTip("AllInZorim", 0));
  }

  // A click on the tray icon brings the chat window back, as a click on the popup does.
  void ATrayClickBringsTheChatBack_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("back");
    QTest::newRow("behind, click") << "behind" << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("behind, double click") << "behind" << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("minimized, click") << "minimized" << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("behind, context menu") << "behind" << int(QSystemTrayIcon::Context) << false;
  }
  void ATrayClickBringsTheChatBack() {
    QFETCH(QString, state);
    QFETCH(int, reason);
    QFETCH(bool, back);
    Start();
    Login();
    QWidget other;
    if (state == "minimized") {
      Chat().showMinimized();
      QTRY_VERIFY(Chat().isMinimized());
    } else {
      WorkElsewhere(other);
    }
    QVERIFY(Deliver("Ann:>> hi"));
    QCOMPARE(Tray().Unread(), 1);
    Chat().MemChat->setFocus();
    emit Tray().Tray.activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    if (!back) {
      QTest::qWait(50);
      QVERIFY(!Chat().isActiveWindow());
      QCOMPARE(Tray().Unread(), 1);
      return;
    }
    QVERIFY(!Chat().isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(&Chat()));
    QTRY_COMPARE(QApplication::focusWidget(), Chat().EtText);
    QTRY_COMPARE(Tray().Unread(), 0);
  }

  // Off unless the file says "1"; on, each message of another user sounds once.
  void SoundForMessagesOfOthers_data() {
    QTest::addColumn<QByteArray>("file");  // null: no zvuk.txt
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("beeps");
    QTest::newRow("no file") << QByteArray() << QByteArray("Ann:>> hi") << false << 0;
    QTest::newRow("off") << QByteArray("0\r\n") << QByteArray("Ann:>> hi") << false << 0;
    QTest::newRow("on") << QByteArray("1\r\n") << QByteArray("Ann:>> hi") << true << 1;
    QTest::newRow("on, own message") << QByteArray("1\r\n") << QByteArray("Bob:>> hi") << true << 0;
  }
  void SoundForMessagesOfOthers() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, message);
    QFETCH(bool, checked);
    QFETCH(int, beeps);
    Start(file);
    QCOMPARE(Chat().ChkSound->text(), QStringLiteral("Звук"));
    QCOMPARE(Chat().ChkSound->isChecked(), checked);
    Login();
    QVERIFY(Deliver(message));
    QTest::qWait(20);  // a few more polls with the same line: no more sounds
    for (int i = 0; i < 3; ++i) Chat().TmNewTimer();
    QTest::qWait(20);
    QCOMPARE(beeps_, beeps);
  }

  // The choice is the user's click, kept for the next run of the program.
  void TheSoundChoiceIsRemembered() {
    Start();
    QVERIFY(!Chat().ChkSound->isChecked());
    QCOMPARE(ReadFile("zvuk.txt"), QByteArray("<missing>"));  // reading writes nothing
    Chat().ChkSound->click();
    QCOMPARE(ReadFile("zvuk.txt"), QByteArray("1\r\n"));
    NewClient();
    QVERIFY(Chat().ChkSound->isChecked());
    Login();
    QVERIFY(Deliver("Ann:>> hi"));
    QCOMPARE(beeps_, 1);
    Chat().ChkSound->click();
    QCOMPARE(ReadFile("zvuk.txt"), QByteArray("0\r\n"));
    QVERIFY(Deliver("Ann:>> again"));
    QCOMPARE(beeps_, 1);
    NewClient();
    QVERIFY(!Chat().ChkSound->isChecked());
  }

  // A setting that cannot be written is a line in the error log, never a box.
  void ASoundSettingNotWrittenGoesToTheLog() {
    Start();
    QVERIFY(QDir().mkdir("zvuk.txt"));
    QCOMPARE(ReadFile("ConErr.log"), QByteArray());
    Chat().ChkSound->click();
    QVERIFY(app_->display->shown.isEmpty());
    QCOMPARE(ReadFile("ConErr.log").count("\r\n"), 1);
  }

  // The check box stands clear of every other control, at the normal size and in a bigger
  // window, in both modes.
  void TheCheckBoxCoversNothing_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QSize>("outer");
    QTest::newRow("member, normal size") << QByteArray("Y") << QSize(800, 600);
    QTest::newRow("moderator, normal size") << QByteArray("YP") << QSize(800, 600);
    QTest::newRow("moderator, bigger") << QByteArray("YP") << QSize(1000, 800);
  }
  void TheCheckBoxCoversNothing() {
    QFETCH(QByteArray, status);
    QFETCH(QSize, outer);
    status_ = status;
    Start();
    Login();
    TFChat& chat = Chat();
    chat.showNormal();
    const QSize frame = chat.frameGeometry().size() - chat.size();
    chat.resize(outer - frame);
    QTRY_COMPARE(chat.frameGeometry().size(), outer);
    QTRY_COMPARE(chat.BtnWrite->geometry().right(), chat.ChkSound->geometry().right());
    const QRect box = chat.ChkSound->geometry();
    QVERIFY(chat.ChkSound->isVisible());
    QVERIFY(chat.rect().contains(box));
    QVERIFY(box.width() >= chat.ChkSound->sizeHint().width());
    int others = 0;
    for (QWidget* control : chat.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (control == chat.ChkSound || control->isHidden()) continue;
      ++others;
      QVERIFY2(!control->geometry().intersects(box), qPrintable(control->objectName()));
    }
    QVERIFY(others >= 5);  // the log, the names, the field, the button, the room line
  }
};

}  // namespace zorim

int main(int argc, char** argv) {
  zorim::ZorimApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  zorim::AwayFromTheChatTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "AwayFromTheChatTest.moc"
