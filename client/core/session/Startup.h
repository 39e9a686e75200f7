// Startup.h: the client's start-up steps, run when the program starts and again on every
// leave.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "ClientSettings.h"
#include "ErrorHook.h"
#include "RequestChannel.h"

namespace zorim {

// What the start-up read, for the login window.
struct StartupSettings {
  QByteArray host;          // the host setting as the file has it
  QList<QByteArray> rooms;  // the rooms to offer, in file order; none: the default room
  QString roomsNote;        // for the login window's status line: lines of the file skipped
};

// In this order: reads the server host from the settings file into `channel` and the rooms
// beside it, empties the error log, installs the error hook. Stops at the first step that
// fails and throws std::runtime_error; a rooms file that cannot be read is logged once
// (details on standard error) and offers nothing; lines of it that cannot name a room are
// skipped, said in `roomsNote` and on standard error, and are no error of the connection.
// Each settings file missing from beside `settingsPath` is read from `systemDir` instead.
StartupSettings RunStartup(RequestChannel& channel, ErrorHook& hook,
                           const QString& settingsPath = kSettingsFile,
                           const QString& systemDir = kSystemSettingsDir);

}  // namespace zorim
