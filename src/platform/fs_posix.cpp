// POSIX side of the directory services.
#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>

#include "platform/fault_seam.hpp"
#include "platform/fs.hpp"
#include "platform/os_path.hpp"
#include "platform/reason.hpp"

namespace zra::platform {
namespace {

// Drops trailing separators so that "out/a/" names what "out/a" names, as
// Windows' status query does; a lone "/" stays.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

MakeDirectoryResult MakeDirectory(const std::string& path) {
  if (::mkdir(ToOsPath(path).c_str(), 0777) == 0) return MakeDirectoryResult::Created;
  if (errno == EEXIST) return MakeDirectoryResult::AlreadyExists;
  SetLastFailureReason(std::strerror(errno));
  return MakeDirectoryResult::Failed;
}

PathKind QueryPathKind(const std::string& path) {
  struct stat st {};
  if (::stat(WithoutTrailingSeparators(ToOsPath(path)).c_str(), &st) != 0) return PathKind::Unavailable;
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
}

NativeString NarrowToNative(const std::string& path) { return path; }

std::string NativeToNarrow(const NativeString& path) { return path; }

EntryStatus QueryEntryStatus(const NativeString& path) {
  struct stat st {};
  EntryStatus status;
  if (::stat(ToOsPath(path).c_str(), &st) != 0) {
    // Gone, never there, or a link that leads nowhere (or in a circle):
    // nothing to store. Anything else keeps a file from being stored.
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      status.type = EntryType::Inaccessible;
      status.reason = std::strerror(errno);
    }
    return status;
  }
  status.type = S_ISREG(st.st_mode)   ? EntryType::Regular
                : S_ISDIR(st.st_mode) ? EntryType::Directory
                                      : EntryType::Other;
  status.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (status.type == EntryType::Regular) status.size = static_cast<std::uint64_t>(st.st_size);
  return status;
}

DirectoryListing::DirectoryListing(const NativeString& directory) {
  const bool injected = FaultAt(FaultPoint::List);
  handle_ = injected ? nullptr : ::opendir(ToOsPath(directory).c_str());
  if (handle_ == nullptr) {
    failed_ = true;
    reason_ = injected ? std::string(std::strerror(EIO)) : std::strerror(errno);
  }
}

DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
}

NativeString DirectoryListing::Next() {
  if (handle_ == nullptr) return {};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(static_cast<DIR*>(handle_));
    if (entry == nullptr) {
      // The end of the listing leaves errno alone; a failure sets it.
      if (errno != 0) {
        failed_ = true;
        reason_ = std::strerror(errno);
      }
      return {};
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    return entry->d_name;
  }
}

unsigned AvailableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace zra::platform
