// ClientUsage.h: what zorim --help says, and the toolkit options zorim hands on to Qt.
#pragma once

#include <string_view>

#include "ProgramOptions.h"

namespace zorim {

inline constexpr std::string_view kClientUsage =
    "usage: zorim [--help | --version] [Qt options such as -platform NAME]\n"
    "The ZORIM chat client. It reads the chat server's address from the first line of\n"
    "configip.txt in the folder it starts in (started from the menu: the home folder)\n"
    "and writes its error log ConErr.log there.\n";

// Qt's own command-line options, as QGuiApplication and QApplication take them; a desktop
// session manager restarts a program with "-session".
inline constexpr std::string_view kQtOptionsWithValue[] = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin",  "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-display", "-geometry",
    "-style",       "-stylesheet",         "-qmljsdebugger"};
inline constexpr std::string_view kQtOptionsAlone[] = {"-reverse", "-widgetcount", "-nograb",
                                                       "-dograb", "-sync"};

inline constexpr ProgramInfo kClientProgram{"zorim", kClientUsage, kQtOptionsWithValue,
                                            kQtOptionsAlone};

}  // namespace zorim
