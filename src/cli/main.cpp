// tarvik-zra: unpack, create and patch ZRA archives.
#include "cli/command_line.hpp"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return zra::RunWideCommandLine(argc, argv); }
#else
int main(int argc, char** argv) { return zra::RunCommandLine(argc, argv); }
#endif
