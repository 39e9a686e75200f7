// ServerRoomsTest.cpp: the rooms offered at login: the server's merged with rooms.txt, and
// asking servers of every kind for theirs.
#include <QTest>
#include <optional>

#include "FakeServer.h"
#include "HistoryLines.h"
#include "RoomListLines.h"
#include "ServerRooms.h"

namespace zorim {

using Names = QList<QByteArray>;
using Offered = QList<OfferedRoom>;
using MaybeNames = std::optional<Names>;

}  // namespace zorim

Q_DECLARE_METATYPE(zorim::MaybeNames)
Q_DECLARE_METATYPE(zorim::Offered)

namespace zorim {

class ServerRoomsTest : public QObject {
  Q_OBJECT

 private slots:
  void MergesTheServersRoomsWithTheFile_data() {
    QTest::addColumn<MaybeNames>("server");
    QTest::addColumn<Names>("file");
    QTest::addColumn<Offered>("offered");
    QTest::newRow("server does not say: the file as it is")
        << MaybeNames() << Names{"Kitchen", "AllInZorim"}
        << Offered{{"Kitchen", true}, {"AllInZorim", true}};
    QTest::newRow("server does not say, no file") << MaybeNames() << Names{} << Offered{};
    QTest::newRow("no file: the server's") << MaybeNames(Names{"AllInZorim", "Office"}) << Names{}
                                           << Offered{{"AllInZorim", true}, {"Office", true}};
    QTest::newRow("the server's first, in its order, then the file's it lacks, marked")
        << MaybeNames(Names{"AllInZorim", "Office"}) << Names{"Kitchen", "Office", "Attic"}
        << Offered{{"AllInZorim", true}, {"Office", true}, {"Kitchen", false}, {"Attic", false}};
    QTest::newRow("the file names only the server's rooms")
        << MaybeNames(Names{"AllInZorim", "Office"}) << Names{"Office", "AllInZorim"}
        << Offered{{"AllInZorim", true}, {"Office", true}};
    QTest::newRow("a server with no rooms: every room of the file marked")
        << MaybeNames(Names{}) << Names{"Kitchen"} << Offered{{"Kitchen", false}};
    QTest::newRow("names differ in case: another room")
        << MaybeNames(Names{"office"}) << Names{"Office"}
        << Offered{{"office", true}, {"Office", false}};
    QTest::newRow("windows-1251") << MaybeNames(Names{"\xCA\xF3\xF5\xED\xFF"})
                                  << Names{"\xCA\xF3\xF5\xED\xFF", "\xD5\xEE\xEB\xEB"}
                                  << Offered{{"\xCA\xF3\xF5\xED\xFF", true},
                                             {"\xD5\xEE\xEB\xEB", false}};
  }
  void MergesTheServersRoomsWithTheFile() {
    QFETCH(MaybeNames, server);
    QFETCH(Names, file);
    QTEST(MergeRooms(server, file), "offered");
  }

  // Every kind of server: what it answers, what the client then knows, and which lines it
  // sent: the room list line only to a server whose probe named version 7.
  void AsksEveryKindOfServer_data() {
    QTest::addColumn<QByteArray>("probeReply");
    QTest::addColumn<QByteArray>("listReply");
    QTest::addColumn<MaybeNames>("rooms");
    QTest::addColumn<int>("linesSent");
    QTest::addColumn<bool>("failure");  // logged
    const QByteArray v7 = QByteArray(kHistoryProbeReply.data(), kHistoryProbeReply.size()) + "\r\n";
    QTest::newRow("plain: closes with no reply")
        << QByteArray() << QByteArray() << MaybeNames() << 1 << false;
    QTest::newRow("plain, a poll reply")
        << QByteArray("Ann:>> hi\r\n") << QByteArray() << MaybeNames() << 1 << false;
    QTest::newRow("history 6") << QByteArray("\x1Azorim-history 6\r\n") << QByteArray()
                               << MaybeNames() << 1 << false;
    QTest::newRow("history 7") << v7 << QByteArray("\x1Azr 2\r\nAllInZorim\r\nOffice\r\n")
                               << MaybeNames(Names{"AllInZorim", "Office"}) << 2 << false;
    QTest::newRow("history 7, no rooms")
        << v7 << QByteArray("\x1Azr 0\r\n") << MaybeNames(Names{}) << 2 << false;
    QTest::newRow("history 8") << QByteArray("\x1Azorim-history 8\r\n")
                               << QByteArray("\x1Azr 1\r\nAllInZorim\r\n")
                               << MaybeNames(Names{"AllInZorim"}) << 2 << false;
    QTest::newRow("list cut short")
        << v7 << QByteArray("\x1Azr 2\r\nAllInZorim\r\n") << MaybeNames() << 2 << true;
    QTest::newRow("list closed with no reply") << v7 << QByteArray() << MaybeNames() << 2 << true;
    QTest::newRow("not a list") << v7 << QByteArray("AllInZorim\r\n") << MaybeNames() << 2 << true;
    QTest::newRow("a name no room can have")
        << v7 << QByteArray("\x1Azr 2\r\nAllInZorim\r\n-x\r\n") << MaybeNames() << 2 << true;
  }
  void AsksEveryKindOfServer() {
    QFETCH(QByteArray, probeReply);
    QFETCH(QByteArray, listReply);
    QFETCH(int, linesSent);
    QFETCH(bool, failure);
    FakeServer server([&](const QByteArray& line) {
      return FakeReply{IsHistoryProbe(line.toStdString()) ? probeReply : listReply};
    });
    RequestChannel channel("127.0.0.1", server.Port());
    std::optional<MaybeNames> told;
    QStringList failures;
    AskServerRooms(
        channel, [&](MaybeNames rooms) { told = rooms; },
        [&](const QString& why) { failures << why; });
    QTRY_VERIFY(told);
    QTEST(*told, "rooms");
    QCOMPARE(server.Lines().size(), linesSent);
    QCOMPARE(server.Lines().value(0),
             QByteArray(kHistoryProbeLine.data(), kHistoryProbeLine.size()));
    if (linesSent == 2) {
      QCOMPARE(server.Lines()[1], QByteArray(kRoomListLine.data(), kRoomListLine.size()));
    }
    QCOMPARE(!failures.isEmpty(), failure);
  }

  void AServerNotThereIsAFailureAndNoList() {
    FakeServer server;
    const quint16 port = server.Port();
    server.Stop();
    RequestChannel channel("127.0.0.1", port);
    std::optional<MaybeNames> told;
    QStringList failures;
    AskServerRooms(
        channel, [&](MaybeNames rooms) { told = rooms; },
        [&](const QString& why) { failures << why; });
    QTRY_VERIFY(told);
    QVERIFY(!told->has_value());
    QCOMPARE(failures.size(), 1);
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::ServerRoomsTest)
#include "ServerRoomsTest.moc"
