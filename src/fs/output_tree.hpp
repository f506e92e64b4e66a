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
// for each when `verbose` is set.
void CreateOutputTree(const std::string& output_dir, const ArchiveDirectory& directory, bool verbose);

// Creates every level of `path` that does not exist yet.
void MakeDirectoryPath(const std::string& path);

}  // namespace zra

namespace zra {

// True for a stored name that could lead outside the output directory: it
// begins with a separator, holds a colon, or has a level "..".
bool IsUnsafeStoredName(std::string_view name);

}  // namespace zra
