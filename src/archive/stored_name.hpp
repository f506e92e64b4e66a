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
// one that has a level made only of dots and spaces other than "." (Windows
// would make it ".." or an empty level). A colon, which names a drive or a
// stream there, is one of the characters Windows does not hold in a name
// (windows_names.hpp), refused by that rule.
bool IsUnsafeStoredName(std::string_view name, platform::NameRules rules);

// Why the system could not create `name` below a directory whose path has
// `base_length` bytes (0: the name alone, as test checks it): a level of it
// longer than the limits allow, or the whole path (or its directory part)
// longer. Nothing when it fits.
std::optional<std::string> NameTooLongReason(std::string_view name, std::size_t base_length,
                                             const platform::PathLimits& limits);

}  // namespace zra

#include <cstddef>
#include <optional>
#include <vector>

namespace zra {

// What a stored name makes of its entry's output file. A file needs a last
// level of its own: an empty name, a name ending in a separator and a last
// level "." all name the output directory or a folder, where no file can be
// created.
enum class NameShape { File, Empty, EndsInSeparator, EndsInDot };
NameShape ShapeOfStoredName(std::string_view name);

// The name as the system resolves it below a directory, as a key: two
// names with one key name one file there. Empty and "." levels count for
// nothing; by the Windows rules letter case and a level's trailing dots and
// spaces do not tell names apart. Levels are joined by '/'.
std::string SystemKey(std::string_view name, platform::NameRules rules);

// For each of `files` (indexes into `names`): the index of a name in `names`
// that needs a folder where that file would be (`data` beside `data/x`,
// `data\x` or `./data/x`), or nothing. Levels are compared as the system
// takes them: empty and "." levels count for nothing, and by the Windows
// rules case and a level's trailing dots and spaces do not tell names apart.
// Costs O(total name bytes · log n), however deep the names are.
std::vector<std::optional<std::size_t>> FindFoldersInTheWay(const std::vector<std::string_view>& names,
                                                            const std::vector<std::size_t>& files,
                                                            platform::NameRules rules);

}  // namespace zra
