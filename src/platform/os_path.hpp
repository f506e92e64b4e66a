// Turns one of the tool's paths into the form the operating system takes.
#pragma once

#include <string>

namespace zra::platform {

#ifdef _WIN32
// Windows takes both separators: paths pass unchanged.
inline std::string ToOsPath(const std::string& path) { return path; }
#else
// Both separators divide levels in the tool's paths; POSIX knows only the
// forward slash, so every backslash becomes one.
inline std::string ToOsPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}
#endif

}  // namespace zra::platform
