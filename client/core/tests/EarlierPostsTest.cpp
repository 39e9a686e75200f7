// EarlierPostsTest.cpp: entering a room shows its last posts once, with the times they were
// written, above the line where the user came in; then the posts after the join, once.
#include <QTest>
#include <memory>

#include "RealHost.h"
#include "RequestLines.h"
#include "StatusText.h"

namespace zorim {

class EarlierPostsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<RealHost> real_;
  const Room room_ = RoomFiles("");

  void Post(const std::string& text) { real_->Ask(PostLine(room_, "ann", text)); }

 private slots:
  void init() {
    real_ = std::make_unique<RealHost>();
    real_->Start(2);
  }
  void cleanup() { real_.reset(); }

  void TheLastFiftyOnceThenWhatFollows_data() {
    QTest::addColumn<int>("posts");
    QTest::addColumn<int>("shown");
    QTest::newRow("an empty room") << 0 << 0;
    QTest::newRow("three posts") << 3 << 3;
    QTest::newRow("120 posts") << 120 << 50;
  }
  void TheLastFiftyOnceThenWhatFollows() {
    QFETCH(int, posts);
    QFETCH(int, shown);
    for (int i = 1; i <= posts; ++i) Post("early " + std::to_string(i));
    Fixture f([](const QByteArray&) { return FakeReply{}; }, real_->host->Port());
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.Pushing());
    Post("after the join");
    QTRY_COMPARE(f.view.log.isEmpty() ? QByteArray() : f.view.log.back(),
                 QByteArray("ann:>> after the join"));
    QList<QByteArray> wanted;
    for (int i = posts - shown + 1; i <= posts; ++i) {
      wanted.append(QByteArray("ann:>> early ") + QByteArray::number(i));
    }
    if (shown > 0) wanted.append(CameInLogLine().toUtf8());
    wanted.append("ann:>> after the join");
    QCOMPARE(f.view.log, wanted);
    // Each with the time it was written, earlier or not.
    for (const QByteArray& line : wanted) {
      if (line.startsWith("ann:")) QVERIFY2(f.view.times.value(line) > 0, line.constData());
    }
  }

  // Scrolled to the top, the log gets the 50 posts before the oldest it shows, to the start.
  void FurtherBackToTheStartAndNoFurther() {
    for (int i = 1; i <= 120; ++i) Post("early " + std::to_string(i));
    Fixture f([](const QByteArray&) { return FakeReply{}; }, real_->host->Port());
    f.session.Login("Bob", "", "", [](LoginResult) {}, {});
    QTRY_VERIFY(f.session.Pushing());
    QTRY_COMPARE(f.view.log.size(), 51);
    for (const int size : {101, 121, 121}) {
      f.session.LogAtTop();
      QTest::qWait(200);
      QCOMPARE(f.view.log.size(), size);
    }
    QList<QByteArray> wanted;
    for (int i = 1; i <= 120; ++i) wanted.append("ann:>> early " + QByteArray::number(i));
    wanted.insert(120, CameInLogLine().toUtf8());
    QCOMPARE(f.view.log, wanted);
  }

  // A post from another day shows its date (one told without a time shows when it came).
  void APostsTimeAsTheLogShowsIt() {
    const QDate today(2026, 12, 15);
    QCOMPARE(PostLogTime(QDateTime(today, QTime(9, 5)), today), QStringLiteral("09:05"));
    QCOMPARE(PostLogTime(QDateTime(today.addDays(-1), QTime(23, 59)), today),
             QStringLiteral("14.12.2026 23:59"));
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::EarlierPostsTest)
#include "EarlierPostsTest.moc"
#include "RealHost.h"
