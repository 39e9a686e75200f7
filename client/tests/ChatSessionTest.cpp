// ChatSessionTest.cpp: poll, send, leave and login under the busy guard, against a scripted
// server; the timer's ticks are driven by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ChatSession.h"
#include "FakeServer.h"

namespace zorim {

// Stands in for the chat window: hands out `text` as the typed message and records what the
// session shows, for a test to compare afterwards.
class FakeView : public ChatView {
 public:
  QByteArray TakeMessageText() override { return std::exchange(text, QByteArray()); }
  void AppendToLog(const QByteArray& line) override { log.append(line); }
  void ShowNotice(const QByteArray& line) override { notices.append(line); }
  // The attempt is counted before the throw, so a leave that fails to begin still shows up in
  // `leaves`.
  void BeginLeave() override {
    ++leaves;
    if (failLeave) throw std::runtime_error("configip.txt missing");
  }
  QByteArray text;
  QList<QByteArray> log, notices;
  int leaves = 0;
  bool failLeave = false;
};

class NoDisplay : public ErrorDisplay {
 public:
  void Show(const QString&) override { ++shown; }
  int shown = 0;
};

// A session in the default room as "Bob", with its error log in a temporary folder.
struct Fixture {
  // The server listens by the time its constructor returns, so `server.Port()` is already the real
  // port when the channel is made. No login takes place: the name and the room's files are put
  // into the state directly.
  explicit Fixture(std::function<FakeReply(const QByteArray&)> script)
      : server(std::move(script)),
        hook(display, ErrorLog(dir.filePath("ConErr.log"))),
        channel("127.0.0.1", server.Port()),
        session(state, channel, hook) {
    // Truncate creates the log, and Append throws on a missing file, so this comes before the hook
    // starts writing to it.
    hook.Log().Truncate();
    hook.Install();
    session.SetView(&view);
    state.UserName = "Bob";
    state.MembersFile = "AllInZorim.nms";
    state.DialogFile = "AllInZorim.dlg";
  }
  // Counts lines by their CR LF. A log that cannot be opened gives -1, so comparing with 0 also
  // proves that the file is there.
  int LoggedErrors() const {
    QFile log(dir.filePath("ConErr.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count("\r\n") : -1;
  }
  // One tick, then waits until no request of the session is in progress.
  void TickAndWait() {
    // Read before the tick. A failed poll leaves Busy set, so waiting for Busy alone would run
    // into the timeout; a grown error count is the other way a request ends.
    const int errorsBefore = LoggedErrors();
    session.TmNewTimer();
    QTRY_VERIFY_WITH_TIMEOUT(state.Busy == 0 || LoggedErrors() > errorsBefore, 5000);
  }

  // Members are built in this order: the hook needs the folder's path, the channel the server's
  // port, and the session the state, channel and hook above it.
  QTemporaryDir dir;
  FakeServer server;
  NoDisplay display;
  ErrorHook hook;
  ChatState state;
  RequestChannel channel;
  ChatSession session;
  FakeView view;
};

// A listener on 127.0.0.2 whose queue is full: a connect to it waits without an answer.
class FullListener {
 public:
  // Uses the port of the fake server on another loopback address, so a test reaches it by changing
  // the channel's host alone.
  explicit FullListener(quint16 port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(0x7f000002);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 0) != 0) {
      qFatal("cannot listen on 127.0.0.2");
    }
    // Nothing ever accepts these connections, so they use up the queue of backlog 0. They are
    // non-blocking because a connect that finds the queue full would otherwise hang here.
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // Lets the system finish the handshakes, so the queue is full before a test connects.
    QTest::qWait(50);
  }
  ~FullListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  QString Host() const { return "127.0.0.2"; }

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
};

// The poll request as Lines() returns it, without CR LF; the names match the fixture's state.
const QByteArray kPoll = "?AllInZorim.nms+AllInZorim.dlg+";

class ChatSessionTest : public QObject {
  Q_OBJECT
 private slots:
  void PollRepliesShownAsTheyChange_data() {
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QList<QByteArray>>("log");
    QTest::addColumn<QList<QByteArray>>("notices");
    using L = QList<QByteArray>;
    QTest::newRow("another user's message") << L{"Ann:>> hi"} << L{"Ann:>> hi"} << L{"Ann:>> hi"};
    QTest::newRow("own message, no popup") << L{"Bob:>> hi"} << L{"Bob:>> hi"} << L{};
    QTest::newRow("same twice shown once")
        << L{"Ann:>> a", "Ann:>> a"} << L{"Ann:>> a"} << L{"Ann:>> a"};
    // Only the reply just before counts for a repeat: the second a follows b and is shown again.
    QTest::newRow("again after another")
        << L{"Ann:>> a", "Ann:>> b", "Ann:>> a"} << L{"Ann:>> a", "Ann:>> b", "Ann:>> a"}
        << L{"Ann:>> a", "Ann:>> b", "Ann:>> a"};
    QTest::newRow("notes and empty never") << L{"#note", "", "#x:>> y"} << L{} << L{};
    // Without a colon the sender is the reply less its last character: Bobx gives Bob, the user's
    // own name, so no notice; Bob gives Bo, another name, so one.
    QTest::newRow("no colon: all but the last") << L{"Bobx", "Bob"} << L{"Bobx", "Bob"} << L{"Bob"};
  }
  void PollRepliesShownAsTheyChange() {
    QFETCH(QList<QByteArray>, replies);
    int next = 0;
    Fixture f([&](const QByteArray&) { return FakeReply{replies.value(next++) + "\r\n"}; });
    for (int i = 0; i < replies.size(); ++i) f.TickAndWait();
    QTEST(f.view.log, "log");
    QTEST(f.view.notices, "notices");
    QCOMPARE(f.server.Lines(), QList<QByteArray>(replies.size(), kPoll));
    QCOMPARE(f.LoggedErrors(), 0);
  }

