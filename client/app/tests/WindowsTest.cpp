// WindowsTest.cpp: the windows as the user meets them: the Tab walk, where the focus lands
// after a login, sizes and settings of controls, and a session save that must not leave.
#include <QtGui/private/qguiapplication_p.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QStyleOptionViewItem>
#include <QTest>
#include <memory>

#include "ClientUnderTest.h"

namespace zorim {

// The controls of each window in their declared tab order, nested ones in place.
const QStringList kLoginTabOrder = {"BtnEnter",  "EtName",    "CBNameChat", "EdPasswd",
                                    "BtnCreate", "EtNewChat", "BtnNewChat"};
const QStringList kChatTabOrder = {"MemChat", "GBNames", "EtText",  "BtnWrite",
                                   "EdKick",  "BtnKick", "ChkSound"};

ZorimApplication& App() { return static_cast<ZorimApplication&>(*qApp); }

class WindowsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ClientUnderTest> app_;

  // A client against a server that lets everyone in.
  void Start(const QByteArray& status = "Y") {
    app_ = std::make_unique<ClientUnderTest>([status](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{status + "\r\n1\r\nBob\r\n"} : FakeReply{"\r\n"};
    });
  }
  void Login() { app_->Login(); }

  // The names of the controls Tab visits, from the first one on, one round.
  static QStringList TabWalk(QWidget* window, const QString& first) {
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) return {"<window not active>"};
    window->findChild<QWidget*>(first)->setFocus(Qt::TabFocusReason);
    QStringList walk;
    for (int i = 0; i < 12; ++i) {
      QWidget* focus = QApplication::focusWidget();
      if (!focus) return walk << "<none>";
      if (!walk.isEmpty() && focus->objectName() == walk.front()) break;
      walk << focus->objectName();
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    return walk;
  }
  // The declared order, less the controls Tab cannot reach.
  static QStringList Reachable(QWidget* window, const QStringList& order) {
    QStringList reachable;
    for (const QString& name : order) {
      QWidget* control = window->findChild<QWidget*>(name);
      if (control && control->isVisible() && control->isEnabled() &&
          (control->focusPolicy() & Qt::TabFocus)) {
        reachable << name;
      }
    }
    return reachable;
  }

 private slots:
  void cleanup() { app_.reset(); }

  void TabWalkFollowsTheTabOrder_data() {
    QTest::addColumn<bool>("chat");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("login window") << false << QByteArray("Y");
    QTest::newRow("chat window, member") << true << QByteArray("Y");
    QTest::newRow("chat window, moderator") << true << QByteArray("YP");
  }
  void TabWalkFollowsTheTabOrder() {
    QFETCH(bool, chat);
    QFETCH(QByteArray, status);
    Start(status);
    QWidget* window = app_->client->FEnter.get();
    QStringList order = kLoginTabOrder;
    if (chat) {
      Login();
      app_->client->FChat->TmNew.stop();
      window = app_->client->FChat.get();
      order = kChatTabOrder;
    }
    const QStringList reachable = Reachable(window, order);
    QVERIFY(reachable.size() >= 3);
    QCOMPARE(TabWalk(window, reachable.front()), reachable);
  }

