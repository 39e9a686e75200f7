// Encoding.cpp: Windows-1251 through Qt's converter, as two tables made once.
#include "Encoding.h"

#include <QHash>
#include <QStringDecoder>
#include <array>
#include <stdexcept>

namespace zorim {
namespace {

struct Tables {
  std::array<QChar, 256> toUnicode;
  QHash<char32_t, char> fromUnicode;
};

// Qt's encoder writes byte 26 for every character the code page lacks, so the tables are
// built from the decoder instead: a character is encodable exactly when some byte decodes
// to it.
const Tables& CodePage() {
  static const Tables tables = [] {
    QStringDecoder decoder("windows-1251");
    if (!decoder.isValid()) throw std::runtime_error("no windows-1251 converter in Qt");
    Tables t;
    for (int b = 0; b < 256; ++b) {
      const QString one = decoder.decode(QByteArray(1, static_cast<char>(b)));
      t.toUnicode[b] = one.isEmpty() ? QChar(0xFFFD) : one.at(0);
      if (!one.isEmpty() && one.at(0) != QChar(0xFFFD) && b != 26) {
        t.fromUnicode.insert(one.at(0).unicode(), static_cast<char>(b));
      }
    }
    return t;
  }();
  return tables;
}

bool IsLineBreak(char32_t c) { return c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029; }

}  // namespace

QString FromWire(const QByteArray& bytes) {
  const Tables& t = CodePage();
  QString text;
  text.reserve(bytes.size());
  for (char b : bytes) text.append(t.toUnicode[static_cast<unsigned char>(b)]);
  return text;
}

QByteArray ToWire(const QString& text) {
  const Tables& t = CodePage();
  QByteArray bytes;
  bytes.reserve(text.size());
  for (char32_t c : text.toUcs4()) {
    if (IsLineBreak(c)) {
      bytes.append(' ');
    } else {
      bytes.append(t.fromUnicode.value(c, '?'));
    }
  }
  return bytes;
}

}  // namespace zorim
