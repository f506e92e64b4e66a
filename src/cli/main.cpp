// tarvik-zra: unpack, create and patch ZRA archives.
#include "cli/command_line.hpp"

int main(int argc, char** argv) { return zra::RunCommandLine(argc, argv); }
