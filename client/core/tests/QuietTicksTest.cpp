// QuietTicksTest.cpp: a quiet plain room's polls on a thread of their own: the window's
// timer stops while each reply is the same, and comes back for a new message, a send, or a
// server that went away; nothing is missed or shown twice.
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "QuietTicks.h"
#include "SessionFixture.h"

namespace zorim {

using Lines = QList<QByteArray>;

// The chat window's part: a 10 ms timer that the session starts and stops.
class TickingView : public FakeView {
 public:
  explicit TickingView(ChatSession& session) {
    timer.setInterval(kTickMs);
    QObject::connect(&timer, &QTimer::timeout, [&session] { session.TmNewTimer(); });
  }
  void SetTicking(bool on) override { on ? timer.start() : timer.stop(); }
  QTimer timer;
};

// A session as "Bob" in a plain FakeRoom, ticking as the chat window makes it.
struct QuietRoom {
  QuietRoom() : f([this](const QByteArray& line) { return room.Answer(line); }), view(f.session) {
    room.history = false;
    f.session.SetView(&view);
    f.session.SetTicksByTimer(true);
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.InRoom());
    view.timer.start();
  }
  FakeRoom room;
  Fixture f;
  TickingView view;
};

class QuietTicksTest : public QObject {
  Q_OBJECT

  // Starts `ticks` on the fake server at `port` on 127.0.0.1.
  static void StartOn(QuietTicks& ticks, quint16 port, const QByteArray& line,
                      const QByteArray& same) {
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ticks.Start(address, sizeof(sockaddr_in), line, same, kTickMs);
  }

 private slots:
  // The thread polls while the reply stays the same, and reports each way a watch ends.
  void TheWatchEndsAtTheFirstOtherReply_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("another message") << "another";
    QTest::newRow("no line at all") << "empty";
    QTest::newRow("a reply later than the tick") << "late";
    QTest::newRow("no server any more") << "gone";
  }
  void TheWatchEndsAtTheFirstOtherReply() {
    QFETCH(QString, change);
    FakeReply reply{"bob:>> hi\r\n"};
    FakeServer server([&reply](const QByteArray&) { return reply; });
    int ended = 0;
    QuietTicks ticks([&ended] { ++ended; });
    StartOn(ticks, server.Port(), "?AllInZorim.nms+AllInZorim.dlg+", "bob:>> hi");
    QTRY_VERIFY(ticks.Polls() >= 10);
    QCOMPARE(ended, 0);
    QVERIFY(ticks.Running());
    QCOMPARE(server.Lines().value(0), QByteArray("?AllInZorim.nms+AllInZorim.dlg+"));
    QCOMPARE(server.Lines().count(server.Lines().value(0)), server.Lines().size());

    if (change == "another") reply = FakeReply{"ann:>> new\r\n"};
    if (change == "empty") reply = FakeReply{""};
    if (change == "late") reply.delayMs = 400;
    if (change == "gone") server.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 2000);
    QVERIFY(!ticks.Running());
    const quint64 polls = ticks.Polls();
    QTest::qWait(50);
    QCOMPARE(ticks.Polls(), polls);
    QCOMPARE(ended, 1);
  }

  // Stopped from outside, the thread ends at once and says nothing.
  void AStopEndsItSilently() {
    FakeServer server([](const QByteArray&) { return FakeReply{"x\r\n"}; });
    int ended = 0;
    QuietTicks ticks([&ended] { ++ended; });
    StartOn(ticks, server.Port(), "?a.nms+a.dlg+", "x");
    QTRY_VERIFY(ticks.Polls() >= 3);
    QElapsedTimer stopping;
    stopping.start();
    ticks.Stop();
    QVERIFY(stopping.elapsed() < 50);
    QVERIFY(!ticks.Running());
    QTest::qWait(50);
    QCOMPARE(ended, 0);
  }

  // In a session: quiet after a second of the same reply, with the window's timer stopped;
  // a new message shows once, and the room goes quiet again.
  void AQuietRoomStillShowsEachMessageOnce() {
    QuietRoom r;
    QTRY_VERIFY_WITH_TIMEOUT(r.f.session.Quiet(), 3000);
    QVERIFY(!r.view.timer.isActive());
    const quint64 requests = r.f.channel.RequestsBegun();
    const quint64 polls = r.f.session.QuietPolls();
    QTest::qWait(200);
    QCOMPARE(r.f.channel.RequestsBegun(), requests);  // nothing on the window's side
    QVERIFY(r.f.session.QuietPolls() >= polls + 10);

    r.room.Post("Ann:>> one");
    QTRY_COMPARE_WITH_TIMEOUT(r.view.log, Lines{"Ann:>> one"}, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(r.f.session.Quiet(), 3000);
    r.room.Post("Cid:>> two");
    QTRY_COMPARE_WITH_TIMEOUT(r.view.log, (Lines{"Ann:>> one", "Cid:>> two"}), 1000);
    QTest::qWait(100);
    QCOMPARE(r.view.log, (Lines{"Ann:>> one", "Cid:>> two"}));
    QCOMPARE(r.f.LoggedErrors(), 0);
  }

  // A send while quiet: the window's ticks come back first, and the message goes out under
  // the busy rules as ever.
  void ASendWakesTheTicks() {
    QuietRoom r;
    QTRY_VERIFY_WITH_TIMEOUT(r.f.session.Quiet(), 3000);
    r.view.text = "hello";
    r.f.session.BtnWriteClick();
    QVERIFY(!r.f.session.Quiet());
    QVERIFY(r.view.timer.isActive());
    QTRY_VERIFY(r.f.server.Lines().contains("AllInZorim.nms+AllInZorim.dlg+Bob:>> hello"));
    // Shown as it was sent; the poll that brings it back shows it no second time.
    QTRY_COMPARE(r.f.state.LastShown, QByteArray("Bob:>> hello"));
    QCOMPARE(r.view.events, (Lines{"sending Bob:>> hello", "sent Bob:>> hello"}));
    QCOMPARE(r.view.log, Lines{});
  }

  // A server that goes away while the room is quiet is noticed as by the window's polls.
  void AServerGoneIsAnOutage() {
    QuietRoom r;
    QTRY_VERIFY_WITH_TIMEOUT(r.f.session.Quiet(), 3000);
    r.f.server.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(r.f.LoggedErrors() >= 1, 3000);
    QVERIFY(!r.f.session.Quiet());
    QVERIFY(r.view.timer.isActive());
    QVERIFY(r.f.server.Restart());
    r.room.Post("Ann:>> back");
    QTRY_COMPARE_WITH_TIMEOUT(r.view.log, Lines{"Ann:>> back"}, 3000);
  }

  // A leave ends the quiet spell, and the ticks stay stopped.
  void ALeaveStopsEverything() {
    QuietRoom r;
    QTRY_VERIFY_WITH_TIMEOUT(r.f.session.Quiet(), 3000);
    QVERIFY(r.f.session.FormClose());
    QVERIFY(!r.f.session.Quiet());
    QTRY_VERIFY(r.f.server.Lines().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+"));
    QVERIFY(!r.view.timer.isActive());
  }
};

}  // namespace zorim

QTEST_MAIN(zorim::QuietTicksTest)
#include "QuietTicksTest.moc"
