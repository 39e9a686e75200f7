// WindowsTest.cpp: the windows as the user meets them: the Tab walk, where the focus lands
// after a login, sizes and settings of controls, and a session save that must not leave.
#include <QtGui/private/qguiapplication_p.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <memory>

#include "FakeServer.h"
#include "RecordingDisplay.h"
#include "StartClient.h"

namespace zorim {

// The controls of each window in their declared tab order, nested ones in place.
const QStringList kLoginTabOrder = {"BtnEnter",  "EtName",    "CBNameChat", "EdPasswd",
                                    "BtnCreate", "EtNewChat", "BtnNewChat"};
const QStringList kChatTabOrder = {"MemChat", "GBNames", "EtText",  "BtnWrite",
                                   "EdKick",  "BtnKick", "ChkSound"};

ZorimApplication& App() { return static_cast<ZorimApplication&>(*qApp); }

class WindowsTest : public QObject {
  Q_OBJECT

  QString startDir_ = QDir::currentPath();
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<FakeServer> server_;
  std::unique_ptr<NoDisplay> display_;
  std::unique_ptr<Client> client_;

  // A client whose settings name 127.0.0.1, against a server that lets everyone in.
  void Start(const QByteArray& status = "Y") {
    dir_ = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(dir_->path());
    QFile config("configip.txt");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("127.0.0.1\r\n");
    config.close();
    server_ = std::make_unique<FakeServer>([status](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{status + "\r\n1\r\nBob\r\n"} : FakeReply{"\r\n"};
    });
    display_ = std::make_unique<NoDisplay>();
    client_ = std::make_unique<Client>(*display_, server_->Port());
    client_->Show();
  }
  void Login() {
    client_->FEnter->EtName->setText("Bob");
    QTest::mouseClick(client_->FEnter->BtnEnter, Qt::LeftButton);
    QTRY_VERIFY(client_->FChat->isVisible());
  }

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
  void cleanup() {
    client_.reset();
    server_.reset();
    QDir::setCurrent(startDir_);
    dir_.reset();
  }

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
    QWidget* window = client_->FEnter.get();
    QStringList order = kLoginTabOrder;
    if (chat) {
      Login();
      client_->FChat->TmNew.stop();
      window = client_->FChat.get();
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
    TFChat& chat = *client_->FChat;
    for (int round = 0; round < 2; ++round) {
      Login();
      QCOMPARE(chat.focusWidget(), chat.EtText);
      QTRY_COMPARE(QApplication::focusWidget(), chat.EtText);
      chat.MemChat->setFocus();  // the user clicks into the log, then leaves
      chat.close();
      QTRY_VERIFY(client_->FEnter->isVisible());
      QTRY_COMPARE(client_->Session.Outgoing(), 0);
    }
  }

  // Messages waiting for the server, each marked so in the log, and other lines after
  // them: each mark, and only it, becomes "sent" when its message goes out.
  void WaitingMarksEachBecomeSent() {
    Start();
    Login();
    TFChat& chat = *client_->FChat;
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

  // A message on its way: greyed and marked at the end of the log the moment it is sent,
  // lines of others after it in the log's own colours; once the server has it, the mark and
  // the grey go and the line stays where it was. One that then waited for the connection
  // says it went later.
  void AMessageOnItsWayIsGreyAndMarkedInItsPlace() {
    Start();
    Login();
    TFChat& chat = *client_->FChat;
    auto grey = [&chat](int line) {
      const QTextBlock block = chat.MemChat->document()->findBlockByNumber(line);
      QTextCursor cursor(block);
      cursor.movePosition(QTextCursor::EndOfBlock);
      return cursor.charFormat().foreground().color() == QColor(128, 128, 128);
    };
    auto lines = [&chat] {
      QStringList text = chat.MemChat->toPlainText().split('\n').mid(2);  // the room's line
      for (QString& line : text) line = line.mid(6);                      // the time
      return text;
    };
    chat.ShowSending(1, "Bob:>> one");
    chat.ShowSending(2, "Bob:>> two");
    chat.AppendToLog("Ann:>> three");
    QCOMPARE(lines(), (QStringList{QStringLiteral("Bob:>> one   (отправляется…)"),
                                   QStringLiteral("Bob:>> two   (отправляется…)"),
                                   QStringLiteral("Ann:>> three")}));
    QVERIFY(grey(2) && grey(3) && !grey(4));
    chat.ShowSent(1);
    chat.ShowUnsent(2, "Bob:>> two");
    QCOMPARE(lines(), (QStringList{QStringLiteral("Bob:>> one"),
                                   QStringLiteral("Bob:>> two   (не отправлено, ждёт связи)"),
                                   QStringLiteral("Ann:>> three")}));
    QVERIFY(!grey(2) && grey(3) && !grey(4));
    chat.ShowSent(2);
    chat.ShowSent(2);  // told twice: once is what shows
    QCOMPARE(lines(), (QStringList{QStringLiteral("Bob:>> one"),
                                   QStringLiteral("Bob:>> two   (отправлено позже)"),
                                   QStringLiteral("Ann:>> three")}));
    QVERIFY(!grey(2) && !grey(3) && !grey(4));
  }

  void OuterSizesAndTheRoomSelector() {
    Start();
    TFEnter& enter = *client_->FEnter;
    QCOMPARE(enter.frameGeometry(), QRect(481, 142, 405, 338));
    QCOMPARE(client_->FChat->frameGeometry(), QRect(129, 143, 800, 600));
    // Made as small as it goes, the chat window still shows every control whole.
    TFChat& chat = *client_->FChat;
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
    Start();
    server_ = std::make_unique<FakeServer>([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n", 1600} : FakeReply{"\r\n"};
    });
    client_.reset();
    client_ = std::make_unique<Client>(*display_, server_->Port());
    client_->Show();
    client_->FEnter->EtName->setText("Bob");
    QTest::mouseClick(client_->FEnter->BtnEnter, Qt::LeftButton);
    QCOMPARE(client_->FEnter->LbStatus->text(), QStringLiteral("Подключение к 127.0.0.1…"));
    QTRY_COMPARE_WITH_TIMEOUT(client_->FEnter->LbStatus->text(),
                              QStringLiteral("Подключение к 127.0.0.1… 1 с"), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(client_->FChat->isVisible(), 5000);
    QCOMPARE(client_->FEnter->LbStatus->text(), QString());
  }

  void SessionSaveKeepsTheUserInTheRoom() {
    Start();
    Login();
    LeaveWhenTheProgramEnds(App(), *client_);
    const int connections = server_->Connections();
    client_->FChat->TmNew.stop();
    // What the desktop sends for a session save, and for a logout that may be cancelled.
    QGuiApplicationPrivate::instance()->commitData();
    QTest::qWait(100);
    QVERIFY(client_->FChat->isVisible());
    QVERIFY(client_->Session.InRoom());
    QCOMPARE(server_->Connections(), connections);
    QVERIFY(!server_->Lines().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+"));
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
    LeaveWhenTheProgramEnds(App(), *client_);
    // What quit(), SIGTERM and the end of the desktop session all come down to.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    App().SetBeforeQuit(nullptr);
    QVERIFY(!client_->Session.InRoom());
    QVERIFY(client_->FChat->isHidden());
    QTRY_COMPARE(server_->Lines().count("-AllInZorim.nms+AllInZorim.dlg+Bob+"), 1);
    QTest::qWait(100);
    QCOMPARE(server_->Lines().count("-AllInZorim.nms+AllInZorim.dlg+Bob+"), 1);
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
