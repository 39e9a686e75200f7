// OwnMessageTest.cpp: the user's own message shows the moment it is sent, marked as on its
// way until the server has it (its post request has ended, or its copy came back first),
// and once: through a send that is slow, one that fails and is retried, and one that
// succeeds late, with a plain server (the copy comes back through the poll) and with
// history (it comes back in the history reply), and against the host.
#include <QTest>
#include <QTimer>
#include <memory>

#include "LoopbackClient.h"
#include "OwnLines.h"
#include "ServerHost.h"
#include "SessionFixture.h"
#include "TempChatDir.h"

namespace zorim {

using Lines = QList<QByteArray>;

// A session as "Bob" in one FakeRoom whose posts' replies come `postDelayMs` late and whose
// polls' `pollDelayMs` late; `onPost` runs as a post of the user's arrives.
struct OwnRoom {
  explicit OwnRoom(bool history)
      : f([this](const QByteArray& line) {
          FakeReply reply = room.Answer(line);
          const bool poll = line.startsWith('?') && !line.startsWith("?zorim");
          const bool post = !line.startsWith('?') && !line.startsWith('+') && !line.startsWith('-');
          if (post && onPost) onPost();
          reply.delayMs = post ? postDelayMs : poll ? pollDelayMs : 0;
          if (poll && dropPolls) {
            ++dropped;
            return FakeReply{{}, 300};  // closed with no reply, a while later
          }
          return reply;
        }) {
    room.history = history;
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
  }
  FakeRoom room;
  int postDelayMs = 0;
  int pollDelayMs = 0;
  std::function<void()> onPost;
  bool dropPolls = false;
  int dropped = 0;  // polls closed with no reply
  Fixture f;
};

class OwnMessageTest : public QObject {
  Q_OBJECT

 private slots:
  // Which of the room's lines are the user's own, as event strings: "shown N LINE",
  // "sent N" (with what it says: "unmark" or "-"), "arrived LINE" (with what it is: "other",
  // "own", or "own unmark N").
  void OwnLinesTellTheirCopies_data() {
    QTest::addColumn<Lines>("events");
    QTest::addColumn<Lines>("said");
    QTest::newRow("sent, then its copy") << Lines{"shown 1 a", "sent 1", "arrived a", "arrived a"}
                                         << Lines{"unmark", "own", "other"};
    QTest::newRow("its copy before the send ended")
        << Lines{"shown 1 a", "arrived a", "sent 1", "arrived a"}
        << Lines{"own unmark 1", "-", "other"};
    QTest::newRow("another's line between")
        << Lines{"shown 1 a", "arrived b", "arrived a"} << Lines{"other", "own unmark 1"};
    QTest::newRow("the same text twice: each copy takes the oldest")
        << Lines{"shown 1 a", "shown 2 a", "arrived a", "sent 2", "sent 1", "arrived a"}
        << Lines{"own unmark 1", "unmark", "-", "own"};
    QTest::newRow("a copy never seen, then the text again")
        << Lines{"shown 1 a", "sent 1",    "shown 2 a", "arrived a",
                 "sent 2",    "arrived a", "arrived a"}
        << Lines{"unmark", "own", "unmark", "own", "other"};
  }
  void OwnLinesTellTheirCopies() {
    QFETCH(Lines, events);
    OwnLines own;
    Lines said;
    for (const QByteArray& event : events) {
      const Lines words = event.split(' ');
      if (words[0] == "shown") {
        own.Shown(words[1].toInt(), words[2]);
      } else if (words[0] == "sent") {
        said.append(own.Sent(words[1].toInt()) ? "unmark" : "-");
      } else {
        const Arrival arrival = own.Arrived(words[1]);
        said.append(!arrival.own      ? QByteArray("other")
                    : arrival.nowSent ? "own unmark " + QByteArray::number(*arrival.nowSent)
                                      : QByteArray("own"));
      }
    }
    QTEST(said, "said");
  }

  void ManySentWhoseCopiesNeverCameAreForgotten() {
    OwnLines own;
    for (int id = 1; id <= int(OwnLines::kKeptWithoutCopy) + 1; ++id) {
      own.Shown(id, "a" + QByteArray::number(id));
      QVERIFY(own.Sent(id));
    }
    QVERIFY(!own.Arrived("a1").own);  // the oldest, forgotten
    QVERIFY(own.Arrived("a2").own);
  }