  void FocusIsInTheMessageFieldAfterEveryLogin_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("member") << QByteArray("Y");
    QTest::newRow("moderator") << QByteArray("YP");
  }
  void FocusIsInTheMessageFieldAfterEveryLogin() {
    QFETCH(QByteArray, status);
    Start(status);
    TFChat& chat = *app_->client->FChat;
    for (int round = 0; round < 2; ++round) {
      Login();
      QCOMPARE(chat.focusWidget(), chat.EtText);
      QTRY_COMPARE(QApplication::focusWidget(), chat.EtText);
      chat.MemChat->setFocus();  // the user clicks into the log, then leaves
      chat.close();
      QTRY_VERIFY(app_->client->FEnter->isVisible());
      QTRY_COMPARE(app_->client->Session.Outgoing(), 0);
    }
  }

  // Messages waiting for the server, each marked so in the log, and other lines after
  // them: each mark, and only it, becomes "sent" when its message goes out.
  void WaitingMarksEachBecomeSent() {
    Start();
    Login();
    TFChat& chat = *app_->client->FChat;
    chat.ShowUnsent(1, "Bob:>> one");
    chat.ShowUnsent(2, "Bob:>> two");
    chat.AppendToLog("Ann:>> three");
    chat.ShowSent(1);
    chat.AppendNote(QStringLiteral("→ Cid"));
    chat.ShowSent(2);
    QStringList lines = chat.MemChat->toPlainText().split('\n').mid(2);  // the room's line
    for (QString& line : lines) line = line.mid(6);                      // the time
    QCOMPARE(lines, (QStringList{QStringLiteral("Bob:>> one   (отправлено позже)"),
                                 QStringLiteral("Bob:>> two   (отправлено позже)"),
                                 QStringLiteral("Ann:>> three"), QStringLiteral("→ Cid")}));
  }

  void OuterSizesAndTheRoomSelector() {
    Start();
    TFEnter& enter = *app_->client->FEnter;
    QCOMPARE(enter.frameGeometry(), QRect(481, 142, 405, 338));
    QCOMPARE(app_->client->FChat->frameGeometry(), QRect(129, 143, 800, 600));
    // Made as small as it goes, the chat window still shows every control whole.
    TFChat& chat = *app_->client->FChat;
    chat.resize(600, 420);
    for (QWidget* control : chat.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (control->isWindow()) continue;
      QVERIFY2(chat.rect().contains(control->geometry()), qPrintable(control->objectName()));
    }
    chat.resize(784, 562);
    QComboBox& rooms = *enter.CBNameChat;
    QVERIFY(rooms.font().fixedPitch());
    QCOMPARE(rooms.font().pixelSize(), 12);
    QCOMPARE(rooms.focusPolicy() & Qt::TabFocus, 0);
    rooms.addItem("AllInZorim");
    QStyleOptionViewItem option;
    option.initFrom(rooms.view());
    QCOMPARE(rooms.view()->itemDelegate()->sizeHint(option, rooms.model()->index(0, 0)).height(),
             13);
  }

  // A login on a slow link says what it waits for, and for how long.
  void ALoginOnItsWaySaysSo() {
    app_ = std::make_unique<ClientUnderTest>([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n", 1600} : FakeReply{"\r\n"};
    });
    app_->client->FEnter->EtName->setText("Bob");
    QTest::mouseClick(app_->client->FEnter->BtnEnter, Qt::LeftButton);
    QCOMPARE(app_->client->FEnter->LbStatus->text(), QStringLiteral("Подключение к 127.0.0.1…"));
    QTRY_COMPARE_WITH_TIMEOUT(app_->client->FEnter->LbStatus->text(),
                              QStringLiteral("Подключение к 127.0.0.1… 1 с"), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(app_->client->FChat->isVisible(), 5000);
    QCOMPARE(app_->client->FEnter->LbStatus->text(), QString());
  }

  void SessionSaveKeepsTheUserInTheRoom() {
    Start();
    Login();
    LeaveWhenTheProgramEnds(App(), *app_->client);
    const int connections = app_->server.Connections();
    app_->client->FChat->TmNew.stop();
    // What the desktop sends for a session save, and for a logout that may be cancelled.
    QGuiApplicationPrivate::instance()->commitData();
    QTest::qWait(100);
    QVERIFY(app_->client->FChat->isVisible());
    QVERIFY(app_->client->Session.InRoom());
    QCOMPARE(app_->server.Connections(), connections);
    QVERIFY(!app_->server.Lines().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+"));
    App().SetBeforeQuit(nullptr);
  }

  void QuitLeavesOnceAndKeepsTheLog() {
    Start();
    Login();
    {
      QFile log("ConErr.log");
      QVERIFY(log.open(QIODevice::Append));
      log.write("earlier\r\n");
    }
    LeaveWhenTheProgramEnds(App(), *app_->client);
    // What quit(), SIGTERM and the end of the desktop session all come down to.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    App().SetBeforeQuit(nullptr);
    QVERIFY(!app_->client->Session.InRoom());
    QVERIFY(app_->client->FChat->isHidden());
    QTRY_COMPARE(app_->server.Lines().count("-AllInZorim.nms+AllInZorim.dlg+Bob+"), 1);
    QTest::qWait(100);
    QCOMPARE(app_->server.Lines().count("-AllInZorim.nms+AllInZorim.dlg+Bob+"), 1);
    QFile log("ConErr.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("earlier\r\n"));  // no start-up ran at the end
  }
};

}  // namespace zorim

int main(int argc, char** argv) {
  zorim::ZorimApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  zorim::WindowsTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "WindowsTest.moc"
