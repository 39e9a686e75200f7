// ClientSettings.h: the client's one setting, the server host, and how it is reached.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "Defaults.h"

namespace zorim {

inline constexpr const char* kSettingsFile = "configip.txt";

// The first line of the settings file, unchanged (LF or CR LF ends it, a lone CR is
// dropped, byte 26 ends the data). Throws std::runtime_error naming the file's full path
// when it is missing or unreadable.
QByteArray ReadHostSetting(const QString& path = kSettingsFile);

// What to connect to for a host setting: "LOCALHOST" in any letter case is 127.0.0.1, a
// dotted IPv4 address is itself, an empty host is this machine, anything else is a name
// to look up.
QString ConnectTarget(const QByteArray& host);

}  // namespace zorim
