// admin_main.cpp: the zorimadm program.
#include <unistd.h>

#include <iostream>

#include "AdminTool.h"
#include "TerminalText.h"

// Passes on the arguments without the program name; whether standard input is a terminal goes
// along in the settings.
int main(int argc, char** argv) {
  zorim::AdminSettings settings;
  settings.terminalInput = ::isatty(STDIN_FILENO);
  settings.terminalCharset = zorim::TerminalCharset();
  return zorim::RunAdmin(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                         std::cerr, settings);
}
