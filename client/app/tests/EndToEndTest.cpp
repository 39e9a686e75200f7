// EndToEndTest.cpp: the real windows against the real server host on a port of its own,
// with a raw socket peer as the other user.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "Encoding.h"
#include "LoopbackClient.h"
#include "RecordingDisplay.h"
#include "ServerHost.h"
#include "StartClient.h"
#include "TempChatDir.h"

namespace zorim {

// The chat server, in this process, on its own threads.
class ServerThread {
 public:
  ServerThread(const std::string& chatDir, ModeratorPassword password)
      : server_(chatDir, std::move(password)) {}
  ~ServerThread() { Stop(); }

  void Start(quint16 port = 0) {
    host_ = std::make_unique<ServerHost>(server_, "127.0.0.1", port, 1);
    port_ = host_->Port();
    host_->Start();
  }
  void Stop() { host_.reset(); }
  quint16 Port() const { return port_; }

 private:
  Server server_;
  std::unique_ptr<ServerHost> host_;
  quint16 port_ = 0;
};

QByteArray W(const QString& text) { return ToWire(text); }

class EndToEndTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempChatDir> chat_;
  std::unique_ptr<ServerThread> server_;
  std::unique_ptr<QTemporaryDir> clientDir_;
  std::unique_ptr<NoDisplay> display_;
  std::unique_ptr<Client> client_;
  QString startDir_ = QDir::currentPath();

  // The server with the room AllInZorim and `moreRooms`; the client with `rooms` as its
  // rooms.txt, unless null.
  void StartAll(ModeratorPassword password = ModeratorPassword(),
                const QByteArray& rooms = QByteArray(),
                const std::vector<std::string>& moreRooms = {}) {
    chat_ = std::make_unique<TempChatDir>();
    chat_->MakeRoom("AllInZorim");
    for (const std::string& room : moreRooms) chat_->MakeRoom(room);
    server_ = std::make_unique<ServerThread>(chat_->Path(), std::move(password));
    server_->Start();
    clientDir_ = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(clientDir_->path());
    QFile config("configip.txt");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("LocalHost\r\n");
    config.close();
    if (!rooms.isNull()) {
      QFile file("rooms.txt");
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(rooms);
    }
    display_ = std::make_unique<NoDisplay>();
    client_ = std::make_unique<Client>(*display_, server_->Port());
    client_->Show();
  }

