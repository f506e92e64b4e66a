// Windows side of the free-space query.
#include "platform/win32.hpp"

#include <stdexcept>

#include "platform/disk_space.hpp"
#include "platform/fs.hpp"

namespace zra::platform {

std::optional<std::uint64_t> FreeBytes(const std::string& directory) {
  NativeString path;
  try {
    path = NarrowToNative(directory);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  // The query takes a directory; a trailing separator is what it documents.
  if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path.push_back(L'\\');
  ULARGE_INTEGER free_to_caller{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &free_to_caller, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(free_to_caller.QuadPart);
}

}  // namespace zra::platform
