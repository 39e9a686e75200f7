// PushTest.cpp: the session against the real server host, which holds polls: posts arrive
// with no ticks at all, through the server's time limit and through an outage.
#include <QTest>
#include <memory>

#include "RealHost.h"

namespace zorim {

using Lines = QList<QByteArray>;

class PushTest : public QObject {
  Q_OBJECT

  std::unique_ptr<RealHost> real_;

  void StartServer(std::chrono::milliseconds limit = std::chrono::seconds(25)) {
    real_->Start(1, {}, [limit](ServerHost& host) { host.SetHeldPollLimit(limit); });
  }
  void Post(const QByteArray& text) {
    real_->Ask(("AllInZorim.nms+AllInZorim.dlg+" + text).toStdString());
  }
  // A session as "Bob" against the server, that never ticks.
  std::unique_ptr<Fixture> Session() {
    return std::make_unique<Fixture>([](const QByteArray&) { return FakeReply{}; }, real_->port);
  }
  static void LogIn(Fixture& f) {
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY_WITH_TIMEOUT(f.session.Pushing(), 5000);
  }

 private slots:
  void init() { real_ = std::make_unique<RealHost>(); }
  void cleanup() { real_.reset(); }

  void APostArrivesWithoutTicks() {
    StartServer();
    auto f = Session();
    LogIn(*f);
    Post("Ann:>> hello");
    QTRY_COMPARE(f->view.log, Lines{"Ann:>> hello"});
    QCOMPARE(f->view.notices, Lines{"Ann:>> hello"});
    Post("Ann:>> again");
    QTRY_COMPARE(f->view.log, (Lines{"Ann:>> hello", "Ann:>> again"}));
    QCOMPARE(f->hook.Errors(), 0);
  }

  // The server's limit ends a held poll with nothing new; the next one is held again.
  void TheServersLimitEndsAHoldAndAnotherBegins() {
    StartServer(std::chrono::milliseconds(200));
    auto f = Session();
    LogIn(*f);
    QTest::qWait(700);
    QCOMPARE(f->view.log, Lines{});
    QTRY_COMPARE(real_->host->HeldPolls(), 1u);
    Post("Ann:>> after the limit");
    QTRY_COMPARE(f->view.log, Lines{"Ann:>> after the limit"});
    QCOMPARE(f->hook.Errors(), 0);
  }

  // A server that goes away and comes back: the outage is noticed, and every post made
  // after it shows once, in order.
  void AServerThatComesBack() {
    StartServer();
    auto f = Session();
    LogIn(*f);
    Post("Ann:>> 1");
    QTRY_COMPARE(f->view.log, Lines{"Ann:>> 1"});
    real_->Stop();
    QTRY_VERIFY(f->session.PollsFailingSince().isValid());
    StartServer();  // the same port and folder: the same history
    Post("Ann:>> 2");
    Post("Cid:>> 3");
    QTRY_COMPARE_WITH_TIMEOUT(f->view.log, (Lines{"Ann:>> 1", "Ann:>> 2", "Cid:>> 3"}), 5000);
    QTRY_VERIFY(f->session.Pushing());
    QVERIFY(!f->session.PollsFailingSince().isValid());
    Post("Ann:>> 4");
    QTRY_COMPARE(f->view.log.size(), 4);
    QCOMPARE(f->view.log.back(), QByteArray("Ann:>> 4"));
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::PushTest)
#include "PushTest.moc"
