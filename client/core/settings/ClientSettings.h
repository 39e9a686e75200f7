// ClientSettings.h: the client's one setting, the server host, and how it is reached.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "Defaults.h"

namespace zorim {

inline constexpr const char* kSettingsFile = "configip.txt";
// The folder an administrator (or a package) fills once for every user of a PC: a settings
// file that the client's starting folder lacks is read from there.
inline constexpr const char* kSystemSettingsDir = "/etc/zorim";

// Where the settings file `localPath` is read from: itself when it is there, else the file of
// the same name in `systemDir` when that is there; nothing when neither is.
std::optional<QString> SettingsFileToRead(const QString& localPath, const QString& systemDir);

// The first line of the settings file, unchanged (LF or CR LF ends it, a lone CR is
// dropped, byte 26 ends the data), from `localPath` or else from `systemDir`. Throws
// std::runtime_error, in Russian: when neither is there, saying where it looked and what
// line to write; when the file cannot be read, naming it.
QByteArray ReadHostSetting(const QString& localPath = kSettingsFile,
                           const QString& systemDir = kSystemSettingsDir);

// What to connect to for a host setting: "LOCALHOST" in any letter case is 127.0.0.1, a
// dotted IPv4 address is itself, an empty host is this machine, anything else is a name
// to look up.
QString ConnectTarget(const QByteArray& host);

}  // namespace zorim
