// POSIX side of the free-space query.
#include <sys/statvfs.h>

#include "platform/disk_space.hpp"
#include "platform/os_path.hpp"

namespace zra::platform {

// Turns the block counts of statvfs into bytes, or into nothing when the call fails.
std::optional<std::uint64_t> FreeBytes(const std::string& directory) {
  struct statvfs st {};
  if (::statvfs(ToOsPath(directory).c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize; multiplying in 128 bits keeps a huge product from wrapping
  // to a small one before the cap.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

}  // namespace zra::platform
