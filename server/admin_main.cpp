// admin_main.cpp: the zorimadm program.
#include <iostream>

#include "AdminTool.h"

// Passes RunAdmin the arguments after the program name and the standard streams.
int main(int argc, char** argv) {
  return zorim::RunAdmin(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                         std::cerr);
}
