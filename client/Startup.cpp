// Startup.cpp: settings, log, hook.
#include "Startup.h"

namespace zorim {

void RunStartup(RequestChannel& channel, ErrorHook& hook, const QString& settingsPath) {
  channel.SetHost(ConnectTarget(ReadHostSetting(settingsPath)));
  hook.Log().Truncate();
  hook.Install();
}

}  // namespace zorim
