// The stored-name rule: which names an archive may hold for unpack to write
// them below an output directory. What can lead outside it depends on the
// system's rules for file names, which the caller passes in
// (platform::kNameRules for the system the tool runs on).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_path.hpp"

namespace zra {

// True for a stored name that could lead outside the output directory: it
// begins with a separator or has a level "..". By the Windows rules also
// one that holds a colon, or has a level made only of dots and spaces
// other than "." (Windows would make it ".." or an empty level).
bool IsUnsafeStoredName(std::string_view name, platform::NameRules rules);

// Why the system could not create `name` below a directory whose path has
// `base_length` bytes (0: the name alone, as test checks it): a level of it
// longer than the limits allow, or the whole path (or its directory part)
// longer. Nothing when it fits.
std::optional<std::string> NameTooLongReason(std::string_view name, std::size_t base_length,
                                             const platform::PathLimits& limits);

}  // namespace zra
