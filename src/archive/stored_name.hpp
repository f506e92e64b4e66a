// The stored-name rule: which names an archive may hold for unpack to write
// them below an output directory. What can lead outside it depends on the
// system's rules for file names, which the caller passes in
// (platform::kNameRules for the system the tool runs on).
#pragma once

#include <string_view>

#include "platform/os_path.hpp"

namespace zra {

// True for a stored name that could lead outside the output directory: it
// begins with a separator or has a level "..". By the Windows rules also
// one that holds a colon, or has a level made only of dots and spaces
// other than "." (Windows would make it ".." or an empty level).
bool IsUnsafeStoredName(std::string_view name, platform::NameRules rules);

}  // namespace zra
