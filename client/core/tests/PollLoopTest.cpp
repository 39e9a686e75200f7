// PollLoopTest.cpp: the poll loop's states and what each poll delivers, against a scripted
// room that holds polls (it answers them at once: a held poll there is never held long).
#include <QTest>

#include "BusyGuard.h"
#include "FakeServer.h"
#include "PollLoop.h"

namespace zorim {

using Events = QStringList;

QString NameOf(PollState state) {
  switch (state) {
    case PollState::Idle:
      return "Idle";
    case PollState::Ticking:
      return "Ticking";
    case PollState::Holding:
      return "Holding";
    case PollState::BackingOff:
      return "BackingOff";
    case PollState::Probing:
      return "Probing";
  }
  return "?";
}

QString NameOf(PollDelivery::Kind kind) {
  switch (kind) {
    case PollDelivery::Kind::Line:
      return "Line";
    case PollDelivery::Kind::Posts:
      return "Posts";
    case PollDelivery::Kind::Nothing:
      return "Nothing";
    case PollDelivery::Kind::Outage:
      return "Outage";
    case PollDelivery::Kind::SessionEnded:
      return "SessionEnded";
  }
  return "?";
}

class PollLoopTest : public QObject {
  Q_OBJECT

  // Each delivery as "STATE:KIND", the loop's state as the session finds it then; a run of
  // the same is written once.
  struct Loop {
    Loop() : server([this](const QByteArray& line) { return room.Answer(line); }) {
      chat.MembersFile = "AllInZorim.nms";
      chat.DialogFile = "AllInZorim.dlg";
      room.version = 2;  // holds polls
    }
    void Deliver(const PollDelivery& delivery) {
      const QString event = NameOf(loop.State()) + ":" + NameOf(delivery.kind);
      if (events.isEmpty() || events.back() != event) events << event;
      for (const QByteArray& post : delivery.posts) posts << post;
      if (delivery.members) membersTold << *delivery.members;
    }
    // One tick, and its delivery.
    void Tick() {
      const qsizetype before = deliveries;
      loop.Tick();
      QTRY_VERIFY(deliveries > before);
    }

    FakeRoom room;
    FakeServer server;
    ChatState chat;
    BusyGuard guard{chat};
    RequestChannel channel{"127.0.0.1", server.Port()};
    Events events;
    QList<QByteArray> posts;
    QList<std::uint64_t> membersTold;
    qsizetype deliveries = 0;
    PollLoop loop{chat, channel, guard, [this](const PollDelivery& d) {
                    ++deliveries;
                    Deliver(d);
                  }};
  };

 private slots:
  void FromTicksToHeldPollsThroughAnOutageAndBackToTicks() {
    Loop l;
    QCOMPARE(l.loop.State(), PollState::Idle);
    l.loop.Begin(true);
    QCOMPARE(l.loop.State(), PollState::Ticking);
    l.Tick();  // the probe
    l.Tick();  // where the room stands: from now on the server holds the polls
    QCOMPARE(l.loop.State(), PollState::Holding);
    QVERIFY(l.loop.Pushing());
    l.room.Post("Ann:>> held");
    QTRY_COMPARE(l.posts, QList<QByteArray>{"Ann:>> held"});
    QTRY_COMPARE(l.events.back(), QString("Holding:Nothing"));  // and held again
    l.server.Stop();
    QTRY_COMPARE(l.events.back(), QString("BackingOff:Outage"));
    QVERIFY(l.loop.FailingSince().isValid());
    // Back without history: the probe says so, and the ticks poll plainly again.
    l.room.history = false;
    QVERIFY(l.server.Restart());
    QTRY_COMPARE_WITH_TIMEOUT(l.loop.State(), PollState::Ticking, 5000);
    QVERIFY(!l.loop.FailingSince().isValid());
    l.room.last = "Ann:>> plain";
    l.Tick();
    QCOMPARE(l.events.join(' '),
             QString("Ticking:Nothing Holding:Nothing Holding:Posts Holding:Nothing "
                     "BackingOff:Outage Ticking:Nothing Ticking:Line"));
    l.loop.Stop();
    QCOMPARE(l.loop.State(), PollState::Idle);
  }

  // A held poll's reply naming another state of the member list says so once.
  void AnotherMemberListIsDeliveredOnce() {
    Loop l;
    l.room.version = 3;
    l.loop.SetMembers(kUnknownGeneration);
    l.loop.Begin(true);
    l.Tick();
    l.server.SetScript([&l](const QByteArray& line) {
      FakeReply reply = l.room.Answer(line);
      if (line.contains(" wait")) {
        HistoryHeader header{l.room.epoch, l.room.Newest(), 0, 0x42};
        reply.bytes = QByteArray::fromStdString(HistoryHeaderLine(header)) + "\r\n";
      }
      return reply;
    });
    l.Tick();
    QCOMPARE(l.loop.State(), PollState::Holding);
    const qsizetype before = l.deliveries;
    QTRY_VERIFY(l.deliveries > before + 3);
    QCOMPARE(l.membersTold, (QList<std::uint64_t>{0x42}));
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::PollLoopTest)
#include "PollLoopTest.moc"
