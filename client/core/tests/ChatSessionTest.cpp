// ChatSessionTest.cpp: poll, send, leave and login under the busy guard, against a scripted
// server; the timer's ticks are driven by hand.
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <optional>

#include "SessionFixture.h"

Q_DECLARE_METATYPE(zorim::LoginResult)

namespace zorim {

using Lines = QList<QByteArray>;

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
    QTest::newRow("again after another")
        << L{"Ann:>> a", "Ann:>> b", "Ann:>> a"} << L{"Ann:>> a", "Ann:>> b", "Ann:>> a"}
        << L{"Ann:>> a", "Ann:>> b", "Ann:>> a"};
    QTest::newRow("notes and empty never") << L{"#note", "", "#x:>> y"} << L{} << L{};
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

  // The chat window's timer with the room idle: each of its connections carries the poll's
  // line, and none is left open.
  void AnIdleChatsConnectionsEachCarryTheirLine() {
    Fixture f([](const QByteArray&) { return FakeReply{"Ann:>> hi\r\n"}; });
    f.session.SetTicksByTimer(true);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&f] { f.session.TmNewTimer(); });
    timer.start(kTickMs);
    QTRY_VERIFY(f.server.Received().size() >= 100);
    timer.stop();
    QTRY_COMPARE(f.server.OpenConnections(), 0);
    QCOMPARE(f.server.Received().size(), f.server.Connections());
    for (const QByteArray& bytes : f.server.Received()) QCOMPARE(bytes, kPoll + "\r\n");
    QCOMPARE(f.view.log, QList<QByteArray>{"Ann:>> hi"});
  }

  void SendComposesThePostLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("sent");
    const QByteArray room = "AllInZorim.nms+AllInZorim.dlg+";
    QTest::newRow("trailing blanks go") << QByteArray("  hi  ") << room + "Bob:>>   hi\r\n";
    QTest::newRow("blank sends no line") << QByteArray("   ") << QByteArray();
    QTest::newRow("empty sends no line") << QByteArray() << QByteArray();
    const QByteArray prefix = room + "Bob:>> ";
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
    QTRY_COMPARE(f.server.Received().size(), 1);
    QTEST(f.server.Received()[0], "sent");
    QTRY_COMPARE(f.state.Busy, 0);
  }

  // Each message shows, and leaves the field, the moment it is sent; the sends themselves
  // wait for the poll, then go in order. What is typed meanwhile stays in the field.
  void SendPressedWhilePollWaitsGoesAfterIt() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('?') ? FakeReply{"Ann:>> hi\r\n", 300} : FakeReply{};
    });
    f.session.TmNewTimer();
    QCOMPARE(f.state.Busy, 1);
    f.view.text = "first";
    f.session.BtnWriteClick();
    QCOMPARE(f.view.text, QByteArray());
    f.view.text = "second";
    f.session.EtTextKeyPress('\r');
    QCOMPARE(f.view.events, (Lines{"sending Bob:>> first", "sending Bob:>> second"}));
    QCOMPARE(f.state.PendingSend, 1);
    f.view.text = "typed, not sent";
    QTRY_COMPARE(f.server.Lines().size(), 3);
    QCOMPARE(f.server.Lines().mid(1), (Lines{"AllInZorim.nms+AllInZorim.dlg+Bob:>> first",
                                             "AllInZorim.nms+AllInZorim.dlg+Bob:>> second"}));
    QCOMPARE(f.state.PendingSend, 0);
    QCOMPARE(f.state.BusyTicks, 0);
    QCOMPARE(f.view.text, QByteArray("typed, not sent"));
    QTRY_COMPARE(f.view.sent, (Lines{"Bob:>> first", "Bob:>> second"}));
  }

  void WatchdogClearsBusyOfASlowRequest() {
    Fixture f([](const QByteArray&) { return FakeReply{"m\r\n", 2000}; });
    f.session.TmNewTimer();
    for (int i = 0; i < 10; ++i) f.session.TmNewTimer();
    QCOMPARE(f.state.Busy, 0);
    QTRY_COMPARE(f.server.Connections(), 1);
    f.session.TmNewTimer();  // the eleventh starts a poll on a connection of its own
    QTRY_COMPARE(f.server.Connections(), 2);
  }

  // A message shown before the user left goes out before the leave: after it, a server that
  // keeps sessions would no longer take it under the name.
  void CloseWhilePollWaitsLeavesAtOnceAndSendsFirst() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('?') ? FakeReply{"\r\n", 200} : FakeReply{};
    });
    f.session.TmNewTimer();
    f.view.text = "bye";
    f.session.BtnWriteClick();
    QVERIFY(f.session.FormClose());
    // The login window is back and the chat window gone at once, not after the poll.
    QCOMPARE(f.view.leaves, 1);
    QCOMPARE(f.view.hidden, 1);
    QVERIFY(!f.session.InRoom());
    QTRY_COMPARE(f.server.Lines().size(), 3);
    QCOMPARE(f.server.Lines()[1], QByteArray("AllInZorim.nms+AllInZorim.dlg+Bob:>> bye"));
    QCOMPARE(f.server.Lines()[2], QByteArray("-AllInZorim.nms+AllInZorim.dlg+Bob+"));
    QTRY_COMPARE(f.server.Received().size(), 3);
    QVERIFY(f.server.Received().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+\r\nOTK/\\\r\n"));
    QCOMPARE(f.session.Outgoing(), 0);
  }

  void LeaveWithoutSettingsStopsBeforeTheServerIsTold() {
    Fixture f([](const QByteArray&) { return FakeReply{"\r\n", 200}; });
    QVERIFY(QFile::remove(f.dir.filePath("configip.txt")));
    f.session.TmNewTimer();  // also while a poll waits
    QVERIFY(!f.session.FormClose());
    QCOMPARE(f.view.leaves, 1);  // the login window shows first, as leaving begins
    QCOMPARE(f.view.hidden, 0);
    QCOMPARE(f.LoggedErrors(), 1);
    QTRY_COMPARE(f.state.Busy, 0);
    QCOMPARE(f.server.Lines(), QList<QByteArray>{kPoll});  // the server is not told
    QCOMPARE(f.session.Outgoing(), 0);
  }

  void UnreachableServerPollsOnEverySecondTick() {
    Fixture f({});
    f.server.Stop();
    f.TickAndWait();
    QCOMPARE(f.hook.Errors(), 1);
    QCOMPARE(f.state.Busy, 1);  // a failed connect leaves Busy set
    for (int i = 0; i < 10; ++i) f.session.TmNewTimer();
    QCOMPARE(f.state.Busy, 0);
    QCOMPARE(f.hook.Errors(), 1);
    for (int attempt = 2; attempt <= 4; ++attempt) {
      f.session.TmNewTimer();  // a poll attempt, which fails
      QTRY_COMPARE(f.hook.Errors(), attempt);
      f.session.TmNewTimer();  // counted, and clears Busy again
      QCOMPARE(f.state.Busy, 0);
    }
    QCOMPARE(f.LoggedErrors(), 1);  // the rest fall within the quiet minute
  }

  void PollingResumesAfterAFailedSend() {
    Fixture f([](const QByteArray&) { return FakeReply{"Ann:>> back\r\n"}; });
    f.server.Stop();
    f.view.text = "lost";
    f.session.BtnWriteClick();
    QTRY_COMPARE(f.LoggedErrors(), 1);
    QCOMPARE(f.state.Busy, 1);
    QCOMPARE(f.view.unsent.values(), QList<QByteArray>{"Bob:>> lost"});  // kept, and shown
    QVERIFY(f.server.Restart());
    for (int i = 0; i < 10; ++i) f.session.TmNewTimer();
    f.TickAndWait();
    QCOMPARE(f.view.log, QList<QByteArray>{"Ann:>> back"});
    QTRY_COMPARE(f.view.sent, QList<QByteArray>{"Bob:>> lost"});
    QCOMPARE(f.server.Lines().count("AllInZorim.nms+AllInZorim.dlg+Bob:>> lost"), 1);
  }

  void MessagesTypedWhileTheServerIsDownGoOutInOrder() {
    Fixture f([](const QByteArray&) { return FakeReply{"\r\n"}; });
    f.server.Stop();
    for (const char* text : {"one", "two", "   "}) {
      f.view.text = text;
      f.session.EtTextKeyPress('\r');
      f.state.Busy = 0;  // as the watchdog would, between the user's lines
    }
    QTRY_COMPARE(f.view.unsent.size(), 2);
    QCOMPARE(f.session.Outgoing(), 2);  // the blank one had nothing to keep
    QVERIFY(f.server.Restart());
    f.TickAndWait();
    QTRY_COMPARE(f.session.Outgoing(), 0);
    QCOMPARE(f.view.sent, (QList<QByteArray>{"Bob:>> one", "Bob:>> two"}));
    // A post is sent once its line is with the system: the fake server may read the second
    // one a moment later.
    QTRY_COMPARE(f.server.Lines().mid(1),
                 (QList<QByteArray>{"AllInZorim.nms+AllInZorim.dlg+Bob:>> one",
                                    "AllInZorim.nms+AllInZorim.dlg+Bob:>> two"}));
  }

  void FailedLeaveIsRetriedUntilTheServerTakesIt() {
    Fixture f([](const QByteArray&) { return FakeReply{}; });
    f.server.Stop();
    QVERIFY(f.session.FormClose());
    QTRY_COMPARE(f.hook.Errors(), 1);
    QCOMPARE(f.session.Outgoing(), 1);
    QVERIFY(f.server.Restart());
    // No poll runs outside a room: the retry finds the server on its own.
    QTRY_COMPARE_WITH_TIMEOUT(f.server.Lines(),
                              QList<QByteArray>{"-AllInZorim.nms+AllInZorim.dlg+Bob+"}, 5000);
    QTRY_COMPARE(f.session.Outgoing(), 0);
  }

  void JoinWaitsForTheLeaveBeforeIt() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n"} : FakeReply{};
    });
    f.server.Stop();
    QVERIFY(f.session.FormClose());
    QTRY_COMPARE(f.hook.Errors(), 1);
    QVERIFY(f.server.Restart());
    std::optional<LoginResult> got;
    f.session.Login("Bob", "", "", [&](LoginResult r) { got = r; }, {});
    QTRY_VERIFY(got.has_value());
    QCOMPARE(f.server.Lines(),
             (QList<QByteArray>{"-AllInZorim.nms+AllInZorim.dlg+Bob+", "?zorim-history+.+",
                                "+AllInZorim.nms+AllInZorim.dlg+Bob++"}));
  }

  // A server given by name is looked up at each login, and not for each request.
  void AHostNameIsLookedUpOncePerLogin() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n"} : FakeReply{"\r\n"};
    });
    int lookups = 0;
    f.channel.SetHost("chat.office.test");
    f.channel.SetResolver([&](const QString& name, std::function<void(QList<QHostAddress>)> done) {
      ++lookups;
      QTimer::singleShot(0, [name, done] {
        done(name == "chat.office.test" ? QList<QHostAddress>{QHostAddress("127.0.0.1")}
                                        : QList<QHostAddress>{});
      });
    });
    for (int login = 1; login <= 2; ++login) {
      std::optional<LoginResult> got;
      f.session.Login("Bob", "", "", [&](LoginResult r) { got = r; }, {});
      QTRY_VERIFY(got.has_value());
      for (int i = 0; i < 3; ++i) f.TickAndWait();
      QCOMPARE(lookups, login);
    }
    QCOMPARE(f.server.Lines().count(kPoll), 6);
    QCOMPARE(f.LoggedErrors(), 0);
  }

  void Login_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<LoginResult>("result");
    QTest::addColumn<bool>("inRoom");
    QTest::newRow("member") << QByteArray("Y\r\n1\r\nBob\r\n") << LoginResult::Member << true;
    QTest::newRow("moderator") << QByteArray("YP\r\n1\r\nBob\r\n") << LoginResult::Moderator
                               << true;
    QTest::newRow("refused") << QByteArray("N\r\n") << LoginResult::Refused << false;
    QTest::newRow("refused moderator") << QByteArray("NP\r\n") << LoginResult::Refused << false;
  }
  void Login() {
    QFETCH(QByteArray, reply);
    Fixture f([reply](const QByteArray&) { return FakeReply{reply}; });
    std::optional<LoginResult> got;
    f.session.Login("Bob", "pw", "", [&](LoginResult r) { got = r; }, {});
    QFETCH(LoginResult, result);
    QTRY_VERIFY(got.has_value());
    QCOMPARE(*got, result);
    QTEST(f.session.InRoom(), "inRoom");
    // The join is the only line after the probe that asks where the room's history stands.
    QCOMPARE(f.server.Lines(),
             (QList<QByteArray>{"?zorim-history+.+", "+AllInZorim.nms+AllInZorim.dlg+Bob+pw+"}));
    QCOMPARE(f.state.Busy, 0);
  }

  void FailedLoginCanBeTriedAgain() {
    Fixture f({});
    f.server.Stop();
    bool failed = false;
    f.session.Login(
        "Bob", "", "", [](LoginResult) {}, [&] { failed = true; });
    QTRY_VERIFY(failed);
    QCOMPARE(f.LoggedErrors(), 1);
    QCOMPARE(f.state.Busy, 0);
    QVERIFY(!f.session.InRoom());
  }

  void LeaveBeforeExitTellsTheServerAndWaitsAtMostItsLimit() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n"} : FakeReply{};
    });
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.InRoom());
    f.session.LeaveBeforeExit(2000);
    QTRY_COMPARE(f.server.Received().size(), 3);  // the probe, the join, the leave
    QVERIFY(f.server.Received().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+\r\nOTK/\\\r\n"));
    QVERIFY(!f.session.InRoom());

    // Closing the windows at the end starts a leave of its own; the end waits for it.
    Fixture closing([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n"} : FakeReply{};
    });
    closing.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(closing.session.InRoom());
    QVERIFY(closing.session.FormClose());
    QCOMPARE(closing.session.Outgoing(), 1);
    closing.session.LeaveBeforeExit(2000);
    QCOMPARE(closing.session.Outgoing(), 0);
    QTRY_COMPARE(closing.server.Received().size(), 3);

    // A server that never takes the connection holds the end up for the limit only.
    Fixture slow([](const QByteArray&) { return FakeReply{"Y\r\n1\r\nBob\r\n"}; });
    slow.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(slow.session.InRoom());
    // The leave goes to the server joined: that one now takes no connection.
    const quint16 port = slow.server.Port();
    slow.server.Stop();
    FullListener full(port, true);
    QElapsedTimer clock;
    clock.start();
    slow.session.LeaveBeforeExit(300);
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 1500,
             qPrintable(QString::number(clock.elapsed())));
  }

  // During an outage Enter and the button both put the message in the log as waiting, and
  // it goes out once, when the server is back.
  void SendDuringAnOutageShowsAsWaiting_data() {
    QTest::addColumn<bool>("enter");
    QTest::newRow("enter") << true;
    QTest::newRow("button") << false;
  }
  void SendDuringAnOutageShowsAsWaiting() {
    QFETCH(bool, enter);
    auto room = std::make_shared<FakeRoom>();
    room->history = false;
    Fixture f([room](const QByteArray& line) { return room->Answer(line); });
    f.session.SetAskHistory(false);
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.InRoom());
    f.server.Stop();
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { f.session.TmNewTimer(); });
    ticker.start(kTickMs);
    QTRY_VERIFY(f.session.PollsFailingSince().isValid());
    f.view.text = "hi";
    if (enter) {
      f.session.EtTextKeyPress('\r');
    } else {
      f.session.BtnWriteClick();
    }
    QCOMPARE(f.view.text, QByteArray());
    QTRY_COMPARE(f.session.WaitingMessages(), 1);
    QTRY_COMPARE(f.view.unsent.values(), QList<QByteArray>{"Bob:>> hi"});
    QVERIFY(f.server.Restart());
    QTRY_COMPARE(f.session.WaitingMessages(), 0);
    QTRY_COMPARE(f.view.sent, QList<QByteArray>{"Bob:>> hi"});
    QTRY_COMPARE(f.state.LastShown, QByteArray("Bob:>> hi"));
    QTest::qWait(100);
    ticker.stop();
    QCOMPARE(f.server.Lines().count("AllInZorim.nms+AllInZorim.dlg+Bob:>> hi"), 1);
    // The poll brought it back: the log shows it once, as the sent line.
    QCOMPARE(f.view.log, QList<QByteArray>{});
  }

  // Settings changed while in the room are for the next login: the leave goes to the server
  // that has the name.
  void LeaveGoesToTheServerJoined() {
    Fixture f([](const QByteArray& line) {
      return line.startsWith('+') ? FakeReply{"Y\r\n1\r\nBob\r\n"} : FakeReply{};
    });
    f.session.SetAskHistory(false);
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.InRoom());
    QFile settings(f.dir.filePath("configip.txt"));
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write("127.0.0.3\r\n");
    settings.close();
    QVERIFY(f.session.FormClose());
    QTRY_VERIFY(f.server.Lines().contains("-AllInZorim.nms+AllInZorim.dlg+Bob+"));
    QCOMPARE(f.channel.Host(), QStringLiteral("127.0.0.3"));  // the next login's
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::ChatSessionTest)
#include "ChatSessionTest.moc"
