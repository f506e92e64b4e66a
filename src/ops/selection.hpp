// Which entries a run of unpack, test or list takes: every entry, or those
// that the settings' patterns select (archive/name_pattern.hpp), by the
// letter-case rule of the system the tool runs on.
#pragma once

#include <string>
#include <vector>

#include "archive/layout.hpp"

namespace zra {

// One flag per entry. Every pattern must select an entry: the first one
// that selects none fails the run with Msg::NoFileMatches, before anything
// is read beyond the directory or written.
std::vector<bool> SelectEntries(const ArchiveDirectory& directory, const std::vector<std::string>& patterns);

}  // namespace zra
