// RequestChannelTest.cpp: one request on a connection of its own, against a scripted server.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "FakeServer.h"
#include "RequestChannel.h"

namespace zorim {

class RequestChannelTest : public QObject {
  Q_OBJECT

  // Runs one request and waits for its outcome.
  static RequestOutcome Run(RequestChannel& channel, QList<QByteArray> lines, ReplyReader reader) {
    // The callback writes to this local by reference, so Run must not return while the request
    // could still report.
    std::optional<RequestOutcome> outcome;
    channel.RunRequest(std::move(lines), std::move(reader),
                       [&outcome](const RequestOutcome& o) { outcome = o; });
    // Up to 500 waits of 10 ms, about 5 s; qWait turns the event loop, which lets the request
    // proceed. An outcome that is already there ends the loop without a wait.
    for (int i = 0; i < 500 && !outcome; ++i) QTest::qWait(10);
    // Ends the whole process: returning here would leave the callback with a reference to a dead
    // local.
    if (!outcome) qFatal("request never finished");
    return *outcome;
  }

 private slots:
  void Replies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("reader");  // 0 none, 1 one line, 2 join
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;
    QTest::newRow("poll") << QByteArray("Ann:>> hi\r\n") << 1 << true << L{"Ann:>> hi"};
    // Only the LF ends a line; a CR is dropped when it stands right before the LF, so the one
    // between a and b stays.
    QTest::newRow("poll, bare LF and inner CR") << QByteArray("a\rb\n") << 1 << true << L{"a\rb"};
    QTest::newRow("poll, empty message") << QByteArray("\r\n") << 1 << true << L{""};
    // Closed before any line end: the four bytes are not handed over as a line.
    QTest::newRow("poll, closed early") << QByteArray("half") << 1 << false << L{};
    QTest::newRow("post") << QByteArray() << 0 << true << L{};
    QTest::newRow("join accepted")
        << QByteArray("Y\r\n2\r\nann\r\nbob\r\n") << 2 << true << L{"Y", "2", "ann", "bob"};
    // A status other than Y is a complete reply by itself, while Y alone, further down, fails
    // because a count and names must follow.
    QTest::newRow("join refused") << QByteArray("NP\r\n") << 2 << true << L{"NP"};
    // Three names are promised and one comes: the request fails, yet the lines read so far stay in
    // the outcome.
    QTest::newRow("join, list cut short")
        << QByteArray("Y\r\n3\r\nann\r\n") << 2 << false << L{"Y", "3", "ann"};
    // The same bytes that are a valid blank message for a poll are a failure as a join's status.
    QTest::newRow("join, empty status") << QByteArray("\r\n") << 2 << false << L{""};
    QTest::newRow("join, count not a number")
        << QByteArray("Y\r\nmany\r\n") << 2 << false << L{"Y", "many"};
    QTest::newRow("join, status only") << QByteArray("Y\r\n") << 2 << false << L{"Y"};
    // The longest line accepted is 32767 bytes without its CR LF; one byte more fails the request
    // and yields no line.
    QTest::newRow("reply line of 32767") << QByteArray(32767, 'x') + "\r\n"
                                         << 1 << true << L{QByteArray(32767, 'x')};
    QTest::newRow("reply line of 32768") << QByteArray(32768, 'x') + "\r\n" << 1 << false << L{};
  }
  void Replies() {
    QFETCH(QByteArray, reply);
    QFETCH(int, reader);
    FakeServer server([reply](const QByteArray&) { return FakeReply{reply}; });
    RequestChannel channel("127.0.0.1", server.Port());
    // The order must match the numbers in the reader column: 0, 1, 2.
    const ReplyReader readers[] = {NoReply(), OneLine(), JoinReply()};
    const RequestOutcome outcome = Run(channel, {"request"}, readers[reader]);
    QTEST(outcome.ok, "ok");
    // Holds for the failing rows too: they fail over the reply, not over the connect.
    QVERIFY(outcome.connected);
    QTEST(outcome.reply, "lines");
    QVERIFY(outcome.ok || !outcome.error.isEmpty());
  }

