// SlowNetworkTest.cpp: the session on networks that answer late, against scripted rooms:
// every message shows once whatever the latency, and what waits to go out does not go stale.
#include <QTest>
#include <QTimer>
#include <memory>

#include "HistoryLines.h"
#include "SessionFixture.h"

namespace zorim {

using Lines = QList<QByteArray>;

// A session as "Bob" in one FakeRoom that answers every poll `delayMs` late.
struct SlowRoom {
  SlowRoom(bool history, int delayMs)
      : f([this](const QByteArray& line) {
          if (onLine) onLine(line);
          FakeReply reply = room.Answer(line);
          if (line.startsWith('?') && !line.startsWith("?zorim")) reply.delayMs = delay;
          return reply;
        }) {
    room.history = history;
    delay = delayMs;
  }
  void Login() {
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.InRoom());
  }

  FakeRoom room;
  int delay = 0;
  std::function<void(const QByteArray&)> onLine;
  Fixture f;
};

class SlowNetworkTest : public QObject {
  Q_OBJECT
 private slots:
  // The poll timer's pace while every poll is answered late: each message shows, once.
  void EveryMessageShowsAtAnyLatency_data() {
    QTest::addColumn<bool>("history");
    QTest::addColumn<int>("delayMs");
    for (const bool history : {false, true}) {
      for (const int delay : {0, 150, 400, 1500}) {
        QTest::addRow("%s, %d ms", history ? "history" : "plain", delay) << history << delay;
      }
    }
  }
  void EveryMessageShowsAtAnyLatency() {
    QFETCH(bool, history);
    QFETCH(int, delayMs);
    SlowRoom r(history, delayMs);
    r.Login();
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { r.f.session.TmNewTimer(); });
    ticker.start(kTickMs);
    r.room.Post("Ann:>> one");
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.log, Lines{"Ann:>> one"}, delayMs * 3 + 3000);
    r.room.Post("Cid:>> two");
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.log, (Lines{"Ann:>> one", "Cid:>> two"}),
                              delayMs * 3 + 3000);
    QTest::qWait(delayMs + 200);  // the polls still on their way bring nothing twice
    ticker.stop();
    QCOMPARE(r.f.view.log, (Lines{"Ann:>> one", "Cid:>> two"}));
    QVERIFY(r.f.channel.OpenRequests() <= kMaxOpenRequests);
    QCOMPARE(r.f.hook.Errors(), 0);
  }

  // Two megabytes of posts that come 300 ms late, well past the watchdog: all of them show.
  void ABigCatchUpShows() {
    SlowRoom r(true, 0);
    r.Login();
    for (int i = 0; i < 200; ++i) {
      r.room.Post("Ann:>> " + QByteArray::number(i) + " " + QByteArray(10000, 'x'));
    }
    r.delay = 300;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { r.f.session.TmNewTimer(); });
    ticker.start(kTickMs);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.log.size(), 200, 10000);
    r.room.Post("Ann:>> short, after");
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.log.size(), 201, 5000);
    QTest::qWait(400);
    ticker.stop();
    QCOMPARE(r.f.view.log.size(), 201);
    for (int i = 0; i < 200; ++i) {
      QVERIFY(r.f.view.log[i].startsWith("Ann:>> " + QByteArray::number(i) + " "));
    }
    QCOMPARE(r.f.view.log.back(), QByteArray("Ann:>> short, after"));
  }

  // A post made while the join is on its way is shown: the client learnt where the room
  // stood before it joined.
  void APostDuringTheJoinShows() {
    SlowRoom r(true, 0);
    r.room.Post("Ann:>> before");
    r.onLine = [&r](const QByteArray& line) {
      if (line.startsWith('+')) r.room.Post("Ann:>> during");
    };
    r.Login();
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { r.f.session.TmNewTimer(); });
    ticker.start(kTickMs);
    QTRY_COMPARE(r.f.view.log, Lines{"Ann:>> during"});
    ticker.stop();
  }

  // A leave that could not go out for a minute is dropped, logged, and never sent later.
  void AStaleLeaveIsDropped() {
    qint64 now = 1000000;
    Fixture f([](const QByteArray&) { return FakeReply{}; });
    f.session.SetClock([&now] { return now; });
    f.server.Stop();
    QVERIFY(f.session.FormClose());
    QTRY_COMPARE(f.hook.Errors(), 1);
    QCOMPARE(f.session.Outgoing(), 1);
    now += kLeaveShelfLifeMs - 1000;
    QVERIFY(f.server.Restart());
    QTRY_COMPARE_WITH_TIMEOUT(f.session.Outgoing(), 0, kRetryMs * 3);  // still fresh: it goes
    QCOMPARE(f.server.Lines().size(), 1);

    f.server.Stop();
    QVERIFY(f.session.FormClose());
    QTRY_COMPARE(f.hook.Errors(), 2);
    now += kLeaveShelfLifeMs + 1000;
    QVERIFY(f.server.Restart());
    QTRY_COMPARE_WITH_TIMEOUT(f.session.Outgoing(), 0, kRetryMs * 3);
    QCOMPARE(f.hook.Errors(), 3);          // the drop, logged
    QCOMPARE(f.server.Lines().size(), 1);  // and never sent
  }

  // A program that ends while its join's line is with the server frees the name again.
  void AJoinLeftWaitingIsFollowedByALeave() {
    Fixture f([](const QByteArray& line) {
      if (line.startsWith('+')) return FakeReply{"Y\r\n1\r\nBob\r\n", 3000};
      return FakeReply{};
    });
    f.session.SetAskHistory(false);
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_COMPARE(f.server.Lines().size(), 1);
    f.session.LeaveBeforeExit(2000);
    QTRY_VERIFY(f.server.Lines().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+"));
    QVERIFY(!f.session.InRoom());
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::SlowNetworkTest)
#include "SlowNetworkTest.moc"