  void SendComposesThePostLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("sent");
    const QByteArray room = "AllInZorim.nms+AllInZorim.dlg+";
    QTest::newRow("trailing blanks go") << QByteArray("  hi  ") << room + "Bob:>>   hi\r\n";
    QTest::newRow("blank sends no line") << QByteArray("   ") << QByteArray();
    QTest::newRow("empty sends no line") << QByteArray() << QByteArray();
    const QByteArray prefix = room + "Bob:>> ";
    // Lengths leave out CR LF. The prefix takes 37 bytes (15 + 15 + 7), so the texts are 962, 963
    // and 964 long, and each must arrive uncut.
    for (int length : {999, 1000, 1001}) {
      const QByteArray text(length - prefix.size(), 'x');
      QTest::addRow("line of %d", length) << text << prefix + text + "\r\n";
    }
  }
  void SendComposesThePostLine() {
    QFETCH(QByteArray, text);
    Fixture f({});
    f.view.text = text;
    f.session.BtnWriteClick();
    QCOMPARE(f.view.text, QByteArray());  // the field is cleared at once
    // A text of blanks still opens a connection, which ends without a byte, so one entry is
    // expected in every row.
    QTRY_COMPARE(f.server.Received().size(), 1);
    QTEST(f.server.Received()[0], "sent");
    QTRY_COMPARE(f.state.Busy, 0);
  }