  void WritesEveryLineThenDisconnects() {
    FakeServer server;
    RequestChannel channel("127.0.0.1", server.Port());
    const RequestOutcome outcome = Run(channel, {"-r.nms+r.dlg+ann+", "OTK/\\"}, NoReply());
    QVERIFY(outcome.ok);
    QTRY_COMPARE(server.Received().size(), 1);
    // One entry holds all the bytes of one connection, so both lines went out on the same one,
    // each ended by CR LF.
    QCOMPARE(server.Received()[0], QByteArray("-r.nms+r.dlg+ann+\r\nOTK/\\\r\n"));
  }

  void NoLinesStillConnects() {
    FakeServer server;
    RequestChannel channel("127.0.0.1", server.Port());
    QVERIFY(Run(channel, {}, NoReply()).ok);
    QTRY_COMPARE(server.Received().size(), 1);
    // An entry without bytes: the connection was made and closed with nothing written.
    QCOMPARE(server.Received()[0], QByteArray());
  }

  // A poll, a post, and a request of no lines at all (a blank message's): each fails
  // without a connection, and none is taken for a success.
  void RefusedConnectFailsBeforeConnecting_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("reader");  // 0 none, 1 one line
    QTest::newRow("poll") << QList<QByteArray>{"?r.nms+r.dlg+"} << 1;
    QTest::newRow("post") << QList<QByteArray>{"r.nms+r.dlg+Bob:>> hi"} << 0;
    QTest::newRow("no lines") << QList<QByteArray>{} << 0;
  }
  void RefusedConnectFailsBeforeConnecting() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, reader);
    FakeServer server;
    // Starting and then stopping a server gives a local port on which nothing listens, so the
    // connect is refused.
    server.Stop();
    RequestChannel channel("127.0.0.1", server.Port());
    const RequestOutcome outcome = Run(channel, lines, reader ? OneLine() : NoReply());
    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.connected);
  }

  void SlowReplyDoesNotBlockTheEventLoop() {
    FakeServer server([](const QByteArray&) { return FakeReply{"late\r\n", 300}; });
    RequestChannel channel("127.0.0.1", server.Port());
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    const RequestOutcome outcome = Run(channel, {"?r.nms+r.dlg+"}, OneLine());
    QVERIFY(outcome.ok);
    // A 300 ms reply leaves room for about 30 ticks of 10 ms; asking for 10 tolerates a slow
    // machine, while a blocking wait would let hardly any through.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
  }
  // A tick's poll (harvested) is not waited for by itself: its reply is taken at the next
  // harvest when it is there by then, and waited for as any other's when it is not.
  void HarvestedRepliesAreTakenAtTheHarvest() {
    FakeServer quick([](const QByteArray&) { return FakeReply{"Ann:>> hi\r\n"}; });
    FakeServer slow([](const QByteArray&) { return FakeReply{"late\r\n", 200}; });
    RequestChannel toQuick("127.0.0.1", quick.Port());
    RequestChannel toSlow("127.0.0.1", slow.Port());
    std::optional<RequestOutcome> fromQuick, fromSlow;
    // The final true makes the request a harvested one.
    const RequestLimits harvested{kRequestTimeoutMs, 0, true};
    toQuick.RunRequest(
        {"?r.nms+r.dlg+"}, OneLine(), [&](const RequestOutcome& o) { fromQuick = o; }, harvested);
    toSlow.RunRequest(
        {"?r.nms+r.dlg+"}, OneLine(), [&](const RequestOutcome& o) { fromSlow = o; }, harvested);
    QTRY_COMPARE(quick.Received().size(), 1);  // answered and closed
    // Gives a reply taken without a harvest time to show itself; otherwise the next check could
    // pass merely by being early.
    QTest::qWait(50);
    QVERIFY(!fromQuick);
    toQuick.Harvest();
    QVERIFY(fromQuick && fromQuick->ok);
    QCOMPARE(fromQuick->reply, QList<QByteArray>{"Ann:>> hi"});
    // The slow reply is due after 200 ms, so this harvest should find nothing. No second harvest
    // follows: from here the reply is taken when it arrives.
    toSlow.Harvest();
    QVERIFY(!fromSlow);
    QTRY_VERIFY(fromSlow && fromSlow->ok);
    QCOMPARE(fromSlow->reply, QList<QByteArray>{"late"});
    QCOMPARE(toQuick.OpenRequests() + toSlow.OpenRequests(), 0);
  }

  // A host given by name is looked up once, and its address kept: until the next login
  // (ForgetAddresses), or until a connect to it fails.
  void NameIsLookedUpOncePerLoginAndAfterAFailedConnect() {
    FakeServer server;
    RequestChannel channel("chat.office.test", server.Port());
    QStringList lookups;
    channel.SetResolver([&](const QString& name, std::function<void(QList<QHostAddress>)> done) {
      lookups << name;
      QTimer::singleShot(0, [done] { done({QHostAddress("127.0.0.1")}); });
    });
    QVERIFY(Run(channel, {"a"}, NoReply()).ok);
    QVERIFY(Run(channel, {"b"}, NoReply()).ok);
    QCOMPARE(lookups, QStringList{"chat.office.test"});
    channel.ForgetAddresses();
    QVERIFY(Run(channel, {"c"}, NoReply()).ok);
    QCOMPARE(lookups.size(), 2);
    server.Stop();
    QVERIFY(!Run(channel, {"d"}, NoReply()).connected);
    QVERIFY(server.Restart());
    QVERIFY(Run(channel, {"e"}, NoReply()).ok);
    QCOMPARE(lookups.size(), 3);
    QTRY_COMPARE(server.Lines(), (QList<QByteArray>{"a", "b", "c", "e"}));
  }

  // Requests made while the name is looked up wait for it, each on its own connection.
  void RequestsWaitForTheLookupTogether() {
    FakeServer server([](const QByteArray& line) { return FakeReply{line + "!\r\n"}; });
    RequestChannel channel("chat.office.test", server.Port());
    int lookups = 0;
    std::function<void(QList<QHostAddress>)> answer;
    channel.SetResolver([&](const QString&, std::function<void(QList<QHostAddress>)> done) {
      ++lookups;
      answer = std::move(done);
    });
    QList<QByteArray> replies;
    for (const char* line : {"one", "two"}) {
      channel.RunRequest({line}, OneLine(),
                         [&](const RequestOutcome& o) { replies += o.reply.value(0); });
    }
    QCOMPARE(lookups, 1);
    QCOMPARE(channel.OpenRequests(), 2);
    answer({QHostAddress("::1"), QHostAddress("127.0.0.1")});  // IPv4 first: the server's
    QTRY_COMPARE(replies.size(), 2);
    std::sort(replies.begin(), replies.end());
    QCOMPARE(replies, (QList<QByteArray>{"one!", "two!"}));
  }

  // The first of them to fail forgets the address: those after it still go to the address
  // the lookup gave, and fail for what happened there.
  void EachRequestWaitingForTheLookupGoesToItsAddress() {
    FakeServer server;
    server.Stop();
    RequestChannel channel("chat.office.test", server.Port());
    std::function<void(QList<QHostAddress>)> answer;
    channel.SetResolver([&](const QString&, std::function<void(QList<QHostAddress>)> done) {
      answer = std::move(done);
    });
    QList<RequestOutcome> outcomes;
    for (const char* line : {"one", "two", "three"}) {
      channel.RunRequest({line}, OneLine(), [&](const RequestOutcome& o) { outcomes += o; });
    }
    answer({QHostAddress("127.0.0.1")});
    QTRY_COMPARE(outcomes.size(), 3);
    for (const RequestOutcome& outcome : outcomes) {
      QVERIFY(!outcome.connected);
      QCOMPARE(outcome.error, outcomes[0].error);
    }
  }

  void UnknownNameFailsWithoutAConnection() {
    RequestChannel channel("nowhere.office.test", 6991);
    channel.SetResolver([](const QString&, std::function<void(QList<QHostAddress>)> done) {
      QTimer::singleShot(0, [done] { done({}); });
    });
    const RequestOutcome outcome = Run(channel, {"?r.nms+r.dlg+"}, OneLine());
    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.connected);
    QVERIFY2(outcome.error.contains("nowhere.office.test"), qPrintable(outcome.error));
    QCOMPARE(channel.OpenRequests(), 0);
  }

  // The system's resolver, through the same sockets as an address.
  void LocalhostByTheSystemsResolver() {
    FakeServer server([](const QByteArray&) { return FakeReply{"Ann:>> hi\r\n"}; });
    RequestChannel channel("localhost", server.Port());
    const RequestOutcome outcome = Run(channel, {"?r.nms+r.dlg+"}, OneLine());
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(outcome.reply, QList<QByteArray>{"Ann:>> hi"});
  }

  void BuffersAreSetOnTheConnectedSocket() {
    FakeServer server;
    RequestChannel channel("127.0.0.1", server.Port());
    int sendBuffer = 0;
    int receiveBuffer = 0;
    int noDelay = 0;
    // Set before the request starts, and read inside the hook, because the connection is already
    // over when Run returns.
    channel.SetConnectedHook([&](qintptr socket) {
      // Read back from the socket itself, where the system keeps them.
      socklen_t size = sizeof(int);
      ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size);
      ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size);
      ::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
    });
    QVERIFY(Run(channel, {"x"}, NoReply()).ok);
    // At least, not equal: the system may grant more than was asked for, as Linux does by doubling
    // the value.
    QVERIFY2(sendBuffer >= kSocketBufferBytes, qPrintable(QString::number(sendBuffer)));
    QVERIFY2(receiveBuffer >= kSocketBufferBytes, qPrintable(QString::number(receiveBuffer)));
    QVERIFY(noDelay != 0);  // every line goes out at once
  }

  void OpenConnectionsAreBounded() {
    FakeServer server([](const QByteArray&) { return FakeReply{{}, 0, false}; });  // never answers
    RequestChannel channel("127.0.0.1", server.Port());
    QList<RequestOutcome> outcomes;
    QList<RequestId> ids;
    // No reply ever frees a place, so exactly the last four requests go over the bound.
    for (int i = 0; i < kMaxOpenRequests + 4; ++i) {
      ids.append(channel.RunRequest({"?r.nms+r.dlg+"}, OneLine(),
                                    [&outcomes](const RequestOutcome& o) { outcomes.append(o); }));
    }
    QCOMPARE(channel.OpenRequests(), kMaxOpenRequests);
    // The ones over the limit fail, and say so.
    QTRY_COMPARE(outcomes.size(), 4);
    for (const RequestOutcome& outcome : outcomes) {
      QVERIFY(!outcome.ok);
      QVERIFY(!outcome.error.isEmpty());
    }
    QTRY_COMPARE(server.OpenConnections(), kMaxOpenRequests);

    // A request given up on closes at once and never reports.
    for (int i = 0; i < kMaxOpenRequests; ++i) channel.Abandon(ids[i]);
    QCOMPARE(channel.OpenRequests(), 0);
    QTRY_COMPARE(server.OpenConnections(), 0);
    // Time for a stray report from an abandoned request; the count must stay at the four refusals.
    QTest::qWait(50);
    QCOMPARE(outcomes.size(), 4);
    // The abandoned places can be used again: a new request gets a nonzero id. Its callback
    // captures nothing, as the test ends without waiting for the outcome.
    QVERIFY(channel.RunRequest({"x"}, NoReply(), [](const RequestOutcome&) {}) != 0);
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::RequestChannelTest)
#include "RequestChannelTest.moc"
