// How much the file system that holds a directory can still take, and
// whether this process may write there at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zra::platform {

struct Space {
  // Bytes that this process may still write: on POSIX the blocks available
  // to unprivileged users, on Windows the bytes free to the caller (its
  // disk quota included).
  std::uint64_t free = 0;
  // The unit the file system gives out room in (POSIX: its fragment size;
  // Windows: its cluster): a file of one byte takes one, and a folder at
  // least one.
  std::uint64_t block = 1;
};

// The room left on the file system holding the directory `directory`
// (which must exist), or nothing when the system cannot tell.
std::optional<Space> SpaceOf(const std::string& directory);

// Whether this process may create files and folders in the directory
// `directory` (which must exist); when not, `reason` receives the system's
// reason (a read-only file system, no write access). A system that cannot
// tell is taken at its word later, when the first file or folder is made.
bool MayCreateIn(const std::string& directory, std::string& reason);

}  // namespace zra::platform
