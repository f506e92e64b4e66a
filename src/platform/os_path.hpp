// Turns one of the tool's paths into the form the operating system takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zra::platform {

// The separator of the system's own paths: the one the tool puts between
// the levels it joins, so that the paths its messages show are the
// system's (out\a\b.bin on Windows, out/a/b.bin elsewhere).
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
// POSIX: NAME_MAX 255 and PATH_MAX 4096 (with its NUL). Windows: a level
// holds 255 units, and the \\?\ paths this build hands the system 32767
// units with the NUL; a byte of a name is at most a unit, so the limits in
// bytes are those in units, and the system refuses what still does not fit
// once the output directory's absolute form is in front.
struct PathLimits {
  std::size_t level_bytes;
  std::size_t directory_bytes;
  std::size_t path_bytes;
};
#ifdef _WIN32
inline constexpr PathLimits kPathLimits = {255, 32766, 32766};
#else
inline constexpr PathLimits kPathLimits = {255, 4095, 4095};
#endif

// Whether a path that ends in a colon names a drive, to which a name is
// joined without a separator ("C:" and "x" make "C:x"). Only Windows has
// drives; elsewhere a colon is a character of names like any other.
#ifdef _WIN32
inline constexpr bool kColonNamesDrive = true;
#else
inline constexpr bool kColonNamesDrive = false;
#endif

// Both separators divide levels in the tool's paths, on every system.
template <typename Char>
constexpr bool IsPathSeparator(Char c) {
  return c == static_cast<Char>('\\') || c == static_cast<Char>('/');
}

// Whether a name is joined onto `left` without a separator: `left` is
// empty, ends in a separator, or (Windows) is a drive ("C:"). Reads the last
// character only of a path that has one.
template <typename Char>
constexpr bool JoinsWithoutSeparator(std::basic_string_view<Char> left) {
  if (left.empty()) return true;
  const Char last = left.back();
  return IsPathSeparator(last) || (kColonNamesDrive && last == static_cast<Char>(':'));
}

// Where the last level of `path` starts: after its last separator, or after
// a drive ("C:x"); 0 when it has neither.
template <typename Char>
constexpr std::size_t LastLevelStart(std::basic_string_view<Char> path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const Char c = path[i - 1];
    if (IsPathSeparator(c) || (kColonNamesDrive && c == static_cast<Char>(':') && i == 2)) return i;
  }
  return 0;
}

// Where the own name of `path` (a stored name, or a path of the tool's)
// starts: after its last separator, which ends its directory part; 0 when
// it has none. No drive is looked for, as LastLevelStart does.
constexpr std::size_t AfterLastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

#ifndef _WIN32
// Both separators divide levels in the tool's paths; POSIX knows only the
// forward slash, so every backslash becomes one.
// (Windows builds hand the system wide paths instead: wide_win.hpp.)
inline std::string ToOsPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}
#endif

}  // namespace zra::platform
