// main.cpp: the zorim program.
#include "StartClient.h"

int main(int argc, char** argv) { return zorim::StartClient(argc, argv); }
