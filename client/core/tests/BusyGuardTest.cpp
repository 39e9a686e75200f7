// BusyGuardTest.cpp: the busy rules as sequences of events, without windows or sockets.
#include <QTest>

#include "BusyGuard.h"

namespace zorim {

// Events: t tick, s send click, e Enter key, p pending work after a good poll; B a request
// starts; its end: b success, c a poll that connected and failed, n a poll whose connect
// failed, f a failed send or leave, l a failed login.
// Actions taken: P poll, S send, G give up on the request in progress.
QString Run(ChatState& state, const QString& events) {
  BusyGuard guard(state);
  QString actions;
  const auto act = [&actions](GuardAction action, char run) {
    if (action == GuardAction::Run) actions += run;
    if (action == GuardAction::GiveUp) actions += 'G';
  };
  for (QChar event : events) {
    switch (event.toLatin1()) {
      case 't':
        act(guard.Tick(), 'P');
        break;
      case 's':
        act(guard.SendClick(), 'S');
        break;
      case 'e':
        if (guard.EnterKey()) actions += 'S';
        break;
      case 'p':
        guard.RunPending([&] { actions += 'S'; });
        break;
      case 'B':
        guard.Started();
        break;
      case 'b':
        guard.Ended(BusyKind::Send, true, true);
        break;
      case 'c':
        guard.Ended(BusyKind::Poll, true, false);
        break;
      case 'n':
        guard.Ended(BusyKind::Poll, false, false);
        break;
      case 'f':
        guard.Ended(BusyKind::Send, true, false);
        break;
      case 'l':
        guard.Ended(BusyKind::Login, false, false);
        break;
    }
  }
  return actions;
}

class BusyGuardTest : public QObject {
  Q_OBJECT
 private slots:
  void Sequences_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("busy");
    QTest::addColumn<int>("busyTicks");
    QTest::addColumn<int>("pendingSend");
    QTest::newRow("idle events act at once") << "tse"
                                             << "PSS" << 0 << 0 << 0;
    QTest::newRow("send while a poll waits, done after it") << "Bsbp"
                                                            << "S" << 0 << 0 << 0;
    QTest::newRow("enter while busy marks a send, no count") << "Be"
                                                             << "" << 1 << 0 << 1;
    QTest::newRow("ten ticks clear Busy and give up") << "Btttttttttt"
                                                      << "G" << 0 << 10 << 0;
    QTest::newRow("the eleventh tick polls") << "Bttttttttttt"
                                             << "GP" << 0 << 10 << 0;
    QTest::newRow("nine ticks do not") << "Bttttttttt"
                                       << "" << 1 << 9 << 0;
    QTest::newRow("pending kept until a good poll") << "Bsb"
                                                    << "" << 0 << 1 << 1;
    QTest::newRow("after ten, a poll on every second tick") << "B" + QString(11, 't') + "BttBtt"
                                                            << "GPGPGP" << 0 << 12 << 0;
    QTest::newRow("a poll that connected clears Busy") << "Bc"
                                                       << "" << 0 << 0 << 0;
    QTest::newRow("a poll that could not connect keeps it") << "Bn"
                                                            << "" << 1 << 0 << 0;
    QTest::newRow("a failed send keeps it for the watchdog")
        << "Bf" + QString(10, 't') << "G" << 0 << 10 << 0;
    QTest::newRow("a failed login clears it") << "Bl"
                                              << "" << 0 << 0 << 0;
  }
  void Sequences() {
    QFETCH(QString, events);
    QFETCH(QString, actions);
    ChatState state;
    QCOMPARE(Run(state, events), actions);
    QTEST(state.Busy, "busy");
    QTEST(state.BusyTicks, "busyTicks");
    QTEST(state.PendingSend, "pendingSend");
  }

  void SendClicksClearBusyAfterMoreThanHundred() {
    ChatState state;
    state.Busy = 1;
    QCOMPARE(Run(state, QString(100, 's')), QString());
    QCOMPARE(state.Busy, 1);
    QCOMPARE(Run(state, "s"), QString("G"));
    QCOMPARE(state.Busy, 0);
    QCOMPARE(state.BusyTicks, 101);
    QCOMPARE(Run(state, "s"), QString("S"));
  }

  void FailingSendLeavesTheRestUndone() {
    ChatState state;
    state.PendingSend = 1;
    state.BusyTicks = 5;
    BusyGuard guard(state);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             guard.RunPending([] { throw std::runtime_error("no field"); }));
    QCOMPARE(state.PendingSend, 1);
    QCOMPARE(state.BusyTicks, 5);
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::BusyGuardTest)
#include "BusyGuardTest.moc"
