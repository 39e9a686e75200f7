// WindowsTest.cpp: the windows as the user meets them: the Tab walk, where the focus lands
// after a login, sizes and settings of controls, and a session save that must not leave.
#include <QtGui/private/qguiapplication_p.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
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

  // A message on its way: greyed and marked at the end of the log the moment it is sent,
  // lines of others after it in the log's own colours; once the server has it, the mark and
  // the grey go and the line stays where it was. One that then waited for the connection
  // says it went later.
  void AMessageOnItsWayIsGreyAndMarkedInItsPlace() {
    Start();
    Login();
    TFChat& chat = *app_->client->FChat;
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
    TFEnter& enter = *app_->client->FEnter;
    QCOMPARE(enter.frameGeometry(), QRect(481, 142, 405, 338));
    QCOMPARE(app_->client->FChat->frameGeometry(), QRect(129, 143, 800, 600));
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

  // The chat window from as small as it goes up: every control shown whole (inside the
  // window, at least its least size, a button or box wide enough for its caption), none on
  // another, each where the arrangement has it; no band unused on the right; a bigger window
  // gives its room to the log (and the names their height).
  void ChatWindowFitsFromItsMinimumUp_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QSize>("size");  // empty: the least the window takes
    for (const char* status : {"Y", "YP"}) {
      QTest::addRow("%s, least", status) << QByteArray(status) << QSize();
      QTest::addRow("%s, 600x420", status) << QByteArray(status) << QSize(600, 420);
      QTest::addRow("%s, 800x600", status) << QByteArray(status) << QSize(800, 600);
      QTest::addRow("%s, 1600x1000", status) << QByteArray(status) << QSize(1600, 1000);
    }
  }
  void ChatWindowFitsFromItsMinimumUp() {
    QFETCH(QByteArray, status);
    QFETCH(QSize, size);
    Start(status);
    Login();
    TFChat& chat = *app_->client->FChat;
    chat.showNormal();
    QVERIFY(chat.minimumWidth() > 0 && chat.minimumHeight() > 0);
    chat.resize(size.isEmpty() ? QSize(1, 1) : size);  // no smaller than its least size
    QTRY_COMPARE(chat.size(),
                 size.isEmpty() ? chat.minimumSize() : size.expandedTo(chat.minimumSize()));
    QTRY_COMPARE(chat.MemChat->geometry().topLeft(), QPoint(216, 80));
    QList<QWidget*> shown;
    for (QWidget* control : chat.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (control->isWindow() || control->isHidden()) continue;
      shown.append(control);
      const QString name = control->objectName();
      const QRect at = control->geometry();
      QVERIFY2(chat.rect().contains(at), qPrintable(name));
      if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // Its caption whole, with room around it (a check box: beside its box).
        const int caption = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(at.width() >= caption + (qobject_cast<QCheckBox*>(control) ? 20 : 8),
                 qPrintable(name));
        QVERIFY2(at.height() >= button->fontMetrics().height(), qPrintable(name));
      } else {
        QVERIFY2(at.width() >= control->minimumSizeHint().width() &&
                     at.height() >= control->minimumSizeHint().height(),
                 qPrintable(name));
      }
    }
    QVERIFY(shown.size() >= (status == "YP" ? 8 : 6));
    for (QWidget* a : shown) {
      for (QWidget* b : shown) {
        if (a == b || (a == chat.LbStatus || b == chat.LbStatus)) continue;
        QVERIFY2(!a->geometry().intersects(b->geometry()),
                 qPrintable(a->objectName() + " on " + b->objectName()));
      }
    }
    // The arrangement: kick controls, then the field and its button, the room line over the
    // log, the names left of it, the status line under both; the right margin as the left.
    const QRect log = chat.MemChat->geometry();
    QCOMPARE(chat.EdKick->geometry().topLeft(), QPoint(40, 7));
    QCOMPARE(chat.BtnKick->geometry().left(), chat.EdKick->geometry().right() + 4);
    QCOMPARE(chat.EtText->geometry().topLeft(), QPoint(40, 32));
    QCOMPARE(chat.BtnWrite->geometry().top(), 32);
    QCOMPARE(chat.BtnWrite->geometry().right(), log.right());
    QCOMPARE(chat.ChkSound->geometry().right(), log.right());
    QCOMPARE(chat.LbWho->geometry().left(), log.left());
    QCOMPARE(chat.LbWho->geometry().bottom(), log.top() - 5);
    QCOMPARE(chat.GBNames->geometry(), QRect(40, 80, 175, log.height()));
    QCOMPARE(chat.LbStatus->geometry().top(), log.bottom() + 5);
    QCOMPARE(chat.width() - 1 - log.right(), 40);
    QCOMPARE(chat.height() - 1 - chat.LbStatus->geometry().bottom(), 8);
    // Made bigger, the log takes the room, the names their height.
    const int list = chat.LstNames->height();
    chat.resize(chat.size() + QSize(300, 200));
    QTRY_COMPARE(chat.MemChat->geometry(), log.adjusted(0, 0, 300, 200));
    QCOMPARE(chat.GBNames->geometry(), QRect(40, 80, 175, log.height() + 200));
    QCOMPARE(chat.LstNames->height(), list + 200);
  }

  // The login window likewise: every control whole at its least size and beyond, each row
  // where it always was at its normal size, the fields and the status line taking the room
  // of a bigger window.
  void LoginWindowFitsFromItsMinimumUp_data() {
    QTest::addColumn<QSize>("size");  // empty: the least the window takes
    QTest::newRow("least") << QSize();
    QTest::newRow("normal") << QSize(405, 338);
    QTest::newRow("bigger") << QSize(900, 600);
  }
  void LoginWindowFitsFromItsMinimumUp() {
    QFETCH(QSize, size);
    Start();
    TFEnter& enter = *app_->client->FEnter;
    const QSize frame = enter.frameGeometry().size() - enter.size();
    const QSize inner = size.isEmpty() ? QSize(1, 1) : size - frame;
    enter.resize(inner);
    QTRY_COMPARE(enter.size(), inner.expandedTo(enter.minimumSize()));
    QVERIFY(enter.minimumWidth() > 0 && enter.minimumHeight() > 0);
    enter.LbStatus->setText(QStringLiteral("Сервер 127.0.0.1 не отвечает."));
    QList<QWidget*> shown;
    for (QWidget* control : enter.findChildren<QWidget*>()) {
      if (control->isWindow() || !control->isVisible() ||
          control->parentWidget() == enter.CBNameChat || control->objectName().isEmpty()) {
        continue;
      }
      shown.append(control);
      const QString name = control->objectName();
      const QRect at(control->mapTo(&enter, QPoint(0, 0)), control->size());
      QVERIFY2(enter.rect().contains(at), qPrintable(name));
      if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QVERIFY2(at.width() >= button->fontMetrics().horizontalAdvance(button->text()) + 8,
                 qPrintable(name));
      } else if (!qobject_cast<QGroupBox*>(control)) {
        QVERIFY2(at.width() >= control->minimumSizeHint().width(), qPrintable(name));
      }
    }
    QCOMPARE(shown.size(), 9);  // the box, two buttons, two labels, three fields, the status
    const QRect box = enter.GroupBox1->geometry();
    QCOMPARE(box.topLeft(), QPoint(8, 10));
    QCOMPARE(box.height(), 185);
    QCOMPARE(enter.width() - 1 - box.right(), 8);
    // The fields from x 120, the name's from 40, unless this system's font makes the labels
    // wider than that leaves room for: then just after them.
    const QRect roomLabel = enter.LbChatName->geometry();
    const QRect nameLabel = enter.LbName->geometry();
    QCOMPARE(nameLabel.left(), 8);
    QCOMPARE(roomLabel.left(), std::max(40, nameLabel.right() + 4));
    QCOMPARE(enter.EdPasswd->geometry().topLeft(),
             QPoint(std::max(120, roomLabel.right() + 9), 33));
    QCOMPARE(enter.CBNameChat->geometry().topLeft(), QPoint(enter.EdPasswd->x(), 64));
    QCOMPARE(enter.EtName->geometry().topLeft(), QPoint(roomLabel.left(), 108));
    QCOMPARE(enter.EtName->geometry().right(), enter.CBNameChat->geometry().right());
    QCOMPARE(enter.EdPasswd->geometry().right(), box.width() - 17);
    QCOMPARE(enter.BtnEnter->geometry().topLeft(), QPoint(64, 144));
    QCOMPARE(enter.BtnCreate->geometry().topLeft(), QPoint(144, 144));
    QCOMPARE(enter.LbStatus->geometry().topLeft(), QPoint(8, 238));
    QCOMPARE(enter.LbStatus->geometry().right(), box.right());
    QCOMPARE(enter.height() - 1 - enter.LbStatus->geometry().bottom(), 8);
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
