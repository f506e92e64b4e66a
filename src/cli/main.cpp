// tarvik-zra: unpack, create and patch ZRA archives.
#include "cli/command_line.hpp"

#ifdef _WIN32
#include <string_view>
#include <vector>

// The arguments arrive as UTF-16, whatever the code page (wchar_t is a
// UTF-16 unit on Windows).
int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string_view> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  return zra::RunUtf16CommandLine(arguments);
}
#else
int main(int argc, char** argv) { return zra::RunCommandLine(argc, argv); }
#endif
