// Windows side of the free-space query and the write-access check.
#include "platform/win32.hpp"

#include <stdexcept>

#include "platform/disk_space.hpp"
#include "platform/fault_seam.hpp"
#include "platform/fs.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {
namespace {

// The directory as the queries take it: with a trailing separator.
std::optional<NativeString> DirectoryPath(const std::string& directory) {
  NativeString path;
  try {
    path = NarrowToNative(directory);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path.push_back(L'\\');
  return path;
}

}  // namespace

std::optional<Space> SpaceOf(const std::string& directory) {
  if (FreeSpaceHidden()) return std::nullopt;
  const std::optional<NativeString> path = DirectoryPath(directory);
  if (!path) return std::nullopt;
  ULARGE_INTEGER free_to_caller{};
  if (!::GetDiskFreeSpaceExW(path->c_str(), &free_to_caller, nullptr, nullptr)) return std::nullopt;
  Space space;
  space.free = static_cast<std::uint64_t>(free_to_caller.QuadPart);
  // The cluster, from the volume's root (the query takes no other folder).
  wchar_t root[MAX_PATH];
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  if (::GetVolumePathNameW(path->c_str(), root, MAX_PATH) &&
      ::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters) &&
      sectors_per_cluster != 0 && bytes_per_sector != 0) {
    space.block = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  }
  return space;
}

bool MayCreateIn(const std::string& directory, std::string& reason) {
  // Windows tells write access by the access rules of the folder and the
  // state of its volume together only when a file is made: a probe file
  // is made, and goes again when its handle closes.
  std::optional<NativeString> path = DirectoryPath(directory);
  if (!path) return true;
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    const NativeString probe = *path + L".zra-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(::GetTickCount64() + attempt);
    HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                  nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    if (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT) return true;
    reason = SystemReason(error);
    return false;
  }
  return true;
}

}  // namespace zra::platform
