// Creates the output directory of an unpack run and every directory that the
// archive's names need below it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/layout.hpp"

namespace zra {

// Creates `output_dir` (one level; its parent must exist), then every
// directory prefix of the entries' names under it, printing "Creating: KEY"
// for each when `verbose` is set. A level below `output_dir` that is there
// already as a link fails with "Cannot write through a link"; `output_dir`
// itself may be one.
void CreateOutputTree(const std::string& output_dir, const ArchiveDirectory& directory, bool verbose);

// Throws "Cannot write through a link" naming the first level of `path`
// after `output_dir` (which `path` begins with, followed by a separator)
// that is a link, the last level included. A missing level is no link.
void RefuseLinks(const std::string& output_dir, const std::string& path);

// Creates every level of `path` that does not exist yet.
void MakeDirectoryPath(const std::string& path);

}  // namespace zra

namespace zra {

// Whether stored names are judged by the Windows rules: there a colon names
// a drive or a stream, and a level loses its trailing dots and spaces.
#ifdef _WIN32
inline constexpr bool kWindowsNameRules = true;
#else
inline constexpr bool kWindowsNameRules = false;
#endif

// True for a stored name that could lead outside the output directory: it
// begins with a separator or has a level "..". By the Windows rules also
// one that holds a colon, or has a level made only of dots and spaces
// other than "." (Windows would make it ".." or an empty level).
bool IsUnsafeStoredName(std::string_view name, bool windows_rule = kWindowsNameRules);

}  // namespace zra