  void ShownAtOnceMarkedThenUnmarkedOnce_data() {
    QTest::addColumn<bool>("history");
    QTest::addColumn<QString>("send");
    for (const bool history : {false, true}) {
      for (const char* send :
           {"quick", "slow", "failed and retried", "succeeds late", "overtaken"}) {
        QTest::addRow("%s, %s", history ? "history" : "plain", send) << history << QString(send);
      }
    }
  }
  void ShownAtOnceMarkedThenUnmarkedOnce() {
    QFETCH(bool, history);
    QFETCH(QString, send);
    OwnRoom r(history);
    QTRY_VERIFY(r.f.session.InRoom());
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { r.f.session.TmNewTimer(); });
    ticker.start(kTickMs);
    // slow: every poll comes 500 ms late, as over a slow link, and the send waits for the
    // one on its way (the busy rules); succeeds late: the server is away for several tries.
    if (send == "slow") r.pollDelayMs = 500;
    if (send == "overtaken") r.onPost = [&r] { r.room.Post("Ann:>> right after"); };
    const bool away = send == "failed and retried" || send == "succeeds late";
    if (away) {
      r.f.server.Stop();
      QTRY_VERIFY(r.f.session.PollsFailingSince().isValid());
    }
    QTest::qWait(50);  // polls on their way, as ever
    r.f.view.text = "hi";
    r.f.session.EtTextKeyPress('\r');
    QCOMPARE(r.f.view.events, Lines{"sending Bob:>> hi"});  // before anything went out
    QElapsedTimer marked;
    marked.start();
    Lines expected{"sending Bob:>> hi"};
    if (away) {
      expected.append("unsent Bob:>> hi");
      QTRY_COMPARE(r.f.view.events, expected);
      if (send == "succeeds late") {
        const int errors = r.f.hook.Errors();
        QTRY_VERIFY_WITH_TIMEOUT(r.f.hook.Errors() >= errors + 2, 5000);  // tried again
        QCOMPARE(r.f.view.events, expected);
      }
      QVERIFY(r.f.server.Restart());
    }
    expected.append("sent Bob:>> hi");
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.events, expected, 5000);
    if (send == "slow") QVERIFY(marked.elapsed() >= 300);  // marked while it waited
    const Lines others = send == "overtaken" ? Lines{"Ann:>> right after"} : Lines{};
    QTRY_COMPARE(r.f.state.LastShown, others.isEmpty() ? QByteArray("Bob:>> hi") : others.back());
    QTRY_COMPARE(r.f.session.Outgoing(), 0);
    QTest::qWait(600);  // what the polls still bring shows nothing twice
    ticker.stop();
    QCOMPARE(r.f.view.events, expected);
    QCOMPARE(r.f.view.log, others);
    QCOMPARE(r.f.server.Lines().count("AllInZorim.nms+AllInZorim.dlg+Bob:>> hi"), 1);
    if (history) QCOMPARE(r.room.posts.count("Bob:>> hi"), 1);
  }

  // A message sent while a poll is on its way, when that poll fails and the server is gone:
  // it waits as any message sent in the outage, marked so, and goes once the server is back.
  void SentBeforeAPollThatFailedWaitsMarked_data() {
    QTest::addColumn<bool>("history");
    QTest::newRow("plain") << false;
    QTest::newRow("history") << true;
  }
  void SentBeforeAPollThatFailedWaitsMarked() {
    QFETCH(bool, history);
    OwnRoom r(history);
    QTRY_VERIFY(r.f.session.InRoom());
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { r.f.session.TmNewTimer(); });
    ticker.start(kTickMs);
    QTest::qWait(100);  // polls on their way, as ever
    r.dropPolls = true;
    QTRY_VERIFY(r.dropped >= 1);  // a poll the server will close unanswered is on its way
    ticker.stop();                // no tick runs the busy rules' watchdog meanwhile
    QCOMPARE(r.f.state.Busy, 1);
    r.f.server.Stop();
    r.f.view.text = "hi";
    r.f.session.EtTextKeyPress('\r');
    QCOMPARE(r.f.view.events, Lines{"sending Bob:>> hi"});
    Lines expected{"sending Bob:>> hi", "unsent Bob:>> hi"};
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.events, expected, 5000);
    QCOMPARE(r.f.session.WaitingMessages(), 1);
    r.dropPolls = false;
    QVERIFY(r.f.server.Restart());
    ticker.start(kTickMs);
    expected.append("sent Bob:>> hi");
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.events, expected, 5000);
    QTRY_COMPARE(r.f.session.Outgoing(), 0);
    QTest::qWait(300);  // what the polls still bring shows nothing twice
    ticker.stop();
    QCOMPARE(r.f.view.events, expected);
    QCOMPARE(r.f.view.log, Lines{});
    QCOMPARE(r.f.server.Lines().count("AllInZorim.nms+AllInZorim.dlg+Bob:>> hi"), 1);
  }

  // The host holds the polls and keeps the session: the copy comes back in the held poll's
  // reply, and shows no second time; a message of another user shows as ever.
  void AgainstTheHostHoldingPolls() {
    TempChatDir dir;
    dir.MakeRoom("AllInZorim");
    dir.Write("AllInZorim.dlg", "");
    Server server(dir.Path());
    ServerHost host(server, "127.0.0.1", 0, 1);
    host.Start();
    Fixture f([](const QByteArray&) { return FakeReply{}; }, host.Port());
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY_WITH_TIMEOUT(f.session.Pushing(), 5000);
    for (const char* text : {"one", "two", "one"}) {
      f.view.text = text;
      f.session.EtTextKeyPress('\r');
    }
    const Lines sending{"sending Bob:>> one", "sending Bob:>> two", "sending Bob:>> one"};
    QCOMPARE(f.view.events, sending);
    QTRY_COMPARE(f.view.sent.size(), 3);
    QCOMPARE(f.view.sent, (Lines{"Bob:>> one", "Bob:>> two", "Bob:>> one"}));
    Exchange(host.Port(), "AllInZorim.nms+AllInZorim.dlg+Ann:>> three\r\n");
    QTRY_COMPARE(f.view.log, Lines{"Ann:>> three"});
    QCOMPARE(f.view.events.size(), 6);
    QCOMPARE(f.LoggedErrors(), 0);
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::OwnMessageTest)
#include "OwnMessageTest.moc"