  void SendPressedWhilePollWaitsGoesAfterIt() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('?') ? FakeReply{"Ann:>> hi\r\n", 300} : FakeReply{};
    });
    f.session.TmNewTimer();
    QCOMPARE(f.state.Busy, 1);
    f.view.text = "first";
    f.session.BtnWriteClick();
    f.view.text = "what the field holds later";
    f.session.EtTextKeyPress('\r');
    // Two presses leave one pending send, and the field is read when that send starts, so the text
    // "first" never goes out.
    QCOMPARE(f.state.PendingSend, 1);
    QTRY_COMPARE(f.server.Lines().size(), 2);
    QCOMPARE(f.server.Lines()[1],
             QByteArray("AllInZorim.nms+AllInZorim.dlg+Bob:>> what the field holds later"));
    QCOMPARE(f.state.PendingSend, 0);
    QCOMPARE(f.state.BusyTicks, 0);
  }

  void WatchdogClearsBusyOfASlowRequest() {
    Fixture f([](const QByteArray&) { return FakeReply{"m\r\n", 2000}; });
    f.session.TmNewTimer();
    // The tick above started the poll; these ten find it unanswered, and after them Busy is clear
    // although the reply is still due.
    for (int i = 0; i < 10; ++i) f.session.TmNewTimer();
    QCOMPARE(f.state.Busy, 0);
    QTRY_COMPARE(f.server.Connections(), 1);
    f.session.TmNewTimer();  // the eleventh starts a poll on a connection of its own
    QTRY_COMPARE(f.server.Connections(), 2);
  }

  void PendingCloseLeavesBeforePendingSend() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('?') ? FakeReply{"\r\n", 200} : FakeReply{};
    });
    f.session.TmNewTimer();
    f.view.text = "bye";
    f.session.BtnWriteClick();
    f.session.FormClose();
    // While the poll is out FormClose only records the wish; the leave begins once the reply is
    // in, ahead of the send.
    QCOMPARE(f.view.leaves, 0);
    QTRY_COMPARE(f.server.Lines().size(), 3);
    QCOMPARE(f.view.leaves, 1);
    QCOMPARE(f.server.Lines()[1], QByteArray("-AllInZorim.nms+AllInZorim.dlg+Bob+"));
    QCOMPARE(f.server.Lines()[2], QByteArray("AllInZorim.nms+AllInZorim.dlg+Bob:>> bye"));
    QCOMPARE(f.state.PendingClose, 0);
    QTRY_COMPARE(f.server.Received().size(), 3);
    // Received() is ordered by when connections end, which may differ from the order of arrival,
    // so the leave is looked up, with the second line that Lines() leaves out.
    QVERIFY(f.server.Received().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+\r\nOTK/\\\r\n"));
  }

  void FailedLeaveStartKeepsThePendingClose() {
    Fixture f([](const QByteArray&) { return FakeReply{"\r\n"}; });
    f.view.failLeave = true;
    f.state.PendingClose = 1;
    f.TickAndWait();
    QCOMPARE(f.view.leaves, 1);
    QCOMPARE(f.state.PendingClose, 1);
    QCOMPARE(f.LoggedErrors(), 1);
    QCOMPARE(f.server.Lines(), QList<QByteArray>{kPoll});  // the server is not told
  }

  void UnreachableServerPollsOnEverySecondTick() {
    Fixture f({});
    f.server.Stop();
    f.TickAndWait();
    QCOMPARE(f.LoggedErrors(), 1);
    QCOMPARE(f.state.Busy, 1);  // a failed connect leaves Busy set
    for (int i = 0; i < 10; ++i) f.session.TmNewTimer();
    QCOMPARE(f.state.Busy, 0);
    QCOMPARE(f.LoggedErrors(), 1);
    // From here one tick clears Busy instead of ten, so polls go out on every other tick: errors
    // 2, 3 and 4 come from attempts separated by a single counted tick.
    for (int attempt = 2; attempt <= 4; ++attempt) {
      f.TickAndWait();  // a poll attempt, which fails
      QCOMPARE(f.LoggedErrors(), attempt);
      f.session.TmNewTimer();  // counted, and clears Busy again
      QCOMPARE(f.state.Busy, 0);
    }
  }

  void PollingResumesAfterAFailedSend() {
    Fixture f([](const QByteArray&) { return FakeReply{"Ann:>> back\r\n"}; });
    f.server.Stop();
    f.view.text = "lost";
    f.session.BtnWriteClick();
    QTRY_COMPARE(f.LoggedErrors(), 1);
    QCOMPARE(f.state.Busy, 1);
    QVERIFY(f.server.Restart());
    for (int i = 0; i < 10; ++i) f.session.TmNewTimer();
    f.TickAndWait();
    QCOMPARE(f.view.log, QList<QByteArray>{"Ann:>> back"});
  }

  void Login_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("inRoom");
    QTest::newRow("member") << QByteArray("Y\r\n1\r\nBob\r\n") << QByteArray("Y") << true;
    QTest::newRow("moderator") << QByteArray("YP\r\n1\r\nBob\r\n") << QByteArray("YP") << true;
    QTest::newRow("refused") << QByteArray("N\r\n") << QByteArray("N") << false;
  }
  void Login() {
    QFETCH(QByteArray, reply);
    Fixture f([reply](const QByteArray&) { return FakeReply{reply}; });
    QByteArray got = "<none>";
    f.session.Login("Bob", "pw", "", [&](const QByteArray& s) { got = s; }, {});
    QFETCH(QByteArray, status);
    QTRY_COMPARE(got, status);
    QTEST(f.session.InRoom(), "inRoom");
    QCOMPARE(f.server.Lines(), QList<QByteArray>{"+AllInZorim.nms+AllInZorim.dlg+Bob+pw+"});
    QCOMPARE(f.state.Busy, 0);
  }

  void FailedLoginCanBeTriedAgain() {
    Fixture f({});
    f.server.Stop();
    bool failed = false;
    f.session.Login(
        "Bob", "", "", [](const QByteArray&) {}, [&] { failed = true; });
    QTRY_VERIFY(failed);
    QCOMPARE(f.LoggedErrors(), 1);
    // Unlike a failed poll or send, a failed login clears Busy itself, so the next try need not
    // wait for ten ticks.
    QCOMPARE(f.state.Busy, 0);
    QVERIFY(!f.session.InRoom());
  }

  void LeaveBeforeExitTellsTheServerAndWaitsAtMostItsLimit() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n"} : FakeReply{};
    });
    f.session.Login("Bob", "", "", [](const QByteArray&) {}, {});
    QTRY_VERIFY(f.session.InRoom());
    f.session.LeaveBeforeExit(2000);
    QTRY_COMPARE(f.server.Received().size(), 2);
    QVERIFY(f.server.Received().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+\r\nOTK/\\\r\n"));
    QVERIFY(!f.session.InRoom());

    // Closing the windows at the end starts a leave of its own; the end waits for it.
    Fixture closing([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n"} : FakeReply{};
    });
    closing.session.Login("Bob", "", "", [](const QByteArray&) {}, {});
    QTRY_VERIFY(closing.session.InRoom());
    QVERIFY(closing.session.FormClose());
    // LeaveBeforeExit must wait for this leave and not start a second: login and leave make two
    // connections.
    QCOMPARE(closing.session.LeavesInFlight(), 1);
    closing.session.LeaveBeforeExit(2000);
    QCOMPARE(closing.session.LeavesInFlight(), 0);
    QTRY_COMPARE(closing.server.Received().size(), 2);

    // A server that never takes the connection holds the end up for the limit only.
    Fixture slow([](const QByteArray&) { return FakeReply{"Y\r\n1\r\nBob\r\n"}; });
    slow.session.Login("Bob", "", "", [](const QByteArray&) {}, {});
    QTRY_VERIFY(slow.session.InRoom());
    FullListener full(slow.server.Port());
    slow.channel.SetHost(full.Host());
    QElapsedTimer clock;
    clock.start();
    slow.session.LeaveBeforeExit(300);
    // The lower bound shows that the limit was waited out, with 50 ms for coarse timers; the upper
    // one leaves room for a slow machine yet stays far below the system's own connect timeout.
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 1500,
             qPrintable(QString::number(clock.elapsed())));
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::ChatSessionTest)
#include "ChatSessionTest.moc"
