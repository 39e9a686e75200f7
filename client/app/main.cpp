// main.cpp: the zorim program.
#include <iostream>

#include "ClientUsage.h"
#include "StartClient.h"

int main(int argc, char** argv) {
  // Before any window system is needed, so that --help works without a display.
  if (const auto status =
          zorim::HandleProgramOptions(zorim::kClientProgram, argc, argv, std::cout, std::cerr)) {
    return *status;
  }
  return zorim::StartClient(argc, argv);
}
