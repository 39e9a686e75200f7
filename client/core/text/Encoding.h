// Encoding.h: converts between the windows' Unicode text and the Windows-1251 bytes of the
// wire and the files.
#pragma once

#include <QByteArray>
#include <QString>

namespace zorim {

// Bytes from the network or a file, for display.
QString FromWire(const QByteArray& bytes);

// Text typed by the user, for a request line: a character Windows-1251 lacks becomes "?"
// (never byte 26, which ends a file's data), and a line break becomes a blank, so that no
// line carries a CR or LF inside it.
QByteArray ToWire(const QString& text);

}  // namespace zorim
