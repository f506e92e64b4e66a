// The Windows build's side of every path and text it hands the system: the
// tool's UTF-8 strings become UTF-16 for the wide API, and paths become
// absolute \\?\ paths, which the system takes at any length its file
// systems allow (the plain form stops at 260 units).
#pragma once

#include "platform/win32.hpp"

#include <string>
#include <string_view>

namespace zra::platform {

// The UTF-16 form of one of the tool's strings. Each level (between
// separators) that is not UTF-8 is taken in the ANSI code page, as names
// stored by tools that wrote the code page were; throws
// std::invalid_argument("invalid char filename argument") when that fails
// too.
std::wstring WideOf(std::string_view text);
// The same with `code_page` in place of the ANSI code page: how a system
// whose code page that is takes the text.
std::wstring WideOf(std::string_view text, UINT code_page);

// The UTF-8 form of a UTF-16 string from the system; throws
// std::invalid_argument("invalid wchar_t filename argument") for an
// unpaired surrogate.
std::string Utf8Of(std::wstring_view text);

// The path the wide API is given for one of the tool's paths: absolute (by
// GetFullPathNameW, which also settles "." and ".." and the separators),
// with the \\?\ (or \\?\UNC\) prefix. A path that already has the prefix,
// a device (\\.\) and the empty path pass as they are.
std::wstring SystemPath(const std::string& path);
std::wstring SystemPath(std::wstring path);

// The system's text for the Windows error `error`, in UTF-8 without the
// line break and full stop at its end.
std::string SystemReason(DWORD error);

}  // namespace zra::platform
