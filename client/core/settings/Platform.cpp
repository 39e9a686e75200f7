// Platform.cpp: X11 first where both are offered.
#include "Platform.h"

#include <cstring>

namespace zorim {

QByteArray PreferredPlatform(const std::function<QByteArray(const char*)>& env, int argc,
                             const char* const* argv) {
  if (!env("QT_QPA_PLATFORM").isEmpty()) return {};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0 ||
        std::strncmp(argv[i], "-platform=", 10) == 0) {
      return {};
    }
  }
  if (env("WAYLAND_DISPLAY").isEmpty() || env("DISPLAY").isEmpty()) return {};
  // Wayland stays second, should the X11 plugin be missing.
  return "xcb;wayland";
}

}  // namespace zorim
