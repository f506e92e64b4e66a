// POSIX side of the free-space query and the write-access check.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/disk_space.hpp"
#include "platform/fault_seam.hpp"
#include "platform/os_path.hpp"

namespace zra::platform {

std::optional<Space> SpaceOf(const std::string& directory) {
  if (FreeSpaceHidden()) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(ToOsPath(directory).c_str(), &st) != 0) return std::nullopt;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  Space space;
  space.free = bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
  space.block = st.f_frsize != 0 ? st.f_frsize : (st.f_bsize != 0 ? st.f_bsize : 1);
  return space;
}

bool MayCreateIn(const std::string& directory, std::string& reason) {
  // Asked with the process's effective identity, as its creates are made;
  // a read-only file system says so (EROFS) whoever asks.
  if (::faccessat(AT_FDCWD, ToOsPath(directory).c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  if (errno != EACCES && errno != EROFS && errno != EPERM) return true;
  reason = std::strerror(errno);
  return false;
}

}  // namespace zra::platform
