// Platform.h: which window system the client asks Qt for.
#pragma once

#include <QByteArray>
#include <functional>

namespace zorim {

// The platform list to put into QT_QPA_PLATFORM before the application object is made, or
// empty to leave Qt's choice alone. Under a Wayland session with XWayland at hand the
// client prefers X11: Wayland ignores the popup's corner and stay-on-top and the windows'
// positions. The user's own choice (QT_QPA_PLATFORM, or -platform on the command line)
// always wins. `env` reads an environment variable.
QByteArray PreferredPlatform(const std::function<QByteArray(const char*)>& env, int argc,
                             const char* const* argv);

}  // namespace zorim
