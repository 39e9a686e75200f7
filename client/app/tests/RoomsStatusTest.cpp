// RoomsStatusTest.cpp: the rooms offered at login, freeing a name, the status lines, the
// popup that leads to the chat and the request for attention, against a scripted server.
#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include "ClientUnderTest.h"
#include "Encoding.h"

namespace zorim {

class RoomsStatusTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ClientUnderTest> app_;
  QByteArray status_ = "Y";  // what the server says to a join
  QByteArray joinReply_;     // in place of the whole reply, when set
  QList<QWidget*> alerts_;
  qsizetype opened_ = 0;  // lines the server had once the login window was open

  static void WriteFile(const char* name, const QByteArray& bytes) { WriteTestFile(name, bytes); }
  // A client whose folder holds `rooms` as rooms.txt, unless null.
  void Start(const QByteArray& rooms = QByteArray()) {
    QList<std::pair<QString, QByteArray>> files;
    if (!rooms.isNull()) files.append({"rooms.txt", rooms});
    app_ = std::make_unique<ClientUnderTest>(
        [this](const QByteArray& line) {
          if (!line.startsWith('+')) return FakeReply{"\r\n"};
          return FakeReply{joinReply_.isNull() ? status_ + "\r\n1\r\nBob\r\n" : joinReply_};
        },
        files);
    app_->client->FChat->SetAlert([this](QWidget* window) { alerts_.append(window); });
    // The login window asks which rooms the server has as it opens: the probe, which this
    // server does not answer as a history server would.
    QTRY_COMPARE(app_->server.Lines().size(), 1);
    QTRY_COMPARE(app_->client->Channel.OpenRequests(), 0);
    opened_ = app_->server.Lines().size();
  }
  // What the client sent since the login window opened.
  QList<QByteArray> Sent() const { return app_->server.Lines().mid(opened_); }
  TFEnter& Enter() { return app_->Enter(); }
  TFChat& Chat() { return app_->Chat(); }
  QStringList Items() const {
    QStringList items;
    for (int i = 0; i < app_->client->FEnter->CBNameChat->count(); ++i) {
      items << app_->client->FEnter->CBNameChat->itemText(i);
    }
    return items;
  }
  void Login(const QString& name = "Bob") {
    app_->Login(name);
    Chat().TmNew.stop();  // the tests tick by hand
  }
  // The last join the server saw (polls may have come after it).
  QByteArray LastJoin() const {
    for (qsizetype i = app_->server.Lines().size() - 1; i >= 0; --i) {
      if (app_->server.Lines()[i].startsWith('+')) return app_->server.Lines()[i];
    }
    return "<none>";
  }
  // Leaves and waits until the server has the leave.
  void Leave() {
    const int before = app_->server.Lines().size();
    Chat().close();
    QTRY_VERIFY(app_->server.Lines().size() > before && app_->client->Session.Outgoing() == 0);
  }
  // Ticks until `done` holds; each tick waits a little for its poll.
  template <typename Done>
  bool TickUntil(Done done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      Chat().TmNewTimer();
      QTest::qWait(5);
    }
    return done();
  }

 private slots:
  void cleanup() {
    app_.reset();
    status_ = "Y";
    joinReply_ = QByteArray();
    alerts_.clear();
  }

  // Each row gives the bytes of rooms.txt, the entries expected in the selector and the join that
  // follows. The room name is used twice in the join: "Kitchen" gives "Kitchen.nms" and
  // "Kitchen.dlg". With no usable room the join names AllInZorim, although the selector stays
  // empty.
  void RoomsFileFillsTheSelector_data() {
    QTest::addColumn<QByteArray>("rooms");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QByteArray>("join");
    QTest::newRow("no file") << QByteArray() << QStringList{}
                             << QByteArray("+AllInZorim.nms+AllInZorim.dlg+Bob++");
    QTest::newRow("empty file") << QByteArray("") << QStringList{}
                                << QByteArray("+AllInZorim.nms+AllInZorim.dlg+Bob++");
    QTest::newRow("file order, first selected")
        << QByteArray("Kitchen\r\nOffice\r\n") << QStringList{"Kitchen", "Office"}
        << QByteArray("+Kitchen.nms+Kitchen.dlg+Bob++");
    // The lone CR is dropped, so "Kit\rchen" reads as Kitchen, and byte 26 ends the file, so Attic
    // is not offered. The literal is split because 'A' is a hex digit and would otherwise become
    // part of the \x1a escape.
    QTest::newRow("lf, lone cr, byte 26")
        << QByteArray(
               "Kit\rchen\nOffice\x1a"
               "Attic\n")
        << QStringList{"Kitchen", "Office"} << QByteArray("+Kitchen.nms+Kitchen.dlg+Bob++");
    // The file is read as Windows-1251, one byte a letter, and the join carries the same five
    // bytes back.
    QTest::newRow("windows-1251")
        << QByteArray("\xca\xf3\xf5\xed\xff\r\n") << QStringList{QStringLiteral("Кухня")}
        << QByteArray("+\xca\xf3\xf5\xed\xff.nms+\xca\xf3\xf5\xed\xff.dlg+Bob++");
    // Refused are the empty line, "." and ".." as whole names, and names with a slash, a backslash
    // or '+', the separator of the join's fields. "..x" stays, as dots alone do not rule a name
    // out.
    QTest::newRow("bad lines skipped")
        << QByteArray("\r\n.\r\n..\r\na/b\r\na\\b\r\na+b\r\n..x\r\nHall\r\n")
        << QStringList{"..x", "Hall"} << QByteArray("+..x.nms+..x.dlg+Bob++");
    QTest::newRow("only bad lines") << QByteArray("\r\n../etc\r\n") << QStringList{}
                                    << QByteArray("+AllInZorim.nms+AllInZorim.dlg+Bob++");
  }
  void RoomsFileFillsTheSelector() {
    QFETCH(QByteArray, rooms);
    QFETCH(QStringList, items);
    QFETCH(QByteArray, join);
    Start(rooms);
    QCOMPARE(Items(), items);
    QCOMPARE(Enter().CBNameChat->isEditable(), false);
    Login();
    QCOMPARE(LastJoin(), join);
  }

  void RoomsAreReadAgainOnEveryLeave() {
    Start("Kitchen\r\n");
    Login();
    WriteFile("rooms.txt", "Office\r\nKitchen\r\n");
    Leave();
    QCOMPARE(Items(), (QStringList{"Office", "Kitchen"}));
    // Kitchen was at index 0 when the user logged in and is at 1 in the new file: the choice
    // follows the name, not the position.
    QCOMPARE(Enter().CBNameChat->currentIndex(), 1);  // the room of the last login
    Enter().CBNameChat->setCurrentIndex(1);
    Login();
    QCOMPARE(LastJoin(), QByteArray("+Kitchen.nms+Kitchen.dlg+Bob++"));
    // A file that has gone empties the selector instead of leaving the old entries, and the next
    // join falls back to AllInZorim.
    QVERIFY(QFile::remove("rooms.txt"));
    Leave();
    QCOMPARE(Items(), QStringList{});
    Login();
    QCOMPARE(LastJoin(), QByteArray("+AllInZorim.nms+AllInZorim.dlg+Bob++"));
  }

  void KickSendsALeaveForTheName_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("moderator") << QByteArray("YP") << QString("Ann")
                               << QByteArray("-Kitchen.nms+Kitchen.dlg+Ann+\r\nOTK/\\\r\n");
    QTest::newRow("moderator, cyrillic")
        << QByteArray("YP") << QStringLiteral("Анна")
        << QByteArray("-Kitchen.nms+Kitchen.dlg+\xc0\xed\xed\xe0+\r\nOTK/\\\r\n");
    QTest::newRow("moderator, empty field") << QByteArray("YP") << QString() << QByteArray();
    QTest::newRow("member") << QByteArray("Y") << QString("Ann") << QByteArray();
  }
  void KickSendsALeaveForTheName() {
    QFETCH(QByteArray, status);
    QFETCH(QString, name);
    QFETCH(QByteArray, sent);
    status_ = status;
    Start("Kitchen\r\n");
    Login();
    const int before = app_->server.Connections();
    Chat().EdKick->setText(name);
    Chat().BtnKickClick();  // what a click would do, also where the button is hidden
    if (sent.isEmpty()) {
      QTest::qWait(100);
      QCOMPARE(app_->server.Connections(), before);
      QCOMPARE(app_->client->Session.Outgoing(), 0);
      QCOMPARE(Chat().EdKick->text(), name);
      return;
    }
    QCOMPARE(Chat().EdKick->text(), QString());
    QTRY_COMPARE(app_->server.Received().size(), before + 1);
    QCOMPARE(app_->server.Received().last(), sent);
    QVERIFY(app_->client->Session.InRoom());  // the moderator stays
  }

  void LoginOutcomeShowsInTheStatusLine_data() {
    QTest::addColumn<QByteArray>("reply");  // null: no server
    QTest::addColumn<bool>("inRoom");
    QTest::addColumn<QStringList>("says");
    QTest::newRow("Y") << QByteArray("Y\r\n1\r\nBob\r\n") << true << QStringList{};
    QTest::newRow("YP") << QByteArray("YP\r\n1\r\nBob\r\n") << true << QStringList{};
    QTest::newRow("N") << QByteArray("N\r\n") << false
                       << QStringList{QStringLiteral("«Bob» уже занято в комнате «Kitchen»"),
                                      QStringLiteral("«Выкинуть»"), "zorimadm leave Kitchen Bob"};
    QTest::newRow("NP") << QByteArray("NP\r\n") << false
                        << QStringList{QStringLiteral("«Bob» уже занято")};
    QTest::newRow("unreachable") << QByteArray() << false
                                 << QStringList{QStringLiteral("Нет связи с сервером «localhost»"),
                                                "configip.txt"};
    QTest::newRow("closed early") << QByteArray("Y\r\n") << false
                                  << QStringList{QStringLiteral("«localhost» оборвал ответ"),
                                                 QStringLiteral("комнаты «Kitchen» на нём нет"),
                                                 "zorimadm rooms"};
  }
  void LoginOutcomeShowsInTheStatusLine() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, inRoom);
    QFETCH(QStringList, says);
    Start("Kitchen\r\n");
    WriteFile("configip.txt", "localhost\r\n");
    Enter().FormCreate();
    Enter().LbStatus->setText("from the try before");
    if (reply.isNull()) {
      app_->server.Stop();
    } else {
      joinReply_ = reply;
    }
    Enter().EtName->setText("Bob");
    QTest::mouseClick(Enter().BtnEnter, Qt::LeftButton);
    // What the try before said is gone as the try begins: it says where it connects.
    QCOMPARE(Enter().LbStatus->text(), QStringLiteral("Подключение к localhost…"));
    QTRY_VERIFY(Enter().BtnEnter->isEnabled());
    QTRY_COMPARE(app_->client->Session.InRoom(), inRoom);
    QCOMPARE(Chat().isVisible(), inRoom);
    const QString line = Enter().LbStatus->text();
    QCOMPARE(line.isEmpty(), says.isEmpty());
    for (const QString& part : says) QVERIFY2(line.contains(part), qPrintable(line));
    QVERIFY(app_->display->shown.isEmpty());  // never a message box
    if (!line.isEmpty()) {
      // On one line under the group box, in the window, and visible.
      QLabel& label = *Enter().LbStatus;
      QVERIFY(label.isVisible());
      QVERIFY(label.geometry().top() >= Enter().GroupBox1->geometry().bottom());
      QVERIFY(Enter().rect().contains(label.geometry()));
    }
  }

  void EnterInNameOrPasswordLogsIn_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("name") << QString("EtName");
    QTest::newRow("password") << QString("EdPasswd");
  }
  // A login that found no server reads the settings file again when tried once more: a
  // mended file helps without a restart.
  void ARetryReadsTheHostAgain() {
    Start();
    WriteFile("configip.txt", "127.0.0.3\r\n");  // nothing listens there
    Enter().FormCreate();
    Enter().EtName->setText("Bob");
    QTest::mouseClick(Enter().BtnEnter, Qt::LeftButton);
    QTRY_VERIFY(Enter().BtnEnter->isEnabled() && Enter().LbStatus->text().contains(QStringLiteral(
                                                     "Нет связи с сервером «127.0.0.3»")));
    WriteFile("configip.txt", "127.0.0.1\r\n");
    QTest::mouseClick(Enter().BtnEnter, Qt::LeftButton);
    QTRY_VERIFY(Chat().isVisible());
  }

  // After leaving, the login window offers the room of the last login again.
  void TheRoomOfTheLastLoginStaysChosen() {
    Start("Kitchen\r\nOffice\r\n");
    Enter().CBNameChat->setCurrentIndex(1);
    Login();
    Leave();
    QTRY_VERIFY(Enter().isVisible());
    QCOMPARE(Enter().CBNameChat->currentText(), QStringLiteral("Office"));
  }

  // A bigger window gives its space to the log and the names, to its right and bottom
  // margins; back at its normal size, every control is where it was.
  void ABiggerWindowGrowsTheLogAndTheNames() {
    Start("Kitchen\r\n");
    Login();
    TFChat& chat = Chat();
    chat.showNormal();
    const QSize frame = chat.frameGeometry().size() - chat.size();
    chat.resize(QSize(800, 600) - frame);
    QTRY_COMPARE(chat.size(), QSize(800, 600) - frame);
    QTRY_COMPARE(chat.MemChat->geometry().topLeft(), QPoint(216, 80));
    const QRect log = chat.MemChat->geometry();
    const QRect names = chat.GBNames->geometry();
    const QRect field = chat.EtText->geometry();
    const QRect write = chat.BtnWrite->geometry();
    QCOMPARE(chat.width() - 1 - log.right(), 40);  // no band on the right
    QCOMPARE(names, QRect(40, 80, 175, log.height()));
    QCOMPARE(field.topLeft(), QPoint(40, 32));
    QCOMPARE(write.topLeft(), QPoint(field.right() + 2, 32));
    chat.resize(QSize(1000, 800) - frame);
    QTRY_COMPARE(chat.MemChat->geometry(), log.adjusted(0, 0, 200, 200));
    QCOMPARE(chat.GBNames->geometry(), names.adjusted(0, 0, 0, 200));
    QCOMPARE(chat.EtText->geometry(), field.adjusted(0, 0, 200, 0));
    QCOMPARE(chat.BtnWrite->geometry(), write.translated(200, 0));
    QCOMPARE(chat.LbStatus->geometry().top(), log.bottom() + 200 + 5);
    chat.resize(QSize(800, 600) - frame);
    QTRY_COMPARE(chat.MemChat->geometry(), log);
    QCOMPARE(chat.GBNames->geometry(), names);
    QCOMPARE(chat.EtText->geometry(), field);
    QCOMPARE(chat.BtnWrite->geometry(), write);
  }

  // The log is read-only and scrolls; it follows new lines only while the user is at its
  // end; the room and the name stand above it.
  void LogScrollsAndStaysWhereTheUserIs() {
    Start("Kitchen\r\n");
    Login(QStringLiteral("Ева"));
    TFChat& chat = Chat();
    QCOMPARE(chat.LbWho->text(), QStringLiteral("Комната «Kitchen», вы — Ева"));
    QVERIFY(chat.MemChat->isReadOnly());
    QCOMPARE(chat.MemChat->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QScrollBar* scroll = chat.MemChat->verticalScrollBar();
    for (int i = 0; i < 100; ++i) chat.AppendToLog("Ann:>> line " + QByteArray::number(i));
    // Guards the checks that follow: if the lines all fitted, value and maximum would both be 0
    // and following could not be told from standing still.
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());  // at the end: it follows
    scroll->setValue(scroll->maximum() / 2);       // the user scrolls back to read
    const int readingAt = scroll->value();
    for (int i = 0; i < 20; ++i) chat.AppendToLog("Ann:>> more " + QByteArray::number(i));
    QCOMPARE(scroll->value(), readingAt);
    scroll->setValue(scroll->maximum());
    chat.AppendToLog("Ann:>> last");
    QCOMPARE(scroll->value(), scroll->maximum());
  }

  // The password field says what it is for; "Создать новый" says who makes rooms, and
  // sends nothing.
  void PasswordHintAndCreateButton() {
    Start();
    QCOMPARE(Enter().EdPasswd->placeholderText(), QStringLiteral("пароль модератора"));
    QTest::mouseClick(Enter().BtnCreate, Qt::LeftButton);
    QVERIFY(Enter().LbStatus->text().contains("zorimadm init"));
    QTest::qWait(100);
    QCOMPARE(Sent(), QList<QByteArray>{});
  }

  // A name the wire cannot carry: a line in the login window, and nothing sent.
  void RefusedNamesSendNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::newRow("empty") << QString() << QStringLiteral("Введите имя.");
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("Введите имя.");
    QTest::newRow("plus") << QStringLiteral("Eve+Bob")
                          << QStringLiteral("Имя не может содержать знак «+».");
    QTest::newRow("beyond windows-1251")
        << QStringLiteral("Ева 日本")
        << QStringLiteral("В имени есть знаки, которых нет в кодировке Windows-1251.");
    QTest::newRow("a no-break space, as the page refuses it")
        << QStringLiteral("Анна\u00A0")
        << QStringLiteral(
               "В имени есть невидимый знак или пробел, похожий на обычный: "
               "наберите имя заново.");
    QTest::newRow("too long") << QString(65, 'a') << QStringLiteral("Имя длиннее 64 знаков.");
  }
  void RefusedNamesSendNothing() {
    QFETCH(QString, name);
    Start();
    Enter().EtName->setText(name);
    QTest::mouseClick(Enter().BtnEnter, Qt::LeftButton);
    QTEST(Enter().LbStatus->text(), "status");
    QTest::qWait(200);
    QCOMPARE(Sent(), QList<QByteArray>{});
    QVERIFY(Enter().BtnEnter->isEnabled());
    Enter().EtName->setText("Ева");  // a name it can carry goes
    QTest::mouseClick(Enter().BtnEnter, Qt::LeftButton);
    QTRY_VERIFY(Chat().isVisible());
  }

  void EnterInNameOrPasswordLogsIn() {
    QFETCH(QString, field);
    Start();
    Enter().EtName->setText("Bob");
    QTest::keyClick(Enter().findChild<QLineEdit*>(field), Qt::Key_Return);
    QTRY_VERIFY(Chat().isVisible());
    QCOMPARE(app_->server.Lines().count("+AllInZorim.nms+AllInZorim.dlg+Bob++"), 1);
  }

  void ChatStatusLineAcrossAnOutage() {
    Start("Office\r\n");
    Login();
    QLabel& status = *Chat().LbStatus;
    QVERIFY(TickUntil([&] { return Sent().size() >= 3; }));
    QVERIFY(status.isHidden());

    app_->server.Stop();
    const QTime stopped = QTime::currentTime();
    QVERIFY(TickUntil([&] { return status.isVisible(); }));
    QVERIFY2(status.text().startsWith(QStringLiteral("Нет связи с сервером с ")),
             qPrintable(status.text()));
    const QTime since = QTime::fromString(status.text().mid(23, 8), "HH:mm:ss");
    QVERIFY2(since.isValid(), qPrintable(status.text()));
    QVERIFY(qAbs(since.secsTo(stopped)) <= 2);
    QVERIFY(status.text().endsWith(QStringLiteral("Неотправленных сообщений: 0.")));
    // While a request is in progress a click only marks the send; it goes into the queue
    // once the watchdog lets it.
    for (const char* text : {"one", "two"}) {
      Chat().EtText->setText(text);
      QVERIFY(TickUntil([&] {
        Chat().BtnWriteClick();
        return Chat().EtText->text().isEmpty();
      }));
    }
    QVERIFY(TickUntil(
        [&] { return status.text().endsWith(QStringLiteral("Неотправленных сообщений: 2.")); }));
    QVERIFY(status.isVisible());
    // No control moved or got covered.
    for (QWidget* control :
         {static_cast<QWidget*>(Chat().MemChat), static_cast<QWidget*>(Chat().GBNames),
          static_cast<QWidget*>(Chat().EtText), static_cast<QWidget*>(Chat().BtnWrite),
          static_cast<QWidget*>(Chat().EdKick), static_cast<QWidget*>(Chat().BtnKick)}) {
      QVERIFY2(!control->geometry().intersects(status.geometry()),
               qPrintable(control->objectName()));
    }
    // (The window is maximized: the log has the space beyond the normal size.)
    QCOMPARE(Chat().MemChat->geometry().topLeft(), QPoint(216, 80));

    QVERIFY(app_->server.Restart());
    QVERIFY(TickUntil([&] { return status.isHidden(); }));
    QCOMPARE(status.text(), QString());
    QTRY_COMPARE(app_->client->Session.Outgoing(), 0);
    QVERIFY(app_->server.Lines().contains("Office.nms+Office.dlg+Bob:>> two"));
  }

  void PopupClickLeadsToTheChat_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("shown");
    QTest::newRow("active") << QString("active") << true;
    QTest::newRow("behind") << QString("behind") << true;
    QTest::newRow("minimized") << QString("minimized") << true;
    QTest::newRow("left") << QString("left") << false;
  }
  void PopupClickLeadsToTheChat() {
    QFETCH(QString, state);
    QFETCH(bool, shown);
    Start();
    Login();
    QWidget other;
    other.setGeometry(100, 100, 300, 200);
    if (state == "behind") {
      other.show();
      other.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&other));
    } else if (state == "minimized") {
      Chat().showMinimized();
      QTRY_VERIFY(Chat().isMinimized());
    } else if (state == "left") {
      Leave();
    }
    Chat().MemChat->setFocus();
    TFUved& popup = *app_->client->FUved;
    popup.ShowNotice("Ann:>> hi");
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(popup.isHidden());
    QVERIFY(!popup.TOff.isActive());
    if (!shown) {
      QTest::qWait(50);
      QVERIFY(Chat().isHidden());
      QVERIFY(Enter().isVisible());
      return;
    }
    QVERIFY(Chat().isVisible());
    QVERIFY(!Chat().isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(&Chat()));
    QTRY_COMPARE(QApplication::focusWidget(), Chat().EtText);
  }

  void AttentionWhenTheChatIsNotActive_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("alerts");
    QTest::newRow("behind, other user") << false << QByteArray("Ann:>> hi") << 1;
    QTest::newRow("active, other user") << true << QByteArray("Ann:>> hi") << 0;
    QTest::newRow("behind, own message") << false << QByteArray("Bob:>> hi") << 0;
  }
  void AttentionWhenTheChatIsNotActive() {
    QFETCH(bool, active);
    QFETCH(QByteArray, message);
    QFETCH(int, alerts);
    Start();
    Login();
    QWidget other;
    if (active) {
      QVERIFY(QTest::qWaitForWindowActive(&Chat()));
    } else {
      other.show();
      other.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    QByteArray poll = message;
    app_->server.SetScript([&poll](const QByteArray& line) {
      return FakeReply{line.startsWith('?') ? poll + "\r\n" : QByteArray()};
    });
    QVERIFY(TickUntil([&] { return Chat().MemChat->toPlainText().contains(FromWire(message)); }));
    QCOMPARE(alerts_.size(), alerts);
    if (alerts) QCOMPARE(alerts_.front(), &Chat());
  }
};

}  // namespace zorim

int main(int argc, char** argv) {
  // The application object has to exist before any widget is made, and it outlives the test object
  // declared after it.
  zorim::ZorimApplication app(argc, argv);
  // Fonts are sized as for 96 dpi whatever the screen reports, which keeps the exact pixel
  // positions in the tests comparable between machines.
  app.setAttribute(Qt::AA_Use96Dpi, true);
  zorim::RoomsStatusTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "RoomsStatusTest.moc"
