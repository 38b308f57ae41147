// The programs' entry point: the arguments are bytes, UTF-8 on the systems
// this port runs on, and go on to ProgramMain as they are.
#include "os/tools.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
