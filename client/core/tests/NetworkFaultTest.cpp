// NetworkFaultTest.cpp: a chat session ticking at its real pace against servers that
// misbehave, then answer again: how many connections stay open, what was shown, what was
// logged and what was sent.
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "SessionFixture.h"

namespace zorim {

enum class Fault { Holds, NeverAccepts, ClosesAtOnce, LateAndOutOfOrder };

}  // namespace zorim

Q_DECLARE_METATYPE(zorim::Fault)

namespace zorim {

const QByteArray kPost = "AllInZorim.nms+AllInZorim.dlg+Bob:>> hi";

// The server's answers while it misbehaves.
std::function<FakeReply(const QByteArray&)> Misbehaving(Fault fault) {
  switch (fault) {
    case Fault::Holds:
      return [](const QByteArray&) { return FakeReply{{}, 0, false}; };
    case Fault::LateAndOutOfOrder: {
      auto polls = std::make_shared<int>(0);
      return [polls](const QByteArray& line) {
        if (!line.startsWith('?')) return FakeReply{};
        // The first poll is answered after the later ones.
        return ++*polls == 1 ? FakeReply{"Ann:>> A\r\n", 300} : FakeReply{"Ann:>> B\r\n"};
      };
    }
    default:
      return [](const QByteArray&) { return FakeReply{"Ann:>> never\r\n"}; };
  }
}

class NetworkFaultTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { qRegisterMetaType<Fault>(); }

  void Faults_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QList<QByteArray>>("shown");  // in the chat log during the fault
    using L = QList<QByteArray>;
    QTest::newRow("accepts and never answers") << Fault::Holds << L{};
    QTest::newRow("never accepts, full listen queue") << Fault::NeverAccepts << L{};
    QTest::newRow("closes at once") << Fault::ClosesAtOnce << L{};
    QTest::newRow("answers late and out of order") << Fault::LateAndOutOfOrder << L{"Ann:>> B"};
  }
  void Faults() {
    QFETCH(Fault, fault);
    Fixture f(Misbehaving(fault));
    std::unique_ptr<FullListener> full;
    if (fault == Fault::NeverAccepts) {
      full = std::make_unique<FullListener>(f.server.Port());
      f.channel.SetHost(full->Host());
    }
    f.server.SetCloseAtOnce(fault == Fault::ClosesAtOnce);
    const int socketsBefore = OpenSocketsOfThisProcess();

    int peakRequests = 0;
    int peakSockets = 0;
    QTimer ticker;  // TmNew's pace
    connect(&ticker, &QTimer::timeout, [&] {
      f.session.TmNewTimer();
      peakRequests = std::max(peakRequests, f.channel.OpenRequests());
      peakSockets = std::max(peakSockets, OpenSocketsOfThisProcess() - socketsBefore);
    });
    // A line typed while the first poll waits is sent once a poll has gone through.
    f.session.TmNewTimer();
    f.view.text = "hi";
    f.session.EtTextKeyPress('\r');
    QCOMPARE(f.state.PendingSend, 1);
    ticker.start(10);
    QTest::qWait(2000);

    // Requests run on to their replies or their deadlines, never more than the channel's bound.
    QVERIFY2(peakRequests <= kMaxOpenRequests, qPrintable(QString::number(peakRequests)));
    // Both ends of every connection live in this process.
    QVERIFY2(peakSockets <= 2 * kMaxOpenRequests, qPrintable(QString::number(peakSockets)));
    QTEST(f.view.log, "shown");
    if (fault == Fault::ClosesAtOnce) {
      // Failures all along: the first is logged, the rest fall in the quiet minute.
      QCOMPARE(f.LoggedErrors(), 1);
      QVERIFY(f.hook.Errors() > 1);
    } else if (fault != Fault::LateAndOutOfOrder) {
      // Nothing has failed yet: every request is still within its deadline.
      QCOMPARE(f.LoggedErrors(), 0);
    }
    if (fault != Fault::LateAndOutOfOrder) {
      QCOMPARE(f.server.Lines().count(kPost), 0);
      QCOMPARE(f.state.PendingSend, 1);
    }

    // The server answers again.
    f.server.SetCloseAtOnce(false);
    f.server.SetScript([](const QByteArray& line) {
      return line.startsWith('?') ? FakeReply{"Ann:>> back\r\n"} : FakeReply{};
    });
    f.channel.SetHost("127.0.0.1");
    // Requests that hang end at their deadline; then the polls go through again.
    QTRY_COMPARE_WITH_TIMEOUT(f.view.log.value(f.view.log.size() - 1), QByteArray("Ann:>> back"),
                              kRequestTimeoutMs + 5000);
    QTRY_COMPARE(f.server.Lines().count(kPost), 1);
    QCOMPARE(f.state.PendingSend, 0);
    QCOMPARE(f.session.Outgoing(), 0);
    ticker.stop();
    QVERIFY(!f.view.log.contains("Ann:>> A"));  // a late reply older than one shown: not shown
    QTRY_VERIFY(f.channel.OpenRequests() == 0);
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::NetworkFaultTest)
#include "NetworkFaultTest.moc"
