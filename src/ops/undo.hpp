// What list shows of an archive's undo history (the job itself, taking
// edits back, is in operations.hpp).
#pragma once

#include <string>

#include "platform/file.hpp"

namespace zra {

// Prints the undo history beside `archive` (open, at `archive_path`): a
// heading with its total size, then one line per step that can be taken
// back, the last edit first (its number is what -b N takes back up to), and
// a line for the damaged steps below them. A missing history prints
// nothing; one that cannot be read prints why, and the listing goes on.
void PrintUndoHistory(platform::File& archive, const std::string& archive_path);

}  // namespace zra
