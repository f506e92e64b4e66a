// Where a stored name lies below a directory on disk.
#pragma once

#include <string>
#include <string_view>

namespace zra {

// The file path of a stored name below `directory`: one backslash between
// them, the name keeping its forward slashes (out\a/b/c.bin). The platform
// layer reads either separator.
inline std::string StoredNamePath(const std::string& directory, std::string_view name) {
  return directory + "\\" + std::string(name);
}

}  // namespace zra
