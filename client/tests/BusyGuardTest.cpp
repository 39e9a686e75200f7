// BusyGuardTest.cpp: the busy rules as sequences of events, without windows or sockets.
#include <QTest>

#include "BusyGuard.h"

namespace zorim {

// Events: t tick, s send click, e Enter key, c close, p pending work after a good poll.
// Actions taken: P poll, S send, L leave.
QString Run(ChatState& state, const QString& events) {
  // The guard lives for one call, but the flags and counts are in state, so a later Run on the
  // same state carries on from there.
  BusyGuard guard(state);
  QString actions;
  for (QChar event : events) {
    switch (event.toLatin1()) {
      case 't':
        if (guard.Tick()) actions += 'P';
        break;
      case 's':
        if (guard.SendClick()) actions += 'S';
        break;
      case 'e':
        if (guard.EnterKey()) actions += 'S';
        break;
      case 'c':
        if (guard.Close()) actions += 'L';
        break;
      case 'p':
        // The letters are added by the callbacks themselves, so actions shows the order in which
        // RunPending calls them.
        guard.RunPending([&] { actions += 'L'; }, [&] { actions += 'S'; });
        break;
      case 'B':
        state.Busy = 1;
        break;  // a request starts
      case 'b':
        state.Busy = 0;
        break;  // it ends
    }
  }
  return actions;
}

// Each row plays a string of events on a fresh ChatState, then compares the actions taken and all
// four fields left behind.
class BusyGuardTest : public QObject {
  Q_OBJECT
 private slots:
  void Sequences_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("busy");
    QTest::addColumn<int>("busyTicks");
    QTest::addColumn<int>("pendingSend");
    QTest::addColumn<int>("pendingClose");
    QTest::newRow("idle events act at once") << "tsec"
                                             << "PSSL" << 0 << 0 << 0 << 0;
    QTest::newRow("send while a poll waits, done after it") << "Bsbp"
                                                            << "S" << 0 << 0 << 0 << 0;
    // Unlike a send click, which adds one to BusyTicks, the Enter key only sets PendingSend.
    QTest::newRow("enter while busy marks a send, no count") << "Be"
                                                             << "" << 1 << 0 << 1 << 0;
    // The tenth tick clears Busy but does not poll itself; the poll waits for the eleventh.
    QTest::newRow("ten ticks clear Busy") << "Btttttttttt"
                                          << "" << 0 << 10 << 0 << 0;
    QTest::newRow("the eleventh tick polls") << "Bttttttttttt"
                                             << "P" << 0 << 10 << 0 << 0;
    QTest::newRow("nine ticks do not") << "Bttttttttt"
                                       << "" << 1 << 9 << 0 << 0;
    // Leave runs before send although both were pending, and a good poll also sets BusyTicks,
    // raised to 1 by the click, back to 0.
    QTest::newRow("close and send pending: leave first") << "Bcsbp"
                                                         << "LS" << 0 << 0 << 0 << 0;
    QTest::newRow("close while busy only marks") << "Bc"
                                                 << "" << 1 << 0 << 0 << 1;
    QTest::newRow("pending kept until a good poll") << "Bsb"
                                                    << "" << 0 << 1 << 1 << 0;
    // Clearing Busy does not reset the count. Eleven ticks give one poll and a count of 10; each
    // later request is cleared by its first tick, making 11 and then 12, and the second tick
    // polls.
    QTest::newRow("after ten, a poll on every second tick") << "B" + QString(11, 't') + "BttBtt"
                                                            << "PPP" << 0 << 12 << 0 << 0;
  }
  void Sequences() {
    QFETCH(QString, events);
    QFETCH(QString, actions);
    ChatState state;
    QCOMPARE(Run(state, events), actions);
    QTEST(state.Busy, "busy");
    QTEST(state.BusyTicks, "busyTicks");
    QTEST(state.PendingSend, "pendingSend");
    QTEST(state.PendingClose, "pendingClose");
  }

  // Clicks need more than a hundred to clear Busy, where ticks need ten. The click that takes the
  // count to 101 clears it without sending, and the next one sends.
  void SendClicksClearBusyAfterMoreThanHundred() {
    ChatState state;
    state.Busy = 1;
    QCOMPARE(Run(state, QString(100, 's')), QString());
    QCOMPARE(state.Busy, 1);
    QCOMPARE(Run(state, "s"), QString());
    QCOMPARE(state.Busy, 0);
    QCOMPARE(state.BusyTicks, 101);
    QCOMPARE(Run(state, "s"), QString("S"));
  }

  // Both marks and the count may be cleared only after the leave has succeeded. When it throws,
  // the exception reaches the caller, the send does not run, and a later RunPending can try both
  // again.
  void FailingLeaveLeavesTheRestUndone() {
    ChatState state;
    state.PendingClose = state.PendingSend = 1;
    state.BusyTicks = 5;
    BusyGuard guard(state);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             guard.RunPending([] { throw std::runtime_error("no settings"); },
                                              [] { QFAIL("send ran"); }));
    QCOMPARE(state.PendingClose, 1);
    QCOMPARE(state.PendingSend, 1);
    QCOMPARE(state.BusyTicks, 5);
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::BusyGuardTest)
#include "BusyGuardTest.moc"
