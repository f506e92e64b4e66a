/*
 * Asks IsLink about ever longer prefixes of a path, one per level below the base, until one is a
 * link.
 */
#include "platform/no_follow.hpp"

#include "platform/os_path.hpp"

namespace zra::platform {

std::size_t FirstLinkBelow(const std::string& path, std::size_t base_length, bool file_too) {
  const std::size_t end = file_too ? path.size() : path.size() - 1;
  // With "out/a/b" and base_length 3, "out/a" is tested at 5, and the whole path at 7 only with
  // file_too.
  for (std::size_t i = base_length + 1; i <= end && i <= path.size(); ++i) {
    if ((i == path.size() || IsPathSeparator(path[i])) && !IsPathSeparator(path[i - 1]) && IsLink(path.substr(0, i))) {
      return i;
    }
  }
  return 0;
}

}  // namespace zra::platform
