// Startup.h: the client's start-up steps, run when the program starts and again on every
// leave.
#pragma once

#include <QString>

#include "ClientSettings.h"
#include "ErrorHook.h"
#include "RequestChannel.h"

namespace zorim {

// In this order: reads the server host from the settings file into `channel`, empties the
// error log, installs the error hook. Stops at the first step that fails and throws
// std::runtime_error.
void RunStartup(RequestChannel& channel, ErrorHook& hook,
                const QString& settingsPath = kSettingsFile);

}  // namespace zorim
