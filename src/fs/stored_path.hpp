// Where a stored name lies below a directory on disk.
#pragma once

#include <string>
#include <string_view>

#include "platform/os_path.hpp"

namespace zra {

// The file path of a stored name below `directory`, with the system's
// separator between them and between the name's levels, so that a path a
// message shows is written as the system writes paths (out\a\b\c.bin on
// Windows, out/a/b/c.bin elsewhere). The directory stays as it was given.
inline std::string StoredNamePath(const std::string& directory, std::string_view name) {
  std::string path = directory + platform::kPathSeparator;
  const std::size_t at = path.size();
  path.append(name);
  if constexpr (platform::kPathSeparator != '/') {
    for (std::size_t i = at; i < path.size(); ++i) {
      if (path[i] == '/') path[i] = platform::kPathSeparator;
    }
  }
  return path;
}

}  // namespace zra
