// ClaimedNameTest.cpp: the desktop claims its name on a server that keeps sessions: no one
// else speaks under it, it goes on through a restart of the server, and it is told when the
// name was taken while it was away.
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "RealHost.h"
#include "RequestLines.h"
#include "StatusText.h"

namespace zorim {

class ClaimedNameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<RealHost> real_;
  const Room room_ = RoomFiles("");

  void StartHost(SessionLimits limits = {}) {
    real_->Start(2, limits,
                 [](ServerHost& host) { host.SetSweepInterval(std::chrono::milliseconds(20)); });
  }
  void StopHost() { real_->Stop(); }
  std::string Ask(const std::string& line) { return real_->Ask(line); }
  std::string Last() { return Ask(PollLine(room_)); }
  std::unique_ptr<Fixture> LoggedInBob() { return real_->LoggedInBob(); }

 private slots:
  void init() { real_ = std::make_unique<RealHost>(); }
  void cleanup() { real_.reset(); }

  void NoOneElseSpeaksUnderTheNameAndItOutlivesARestart() {
    StartHost();
    auto f = LoggedInBob();
    QVERIFY(f->session.Pushing());
    QVERIFY(real_->host->Sessions().ClaimOf("AllInZorim.nms", "Bob"));
    Ask(PostLine(room_, "Bob", "not Bob"));
    f->view.text = "Bob's own";
    f->session.BtnWriteClick();
    QTRY_COMPARE(Last(), std::string("Bob:>> Bob's own\r\n"));
    Ask(PostLine(room_, "Bob", "not Bob"));
    QCOMPARE(Last(), std::string("Bob:>> Bob's own\r\n"));
    // The server goes away and comes back on the same port; what was typed meanwhile is
    // posted once, under the same session.
    StopHost();
    QTRY_VERIFY_WITH_TIMEOUT(f->session.PollsFailingSince().isValid(), 5000);
    f->view.text = "typed while it was down";
    f->session.BtnWriteClick();
    StartHost();
    QTRY_COMPARE_WITH_TIMEOUT(Last(), std::string("Bob:>> typed while it was down\r\n"), 10000);
    QTest::qWait(500);
    const std::string history = real_->dir.Read(".history/AllInZorim.dlg");
    std::size_t stored = 0;
    for (std::size_t at = 0;
         (at = history.find("typed while it was down", at)) != std::string::npos; ++at) {
      ++stored;
    }
    QCOMPARE(stored, std::size_t{1});
    QVERIFY(f->session.InRoom());
    QCOMPARE(f->view.removed, QStringList{});
    QVERIFY(real_->host->Sessions().ClaimOf("AllInZorim.nms", "Bob"));
  }

  void ANameTakenWhileAwaySendsBackToTheLogin() {
    SessionLimits limits;
    limits.going = std::chrono::milliseconds(50);
    StartHost(limits);
    auto f = LoggedInBob();
    QVERIFY(f->session.Pushing());
    QTRY_COMPARE(real_->host->HeldPolls(), std::size_t{1});
    // The client is away (here: its thread does not run) long enough for its name to be
    // freed, and another PC joins under it.
    real_->host->Sessions().Going(*real_->host->Sessions().ClaimOf("AllInZorim.nms", "Bob"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    QCOMPARE(Ask(JoinLine(room_, "Bob", "")).substr(0, 1), std::string("Y"));
    const QString text = NameTakenMeanwhileText("Bob", "AllInZorim");
    QTRY_COMPARE_WITH_TIMEOUT(f->view.removed, QStringList{text}, 5000);
    QVERIFY(!f->session.InRoom());
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::ClaimedNameTest)
#include "ClaimedNameTest.moc"
