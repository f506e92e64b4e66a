// How much the file system that holds a directory can still take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zra::platform {

// Bytes that this process may still write on the file system holding the
// directory `directory` (which must exist): on POSIX the blocks available
// to unprivileged users, on Windows the bytes free to the caller (its disk
// quota included). Nothing when the system cannot tell.
std::optional<std::uint64_t> FreeBytes(const std::string& directory);

}  // namespace zra::platform