  // Ask the server what a peer would, by raw lines.
  std::string Peer(const QByteArray& line) {
    return Exchange(server_->Port(), (line + "\r\n").toStdString());
  }
  int ErrorLines() const {
    QFile log("ConErr.log");
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("\r\n")) : -1;
  }
  // The log's lines without the time each carries, and without the line naming the room.
  QStringList LogLines() const {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d "));
    QStringList lines;
    for (QString line : client_->FChat->MemChat->toPlainText().split('\n')) {
      if (line.isEmpty()) continue;
      if (!line.contains(time)) {
        lines.append("<no time> " + line);
        continue;
      }
      line.remove(time);
      if (!line.startsWith(QStringLiteral("— комната"))) lines.append(line);
    }
    return lines;
  }
  void Login(const QString& name, const QString& password = {}) {
    client_->FEnter->EtName->setText(name);
    client_->FEnter->EdPasswd->setText(password);
    QTest::mouseClick(client_->FEnter->BtnEnter, Qt::LeftButton);
  }
  void LoginAndWait(const QString& name, const QString& password = {}) {
    Login(name, password);
    QTRY_VERIFY(client_->FChat->isVisible());
    // Posts before the client has learnt where the room's history stands are not shown.
    const HistoryCursor& history = client_->Session.History();
    QTRY_VERIFY(!history.ProbeDue() && (history.Synced() || !history.Extended()));
  }

 private slots:
  void cleanup() {
    client_.reset();
    server_.reset();
    QDir::setCurrent(startDir_);
    clientDir_.reset();
    chat_.reset();
  }

  void StartsWithTheLoginWindowAndAnEmptyLog() {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QFile::remove("ConErr.log");
    {
      QFile log("ConErr.log");
      QVERIFY(log.open(QIODevice::WriteOnly));
      log.write("old\r\n");
    }
    QFile config("configip.txt");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("chat.lan\r\n");
    config.close();
    NoDisplay display;
    Client client(display);
    client.Show();
    QVERIFY(client.FEnter->isVisible());
    QVERIFY(client.FChat->isHidden());
    QVERIFY(client.FUved->isHidden());
    QCOMPARE(client.FEnter->windowTitle(), QString("Z.O.R.I.M."));
    QCOMPARE(client.Channel.Host(), QString("chat.lan"));
    QCOMPARE(QFile("ConErr.log").size(), 0);
    QVERIFY(client.Hook.Installed());
    QVERIFY(display.shown.isEmpty());
    QDir::setCurrent(startDir_);
  }

  void MissingSettingsAreShownAndTheHostStaysLocal() {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    NoDisplay display;
    Client client(display);
    QCOMPARE(display.shown.size(), 1);
    QVERIFY(display.shown[0].contains("configip.txt"));
    QCOMPARE(client.Channel.Host(), QString("127.0.0.1"));
    QVERIFY(!client.Hook.Installed());
    QVERIFY(!QFile::exists("ConErr.log"));
    QDir::setCurrent(startDir_);
  }

  void MemberLogin() {
    StartAll();
    LoginAndWait(QStringLiteral("Анна"));
    TFChat& chat = *client_->FChat;
    QVERIFY(client_->FEnter->isHidden());
    QVERIFY(chat.BtnKick->isHidden());
    QVERIFY(!chat.BtnKick->isEnabled());
    QVERIFY(chat.EdKick->isHidden());
    QCOMPARE(chat.TmNew.interval(), 10);
    // This server holds polls: the session waits on one, and the ticks stop.
    QTRY_VERIFY(client_->Session.Pushing());
    QVERIFY(!chat.TmNew.isActive());
    QCOMPARE(chat_->Read("AllInZorim.nmss"), W(QStringLiteral("Анна")).toStdString() + "\r\n");
  }

  void ModeratorLoginThenMemberAfterLeaving() {
    StartAll(ModeratorPassword(ModeratorPassword::Hash("s3cret")));
    LoginAndWait("boss", "s3cret");
    TFChat& chat = *client_->FChat;
    QVERIFY(chat.BtnKick->isEnabled());
    QVERIFY(!chat.BtnKick->isHidden());
    chat.close();
    QTRY_VERIFY(client_->FEnter->isVisible());
    QTRY_COMPARE(Peer(":<<"), std::string("boss\r\n"));
    LoginAndWait("boss", "wrong");
    QVERIFY(chat.BtnKick->isHidden());
    QVERIFY(!chat.BtnKick->isEnabled());
  }

  void TakenNameIsRefused() {
    StartAll();
    Peer(W(QStringLiteral("+AllInZorim.nms+AllInZorim.dlg+Анна++")));
    Login(QStringLiteral("Анна"));
    QTRY_VERIFY(client_->FEnter->BtnEnter->isEnabled());
    QTest::qWait(50);
    QVERIFY(client_->FEnter->isVisible());
    QVERIFY(client_->FChat->isHidden());
    QCOMPARE(Peer(":>>"), W(QStringLiteral("Анна")).toStdString() + "\r\n");
  }

  // The server keeps history; a client that does not ask about it speaks the plain lines.
  void MessagesBetweenTheUserAndAPeer_data() {
    QTest::addColumn<bool>("ask");
    QTest::addColumn<int>("repeats");  // how often a message posted twice in a row shows
    QTest::newRow("history client") << true << 2;
    QTest::newRow("plain client") << false << 1;
  }
  void MessagesBetweenTheUserAndAPeer() {
    QFETCH(bool, ask);
    QFETCH(int, repeats);
    StartAll();
    client_->Session.SetAskHistory(ask);
    LoginAndWait(QStringLiteral("Анна"));
    TFChat& chat = *client_->FChat;
    const QString hello = QStringLiteral("Борис:>> Привет, Анна!");
    Peer("AllInZorim.nms+AllInZorim.dlg+" + W(hello));
    QTRY_COMPARE(LogLines(), QStringList{hello});
    // The log starts with an empty line, then the room's, then each line with its time.
    const QStringList all = chat.MemChat->toPlainText().split('\n');
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0], QString());
    QVERIFY(all[1].endsWith(QStringLiteral("— комната «AllInZorim» —")));
    QVERIFY(all[2].contains(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d ") +
                                               QRegularExpression::escape(hello) + "$")));
    QTRY_VERIFY(client_->FUved->isVisible());
    QCOMPARE(client_->FUved->LbSoob->text(), hello);

    // The user's own line reaches the peer's poll and raises no popup.
    client_->FUved->TOffTimer();
    chat.EtText->setText(QStringLiteral("Здравствуй  "));
    QTest::keyClick(chat.EtText, Qt::Key_Return);
    // In the log the moment Enter is pressed, marked as on its way.
    QCOMPARE(LogLines().value(1), QStringLiteral("Анна:>> Здравствуй   (отправляется…)"));
    QCOMPARE(chat.EtText->text(), QString());
    const std::string own = W(QStringLiteral("Анна:>> Здравствуй")).toStdString() + "\r\n";
    QTRY_COMPARE(Peer("?AllInZorim.nms+AllInZorim.dlg+"), own);
    QTRY_COMPARE(LogLines().value(1), QStringLiteral("Анна:>> Здравствуй"));  // unmarked, once
    QTest::qWait(100);
    QCOMPARE(LogLines().size(), 2);
    QVERIFY(client_->FUved->isHidden());

    // A note is never shown; the same message twice in a row is shown once by the plain
    // client and twice from the history.
    Peer("AllInZorim.nms+AllInZorim.dlg+#note");
    QTest::qWait(100);
    Peer("AllInZorim.nms+AllInZorim.dlg+" + W(hello));
    QTest::qWait(100);
    Peer("AllInZorim.nms+AllInZorim.dlg+" + W(hello));
    QTest::qWait(100);
    QStringList expected{hello, QStringLiteral("Анна:>> Здравствуй")};
    for (int i = 0; i < repeats; ++i) expected.append(hello);
    QCOMPARE(LogLines(), expected);
    QCOMPARE(ErrorLines(), 0);
    QCOMPARE(client_->Session.History().Extended(), ask);
  }

  // A new login starts a new log: the lines shown before do not carry over; the room's
  // earlier posts show once, with the times they were written, above the line where the user
  // came in.
  void LeaveAndLoginAgainStartsANewLog() {
    StartAll();
    LoginAndWait("ann");
    Peer("AllInZorim.nms+AllInZorim.dlg+bob:>> one");
    QTRY_COMPARE(LogLines(), QStringList{"bob:>> one"});
    client_->FChat->close();
    // The list and the count are two files, written one after the other.
    QTRY_COMPARE(chat_->Read("AllInZorim.nmss"), std::string());
    QTRY_COMPARE(chat_->Read("AllInZorim.nms"), std::string("0"));
    QVERIFY(client_->FChat->isHidden());
    QVERIFY(!client_->FChat->TmNew.isActive());
    LoginAndWait("ann");
    Peer("AllInZorim.nms+AllInZorim.dlg+bob:>> two");
    QTRY_COMPARE(LogLines(),
                 (QStringList{"bob:>> one", QStringLiteral("— вы вошли —"), "bob:>> two"}));
    QVERIFY(client_->FChat->MemChat->toPlainText().contains(
        QStringLiteral("— комната «AllInZorim» —")));
  }

  QStringList Rooms() const {
    QStringList items;
    for (int i = 0; i < client_->FEnter->CBNameChat->count(); ++i) {
      items << client_->FEnter->CBNameChat->itemText(i);
    }
    return items;
  }

  // The login window offers the server's rooms, then those of rooms.txt the server lacks,
  // marked; it asks again each time it opens, so a room made meanwhile is there after a
  // leave, and the room of the last login stays chosen.
  void LoginWindowOffersTheServersRooms() {
    StartAll(ModeratorPassword(), "Attic\r\nOffice\r\n", {"Office", "\xCA\xF3\xF5\xED\xFF"});
    const QString attic = QStringLiteral("Attic (нет на сервере)");
    QTRY_COMPARE(Rooms(), (QStringList{"AllInZorim", "Office", QStringLiteral("Кухня"), attic}));
    QCOMPARE(client_->FEnter->CBNameChat->currentIndex(), 0);
    client_->FEnter->CBNameChat->setCurrentIndex(1);
    LoginAndWait("ann");
    QCOMPARE(chat_->Read("Office.nmss"), std::string("ann\r\n"));
    chat_->MakeRoom("Kitchen");
    client_->FChat->close();
    QTRY_COMPARE(Rooms(),
                 (QStringList{"AllInZorim", "Kitchen", "Office", QStringLiteral("Кухня"), attic}));
    QCOMPARE(client_->FEnter->CBNameChat->currentText(), QString("Office"));
    // A room the server lacks is still offered under its own name, without the mark.
    client_->FEnter->CBNameChat->setCurrentIndex(4);
    QCOMPARE(client_->FEnter->ChosenRoom(), QString("Attic"));
    QCOMPARE(ErrorLines(), 0);
  }

  void LeaveWithoutSettingsKeepsTheChatOpen() {
    StartAll();
    LoginAndWait("ann");
    QFile::remove("configip.txt");
    QTRY_COMPARE(client_->State.Busy, 0);  // a close while a poll waits would only be marked
    client_->FChat->close();
    QTRY_COMPARE(ErrorLines(), 1);
    QVERIFY(client_->FChat->isVisible());
    QVERIFY(client_->FEnter->isVisible());
    QVERIFY(client_->FChat->TmNew.isActive() || client_->Session.Pushing());  // still polling
    QCOMPARE(chat_->Read("AllInZorim.nmss"), std::string("ann\r\n"));  // the server is not told
  }

  // The server keeps its history over the restart: the client shows every post made
  // after it, once, and none from before again.
  void ServerRestartWhileChatting() {
    StartAll();
    LoginAndWait("ann");
    Peer("AllInZorim.nms+AllInZorim.dlg+bob:>> before");
    QTRY_COMPARE(LogLines(), QStringList{"bob:>> before"});
    QTRY_VERIFY(client_->Session.History().Last() == 1);
    const quint16 port = server_->Port();
    server_->Stop();
    QTRY_VERIFY(client_->Hook.Errors() >= 2);
    QCOMPARE(ErrorLines(), 1);  // the rest fall in the quiet minute
    // The outage line shows, with no ticks (the session held polls), and goes once back.
    QTRY_VERIFY(client_->FChat->LbStatus->isVisible());
    QVERIFY(client_->FChat->LbStatus->text().startsWith(QStringLiteral("Нет связи")));
    server_->Start(port);
    const QStringList posts{"bob:>> back again", "cid:>> me too", "bob:>> back again"};
    for (const QString& post : posts) Peer("AllInZorim.nms+AllInZorim.dlg+" + W(post));
    QTRY_COMPARE_WITH_TIMEOUT(LogLines(), QStringList{"bob:>> before"} + posts, 5000);
    QTest::qWait(100);
    QCOMPARE(LogLines(), QStringList{"bob:>> before"} + posts);
    QVERIFY(client_->Session.History().Extended());
    QTRY_VERIFY(!client_->FChat->LbStatus->isVisible());
  }

  // A history file damaged while the server was down: the server starts on what it could
  // read, and the client takes up its new sequence without showing anything twice.
  void HistoryDamagedAcrossARestart_data() {
    QTest::addColumn<bool>("cutShort");  // else its header is broken: a history begun anew
    QTest::newRow("last record cut short") << true;
    QTest::newRow("header broken") << false;
  }
  void HistoryDamagedAcrossARestart() {
    QFETCH(bool, cutShort);
    StartAll();
    LoginAndWait("ann");
    const QStringList before{"bob:>> a", "bob:>> b", "bob:>> c"};
    for (const QString& post : before) Peer("AllInZorim.nms+AllInZorim.dlg+" + W(post));
    QTRY_COMPARE(LogLines(), before);
    const HistoryCursor& history = client_->Session.History();
    QTRY_COMPARE(history.Last(), 3u);
    const quint64 epoch = history.Epoch();
    const quint16 port = server_->Port();
    server_->Stop();
    const std::string file = ".history/AllInZorim.dlg";
    std::string bytes = chat_->Read(file);
    QVERIFY(bytes.ends_with(" bob:>> c\r\n"));
    if (cutShort) {
      bytes.resize(bytes.size() - 2);
    } else {
      bytes[0] = 'X';
    }
    chat_->Write(file, bytes);
    QTRY_VERIFY(client_->Hook.Errors() >= 1);
    server_->Start(port);
    QTRY_VERIFY_WITH_TIMEOUT(history.Extended() && (history.Epoch() != epoch || history.Last() < 3),
                             5000);
    QCOMPARE(history.Epoch() != epoch, !cutShort);
    Peer("AllInZorim.nms+AllInZorim.dlg+" + W("bob:>> d"));
    QTRY_COMPARE(LogLines(), before + QStringList{"bob:>> d"});
    QTest::qWait(100);
    QCOMPARE(LogLines(), before + QStringList{"bob:>> d"});
  }

  void FailedLoginCanBeRetried() {
    StartAll();
    const quint16 port = server_->Port();
    server_->Stop();
    Login("ann");
    QTRY_COMPARE(ErrorLines(), 1);
    QTRY_VERIFY(client_->FEnter->BtnEnter->isEnabled());
    QCOMPARE(client_->State.Busy, 0);
    server_->Start(port);
    LoginAndWait("ann");
  }

  void EndingTheProgramLeavesTheRoom() {
    StartAll();
    LoginAndWait("ann");
    client_->Shutdown();
    QVERIFY(!client_->Session.InRoom());
    QTRY_COMPARE(chat_->Read("AllInZorim.nmss"), std::string());
    // Published once the leave is on disk, before its connection closes.
    QTRY_COMPARE(Peer(":<<"), std::string("ann\r\n"));
  }
};

}  // namespace zorim

QTEST_MAIN(zorim::EndToEndTest)
#include "EndToEndTest.moc"
