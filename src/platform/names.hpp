// How the system compares file names, for matching a source file with the
// archive entry it replaces: byte for byte on POSIX; on Windows also a name
// stored in the ANSI code page by an older tool (not UTF-8) with its UTF-8
// form, and, where nothing matches exactly, without regard to letter case,
// as the Windows file systems compare names (letter_case.hpp).
#pragma once

#include <string>
#include <string_view>

namespace zra::platform {

// Whether names differing only in letter case name the same file.
#ifdef _WIN32
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

// The UTF-8 form of a stored name as this system shows it: on Windows a
// name that is not UTF-8 taken in the ANSI code page (as unpack names its
// file); elsewhere, and for a name that is UTF-8, the name itself.
std::string StoredNameAsSystemName(std::string_view name);

}  // namespace zra::platform
