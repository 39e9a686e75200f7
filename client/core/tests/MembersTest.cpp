// MembersTest.cpp: the room's member list in the client. Against the real server host it
// follows joins and leaves as they happen, and a user taken off the list is told and sent
// back to the login window without a leave; against a plain server the list is the join
// reply's, and nothing new goes on the wire.
#include <QTest>
#include <memory>

#include "FakeServer.h"
#include "OperatorKey.h"
#include "RealHost.h"
#include "RequestLines.h"
#include "SessionLines.h"
#include "StatusText.h"

namespace zorim {

using Lines = QList<QByteArray>;

class MembersTest : public QObject {
  Q_OBJECT

  std::unique_ptr<RealHost> real_;
  const Room room_ = RoomFiles("");

  void Send(const std::string& line) { real_->Ask(line); }
  void Join(const std::string& name) { Send(JoinLine(room_, name, "")); }
  void Leave(const std::string& name) { Send(LeaveLines(room_, name).front()); }
  // The operator's leave (zorimadm leave), which frees a name a session has claimed too.
  void OperatorLeave(const std::string& name) {
    Send(OperatorLine(*ReadOperatorKey(real_->dir.Path() + ".sessions"),
                      LeaveLines(room_, name).front()));
  }
  std::unique_ptr<Fixture> LoggedInBob() { return real_->LoggedInBob(); }
  static Lines Notes(const Fixture& f) {
    Lines notes;
    for (const QByteArray& line : f.view.log) {
      if (!line.contains(":>> ")) notes.append(line);
    }
    return notes;
  }
  static QByteArray Note(const QString& text) { return text.toUtf8(); }

 private slots:
  void init() {
    real_ = std::make_unique<RealHost>();
    real_->Start();
  }
  void cleanup() { real_.reset(); }

  // Who is there at the login, who comes and who goes: the list within a second, and a
  // note in the log for each, which is not a message (no popup).
  void TheListFollowsJoinsAndLeaves() {
    Join("Ann");
    auto f = LoggedInBob();
    QVERIFY(f->session.Pushing());
    QCOMPARE(f->view.members, (Lines{"Ann", "Bob"}));
    Join("Cid");
    QTRY_COMPARE_WITH_TIMEOUT(f->view.members, (Lines{"Ann", "Bob", "Cid"}), 1000);
    Leave("Ann");
    QTRY_COMPARE_WITH_TIMEOUT(f->view.members, (Lines{"Bob", "Cid"}), 1000);
    QCOMPARE(Notes(*f), (Lines{Note(MemberJoinedText("Cid")), Note(MemberLeftText("Ann"))}));
    QCOMPARE(f->view.notices, Lines{});
    // Posts still arrive beside the list.
    Send("AllInZorim.nms+AllInZorim.dlg+Cid:>> hi");
    QTRY_COMPARE(f->view.log.back(), QByteArray("Cid:>> hi"));
    QVERIFY(f->session.Pushing());
    QCOMPARE(f->hook.Errors(), 0);
  }

  // A kick (the operator's leave for this name; the client claimed it, so another client's
  // plain leave cannot free it): the user reads why, and the login window is back within
  // 2 s. No leave follows: a new login under the name elsewhere keeps its place on the list.
  void AKickedUserIsToldAndGoesBackToTheLogin_data() {
    QTest::addColumn<bool>("settings");
    QTest::newRow("settings there") << true;
    QTest::newRow("settings gone meanwhile") << false;  // no box, and the chat still hides
  }
  void AKickedUserIsToldAndGoesBackToTheLogin() {
    QFETCH(bool, settings);
    auto f = LoggedInBob();
    QVERIFY(f->session.Pushing());
    if (!settings) QVERIFY(QFile::remove(f->dir.filePath("configip.txt")));
    Leave("Bob");  // refused: the name is claimed
    QTest::qWait(300);
    QVERIFY(f->session.InRoom());
    OperatorLeave("Bob");
    QTRY_VERIFY_WITH_TIMEOUT(f->view.log.contains(Note(RemovedText("AllInZorim"))), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(f->view.removed, QStringList{RemovedText("AllInZorim")}, 2000);
    QCOMPARE(f->view.leaves, 1);
    QCOMPARE(f->view.hidden, 1);
    QCOMPARE(f->display.shown, 0);
    QVERIFY(!f->session.InRoom());
    Join("Bob");  // the same name from another PC
    QTest::qWait(1500);
    QCOMPARE(real_->dir.Read("AllInZorim.nmss"), std::string("Bob\r\n"));
    // Posts made now are not shown to the client that is out of the room.
    Send("AllInZorim.nms+AllInZorim.dlg+Ann:>> later");
    QTest::qWait(300);
    QVERIFY(!f->view.log.contains("Ann:>> later"));
  }

  // A list caught without the name for a moment (a hand edit half-way) is looked at again
  // before it counts: the user stays in the room.
  void AListWithoutTheNameForAMomentIsNoRemoval() {
    Join("Ann");
    auto f = LoggedInBob();
    QVERIFY(f->session.Pushing());
    real_->dir.Write("AllInZorim.nmss", "Ann\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f->view.members, Lines{"Ann"}, 2000);
    real_->dir.Write("AllInZorim.nmss", "Ann\r\nBob\r\n");
    QTest::qWait(kRemovalCheckMs + kRemovedShownMs + 500);
    QCOMPARE(f->view.removed, QStringList{});
    QVERIFY(f->session.InRoom());
    QCOMPARE(f->view.members, (Lines{"Ann", "Bob"}));
    QCOMPARE(f->view.hidden, 0);
  }

  // Leaving by oneself is not a removal.
  void LeavingIsNotBeingRemoved() {
    auto f = LoggedInBob();
    QVERIFY(f->session.Pushing());
    QVERIFY(f->session.FormClose());
    QTRY_COMPARE(real_->dir.Read("AllInZorim.nmss"), std::string());
    QTest::qWait(500);
    QCOMPARE(f->view.removed, QStringList{});
    QVERIFY(!f->view.log.contains(Note(RemovedText("AllInZorim"))));
  }

  // A plain server (and one whose history does not follow lists): the join reply's list,
  // no list line on the wire, and the held poll in the form such a server knows.
  void APlainServerGivesTheJoinReplysList_data() {
    QTest::addColumn<bool>("history");
    QTest::addColumn<int>("version");
    QTest::newRow("plain") << false << 1;
    QTest::newRow("history 1") << true << 1;
  }
  void APlainServerGivesTheJoinReplysList() {
    QFETCH(bool, history);
    QFETCH(int, version);
    FakeRoom room;
    room.history = history;
    room.version = version;
    Fixture f([&](const QByteArray& line) { return room.Answer(line); });
    bool joined = false;
    f.session.Login("Bob", "", "", [&](LoginResult) { joined = true; }, {});
    QTRY_VERIFY(joined);
    QCOMPARE(f.view.members, Lines{"Bob"});
    for (int i = 0; i < 5; ++i) f.TickAndWait();
    for (const QByteArray& line : f.server.Lines()) {
      QVERIFY2(!line.contains("members") && !line.contains("wait"), line.constData());
    }
    QCOMPARE(f.view.removed, QStringList{});
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::MembersTest)
#include "MembersTest.moc"
