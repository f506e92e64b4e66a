// Where a stored name lies below a directory on disk.
#pragma once

#include <string>
#include <string_view>

#include "platform/os_path.hpp"

namespace zra {

// The file path of a stored name below `directory`: the system's separator
// between them, the name keeping its forward slashes (out\a/b/c.bin on
// Windows, out/a/b/c.bin elsewhere).
inline std::string StoredNamePath(const std::string& directory, std::string_view name) {
  return directory + platform::kPathSeparator + std::string(name);
}

}  // namespace zra
