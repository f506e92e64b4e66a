// Services that refuse to pass through a symbolic link (or, on Windows, a
// junction or any other reparse point). Unpack uses them so that a link
// planted below its output directory cannot send a write elsewhere.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.hpp"

namespace zra::platform {

// Whether `path` itself is a link, not following it (trailing separators
// are ignored). False when nothing is there or it cannot be queried.
bool IsLink(const std::string& path);

// The length of the first level of `path` after its first `base_length`
// characters that is a link, or 0 when none is; the file's own (last)
// level counts only with `file_too`. Each level is looked at in turn: for a
// check that gives the level's name, not for one that must hold until the
// file is open.
std::size_t FirstLinkBelow(const std::string& path, std::size_t base_length, bool file_too);

// Creates `path` as a new file and writes `size` bytes to it, as
// WriteNewFile does, without following a link at any level after its first
// `base_length` characters (the base itself is followed): a link met is
// NewFileResult::Link, and AlreadyExists means something is at the file's
// own level. Where the system
// allows, each level is opened relative to the one above it, so a level
// swapped for a link meanwhile is still refused. Safe to call from several
// threads at once.
NewFileResult WriteNewFileBelow(const std::string& path, std::size_t base_length, const void* data,
                                   std::size_t size);

class File;

// Creates or empties `path` for writing, as OpenMode::CreateWrite does,
// without following a link at any level after its first `base_length`
// characters (levels opened relative to each other where the system allows
// it). On failure the File is not open, and `through_link` tells whether a
// link was the reason.
File CreateFileBelow(const std::string& path, std::size_t base_length, bool& through_link);

}  // namespace zra::platform
