// Turns one of the tool's paths into the form the operating system takes.
#pragma once

#include <cstddef>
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

// The longest paths the system creates through the tool's own calls, in
// bytes without the terminating NUL: one level, a directory, a whole path.
// POSIX: NAME_MAX 255 and PATH_MAX 4096 (with its NUL). Windows: the narrow
// calls this build makes take MAX_PATH 260 (with its NUL), and a directory
// must leave room for an 8.3 name in it (248 with its NUL).
struct PathLimits {
  std::size_t level_bytes;
  std::size_t directory_bytes;
  std::size_t path_bytes;
};
#ifdef _WIN32
inline constexpr PathLimits kPathLimits = {255, 247, 259};
#else
inline constexpr PathLimits kPathLimits = {255, 4095, 4095};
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
