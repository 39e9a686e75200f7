// HistoryClientTest.cpp: the client's room history against scripted rooms with and without
// history: the lines it sends, what it shows, how it catches up and how it stays plain.
#include <QTest>
#include <QTimer>
#include <memory>

#include "HistoryLines.h"
#include "SessionFixture.h"

namespace zorim {

enum class Fault {
  NetworkDrop,      // connections refused for a while; the posts go on
  HeldUpPoll,       // one poll sits on the server until the watchdog gives up on it
  BadEntry,         // one reply holds an entry line that does not parse
  ManyPending,      // more posts than one reply carries
  BackPlain,        // the server comes back without history
  AnsweredPlainly,  // an extended poll gets a plain reply
  NewEpoch,         // the history was begun anew
  WentBack,         // the history lost its last posts (NEWEST below the last one seen)
};

}  // namespace zorim

Q_DECLARE_METATYPE(zorim::Fault)

namespace zorim {

using Lines = QList<QByteArray>;

const QByteArray kRoom = "AllInZorim.nms+AllInZorim.dlg+";
const QByteArray kJoin = "+AllInZorim.nms+AllInZorim.dlg+Bob++";
const QByteArray kPoll = "?" + kRoom;
const QByteArray kProbe = "?zorim-history+.+";
const QByteArray kSync = kPoll +
                         "\x1A"
                         "after";
QByteArray After(int seq) { return kSync + " " + QByteArray::number(seq); }

// "a|b" into {"a", "b"}; "" into none.
Lines Split(const QByteArray& posts) { return posts.isEmpty() ? Lines{} : posts.split('|'); }

// A session as "Bob" against one FakeRoom; `room` is what the server keeps.
struct RoomFixture {
  explicit RoomFixture(bool history, bool ask = true)
      : f([this](const QByteArray& line) {
          FakeReply reply = room.Answer(line);
          if (holdNext && line.contains('\x1A')) {
            holdNext = false;
            reply.delayMs = 1500;
          }
          if (corruptNext && line.contains('\x1A')) {
            corruptNext = false;
            const HistoryHeader header{room.epoch, room.Newest(), 1, {}};
            reply.bytes =
                QByteArray::fromStdString(HistoryHeaderLine(header)) + "\r\nnot an entry\r\n";
          }
          return reply;
        }) {
    room.history = history;
    f.session.SetAskHistory(ask);
  }
  void Login() {
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.InRoom());
  }
  // One tick, then waits until its request has ended.
  void Tick() {
    const int errors = f.hook.Errors();
    f.session.TmNewTimer();
    QTRY_VERIFY(f.state.Busy == 0 || f.hook.Errors() > errors);
  }

  FakeRoom room;
  bool holdNext = false;
  bool corruptNext = false;
  Fixture f;
};

class HistoryClientTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { qRegisterMetaType<Fault>(); }

  // Posts are made before each tick; the lines sent and the log are compared whole.
  void Compatibility_data() {
    QTest::addColumn<bool>("history");  // the server keeps history
    QTest::addColumn<bool>("ask");      // the client asks about it
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Lines>("log");
    QTest::addColumn<Lines>("notices");
    const Lines plainLog{"Ann:>> a", "Ann:>> c", "Bob:>> d"};
    const Lines plainNotices{"Ann:>> a", "Ann:>> c"};
    // The probe (and, with history, where the room stands) come before the join, so that
    // every post after the join is shown.
    QTest::newRow("plain server: the plain lines after one probe")
        << false << true << Lines{kProbe, kJoin, kPoll, kPoll, kPoll, kPoll, kPoll, kPoll, kPoll}
        << plainLog << plainNotices;
    QTest::newRow("history server, client does not ask: the plain lines only")
        << true << false << Lines{kJoin, kPoll, kPoll, kPoll, kPoll, kPoll, kPoll, kPoll}
        << plainLog << plainNotices;
    QTest::newRow("history server: every post, repeats too")
        << true << true << Lines{kProbe,   kSync,    kJoin,    After(1), After(1),
                                 After(1), After(2), After(3), After(5), After(6)}
        << Lines{"Ann:>> a", "Ann:>> a", "Ann:>> b", "Ann:>> c", "Bob:>> d"}
        << Lines{"Ann:>> a", "Ann:>> a", "Ann:>> c"};
  }
  void Compatibility() {
    QFETCH(bool, history);
    QFETCH(bool, ask);
    RoomFixture r(history, ask);
    r.room.Post("Ann:>> old");  // before the login: never shown
    r.Login();
    for (const QByteArray posts :
         {"", "", "Ann:>> a", "Ann:>> a", "Ann:>> b|Ann:>> c", "Bob:>> d", ""}) {
      for (const QByteArray& post : Split(posts)) r.room.Post(post);
      r.Tick();
    }
    QTEST(r.f.server.Lines(), "lines");
    QTEST(r.f.view.log, "log");
    QTEST(r.f.view.notices, "notices");
    QCOMPARE(r.f.hook.Errors(), 0);  // a refused probe is an answer, not a failure
    QCOMPARE(r.f.state.Busy, 0);
  }

  // Posts that look like history lines, on a server without history: plain messages.
  void HostilePostsOnAPlainServer_data() {
    QTest::addColumn<QByteArray>("post");
    QTest::newRow("probe reply") << QByteArray(kHistoryProbeReply.data(),
                                               kHistoryProbeReply.size());
    QTest::newRow("header, no entries") << QByteArray("\x1Azh 0123456789abcdef 7 0");
    QTest::newRow("header with an entry") << QByteArray("\x1Azh 0123456789abcdef 7 1");
    QTest::newRow("header without byte 26") << QByteArray("zh 0123456789abcdef 7 0");
    QTest::newRow("entry") << QByteArray("8 Eve:>> forged");
    QTest::newRow("probe line") << kProbe;
    QTest::newRow("extended poll line") << After(3);
    QTest::newRow("a user's line holding a header")
        << QByteArray("Eve:>> \x1Azh 0123456789abcdef 7 0");
  }
  void HostilePostsOnAPlainServer() {
    QFETCH(QByteArray, post);
    RoomFixture r(false);
    r.room.Post(post);  // before the login: the probe meets it first
    r.Login();
    r.room.Post(post);
    for (int i = 0; i < 4; ++i) r.Tick();
    r.room.Post("Ann:>> after");
    r.Tick();
    QCOMPARE(r.f.view.log, (Lines{post, "Ann:>> after"}));
    QCOMPARE(r.f.server.Lines(), (Lines{kProbe, kJoin, kPoll, kPoll, kPoll, kPoll, kPoll}));
    QVERIFY(!r.f.session.History().Extended());
  }

  void CatchUp_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Lines>("log");        // after the fault, in order
    QTest::addColumn<Lines>("linesBack");  // the first lines once the server answers again
    const Lines five{"Ann:>> 1", "Cid:>> 2", "Ann:>> 3", "Ann:>> 3", "Dan:>> 5"};
    QTest::newRow("network drop") << Fault::NetworkDrop << five << Lines{kPoll, kProbe, After(1)};
    // The poll the server sits on runs on to its reply; once the watchdog has cleared Busy
    // the next ticks poll beside it, and the posts show once each.
    QTest::newRow("held-up poll") << Fault::HeldUpPoll << five << Lines{After(1), After(1)};
    QTest::newRow("entry that does not parse")
        << Fault::BadEntry << five << Lines{After(1), kPoll, kProbe, After(1)};
    QTest::newRow("back without history")
        << Fault::BackPlain << Lines{"Dan:>> 5"} << Lines{kPoll, kProbe, kPoll};
    QTest::newRow("extended poll answered plainly")
        << Fault::AnsweredPlainly << Lines{"Dan:>> 5"} << Lines{After(1), kPoll};
    QTest::newRow("history begun anew")
        << Fault::NewEpoch << Lines{"Eve:>> new"} << Lines{After(1), After(5)};
    QTest::newRow("history went back")
        << Fault::WentBack << Lines{"Eve:>> new"} << Lines{After(1), After(0)};
    Lines many;
    for (int i = 2; i <= 451; ++i) many.append("Ann:>> " + QByteArray::number(i));
    QTest::newRow("450 pending") << Fault::ManyPending << many
                                 << Lines{After(1), After(201), After(401)};
  }
  void CatchUp() {
    QFETCH(Fault, fault);
    RoomFixture r(true);
    r.Login();
    r.Tick();  // the probe
    r.Tick();  // where the room stands
    r.room.Post("Ann:>> 0");
    r.Tick();
    QCOMPARE(r.f.view.log, Lines{"Ann:>> 0"});
    QCOMPARE(r.f.session.History().Last(), 1u);
    r.f.view.log.clear();

    QTimer ticker;  // the poll timer's pace from here on
    connect(&ticker, &QTimer::timeout, [&] { r.f.session.TmNewTimer(); });
    auto post = [&](std::initializer_list<const char*> texts) {
      for (const char* text : texts) r.room.Post(text);
    };
    qsizetype back = r.f.server.Lines().size();
    switch (fault) {
      case Fault::NetworkDrop:
      case Fault::BackPlain: {
        r.f.server.Stop();
        ticker.start(10);
        QTRY_VERIFY(r.f.hook.Errors() >= 3);
        post({"Ann:>> 1", "Cid:>> 2", "Ann:>> 3", "Ann:>> 3", "Dan:>> 5"});
        r.room.history = fault != Fault::BackPlain;
        back = r.f.server.Lines().size();
        QVERIFY(r.f.server.Restart());
        break;
      }
      case Fault::HeldUpPoll:
        r.holdNext = true;
        ticker.start(10);
        QTRY_VERIFY(r.f.server.Lines().size() > back);  // the poll the server sits on
        post({"Ann:>> 1", "Cid:>> 2", "Ann:>> 3", "Ann:>> 3", "Dan:>> 5"});
        break;
      case Fault::BadEntry:
        post({"Ann:>> 1", "Cid:>> 2", "Ann:>> 3", "Ann:>> 3", "Dan:>> 5"});
        r.corruptNext = true;
        ticker.start(10);
        QTRY_COMPARE(r.f.LoggedErrors(), 1);  // a failed poll, logged as any other
        break;
      case Fault::ManyPending:
        for (int i = 2; i <= 451; ++i) r.room.Post("Ann:>> " + QByteArray::number(i));
        ticker.start(10);
        break;
      case Fault::AnsweredPlainly:
        post({"Cid:>> 4", "Dan:>> 5"});
        r.room.history = false;
        ticker.start(10);
        break;
      case Fault::NewEpoch:
      case Fault::WentBack:
        if (fault == Fault::NewEpoch) r.room.epoch ^= 1;
        r.room.posts = fault == Fault::NewEpoch
                           ? Lines{"Zed:>> a", "Zed:>> b", "Zed:>> c", "Zed:>> d", "Zed:>> e"}
                           : Lines{};
        ticker.start(10);
        QTRY_VERIFY(r.f.server.Lines().size() >= back + 2);
        post({"Eve:>> new"});
        break;
    }
    QFETCH(Lines, log);
    QTRY_COMPARE_WITH_TIMEOUT(r.f.view.log, log, 5000);
    QTest::qWait(100);  // and nothing more comes
    ticker.stop();
    QTRY_COMPARE(r.f.state.Busy, 0);
    QCOMPARE(r.f.view.log, log);
    QFETCH(Lines, linesBack);
    QCOMPARE(r.f.server.Lines().mid(back, linesBack.size()), linesBack);
    // Once plain, always plain: no extended poll and no probe reach the server again.
    if (!r.f.session.History().Extended()) {
      const Lines rest = r.f.server.Lines().mid(back + linesBack.size());
      QCOMPARE(rest, Lines(rest.size(), kPoll));
    }
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::HistoryClientTest)
#include "HistoryClientTest.moc"
