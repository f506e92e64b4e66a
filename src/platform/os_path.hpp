// Turns one of the tool's paths into the form the operating system takes.
#pragma once

#include <string>

namespace zra::platform {

// The separator of the system's own paths: the one the tool puts between
// the levels it joins, so that the paths its messages show are the
// system's (out\a/b.bin on Windows, out/a/b.bin elsewhere).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Which rules the system's file names follow, for the rules that depend on
// them (archive/stored_name.hpp): on Windows a colon names a drive or a
// stream, and a level loses its trailing dots and spaces.
enum class NameRules { Posix, Windows };
#ifdef _WIN32
inline constexpr NameRules kNameRules = NameRules::Windows;
#else
inline constexpr NameRules kNameRules = NameRules::Posix;
#endif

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
