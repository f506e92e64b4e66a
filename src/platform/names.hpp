// How the system compares file names, for matching a source file with the
// archive entry it replaces: byte for byte on POSIX; on Windows also a name
// stored in the ANSI code page by an older tool (not UTF-8) with its UTF-8
// form, and, where nothing matches exactly, without regard to letter case,
// as the Windows file systems compare names (letter_case.hpp).
#pragma once

#include <optional>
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

// A stored name in UTF-16 as a Windows system takes it, for the rule of the
// names Windows cannot hold (archive/windows_names.hpp), which both builds
// apply. The Windows build converts it as it does every path it hands the
// system (wide_win.hpp: UTF-8, or a level that is not UTF-8 in the ANSI code
// page, or the whole name in it); nothing when that fails. Elsewhere the
// system's code page is not known: a level that is not UTF-8 is taken byte
// for byte, as a single-byte code page takes it (every ASCII byte itself).
std::optional<std::u16string> NameAsWindowsTakesIt(std::string_view name);

}  // namespace zra::platform
