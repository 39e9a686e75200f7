// EncodingTest.cpp: Windows-1251 at the window's edge.
#include <QTest>

#include "Encoding.h"

namespace zorim {

// Checks ToWire and FromWire against fixed Windows-1251 bytes: each row encodes a text, then
// decodes the expected bytes on their own, so a fault in one direction cannot hide one in the
// other.
class EncodingTest : public QObject {
  Q_OBJECT
 private slots:
  void RoundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    // Differs from text wherever encoding loses something, as the replaced characters do not come
    // back.
    QTest::addColumn<QString>("back");
    QTest::newRow("latin") << "Ann:>> hi" << QByteArray("Ann:>> hi") << "Ann:>> hi";
    QTest::newRow("cyrillic") << QStringLiteral("Привет, ёж!")
                              << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2, \xb8\xe6!")
                              << QStringLiteral("Привет, ёж!");
    QTest::newRow("euro and dash")
        << QStringLiteral("€ — №") << QByteArray("\x88 \x97 \xb9") << QStringLiteral("€ — №");
    // The emoji is two UTF-16 units but must give one question mark, not two.
    QTest::newRow("missing characters")
        << QStringLiteral("a中b😀c") << QByteArray("a?b?c") << "a?b?c";
    // Byte 26 introduces the history lines of the protocol, so typed text must not carry it.
    QTest::newRow("byte 26 never") << QStringLiteral("x\x1ay") << QByteArray("x?y") << "x?y";
    // CR and LF become one space each, hence two after "a"; a raw break would end the request line
    // early.
    QTest::newRow("line breaks") << QStringLiteral("a\r\nb\nc\u2028d") << QByteArray("a  b c d")
                                 << "a  b c d";
    QTest::newRow("tab stays") << "a\tb" << QByteArray("a\tb") << "a\tb";
  }
  void RoundTrip() {
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    QFETCH(QString, back);
    QCOMPARE(ToWire(text), wire);
    QCOMPARE(FromWire(wire), back);
  }

  void EveryByteDecodes() {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    // One character per byte, zero and the unassigned 0x98 included: nothing is dropped or merged.
    QCOMPARE(FromWire(all).size(), 256);
    QCOMPARE(FromWire("\xc0\xff"), QStringLiteral("Ая"));
  }
};

}  // namespace zorim

QTEST_GUILESS_MAIN(zorim::EncodingTest)
#include "EncodingTest.moc"
