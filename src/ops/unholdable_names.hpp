// What the jobs say about names Windows cannot hold (archive/windows_names):
// why, for test's line and unpack's refusal in the Windows build, and the
// warning of create, replace and add for every name they store that way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/windows_names.hpp"

namespace zra {

// Why Windows cannot hold the name: "'?' is not allowed in a Windows file
// name", "CON is the name of a device on Windows", ...
std::string WindowsNameReason(const WindowsNameProblem& problem);

// Prints "Warning: "NAME" cannot be unpacked on Windows" for each of
// `names` that Windows cannot hold, in their order; a quiet run prints them
// too.
void WarnOfNamesWindowsCannotHold(const std::vector<std::string_view>& names);

}  // namespace zra
