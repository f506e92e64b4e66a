// POSIX side of the files and file services (file.hpp).
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "platform/file_os.hpp"
#include "platform/os_path.hpp"
#include "platform/reason.hpp"

namespace zra::platform {
namespace {

// Implements the file layer on POSIX calls, in two groups. The calls on an open descriptor take
// explicit offsets and hand back an errno value, with 0 for success, so they share no file
// position and leave wording to ReasonOf. Open instead reports through errno and the last failure
// reason. The path services convert names with ToOsPath first and answer with a bool, an optional
// or a path; rename and sync ask the fault seam before touching the system.
void TellReason(std::string* reason, int error) {
  if (reason != nullptr) *reason = std::strerror(error);
}

// Keeps errno's text as the reason of a failed open, errno itself intact.
void NoteFailure() {
  // Saved first, because making and storing the text may itself change errno, which the caller of
  // Open still reads.
  const int error = errno;
  SetLastFailureReason(std::strerror(error));
  errno = error;
}

}  // namespace

namespace os {

std::string ReasonOf(ErrorCode error) { return std::strerror(static_cast<int>(error)); }
ErrorCode InjectedError() { return EIO; }
ErrorCode NotFoundError() { return ENOENT; }
ErrorCode ExistsError() { return EEXIST; }

NativeFile Open(const std::string& path, OpenMode mode) {
  int flags = O_RDONLY;
  switch (mode) {
    case OpenMode::Read: break;
    case OpenMode::ReadWrite: flags = O_RDWR; break;
    // Write-only: ReadAt on such a descriptor fails with EBADF.
    case OpenMode::CreateWrite: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    // O_EXCL makes the existence check and the creation one step, and even a dangling link at the
    // path counts as existing.
    case OpenMode::CreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
  }
  int fd;
  do {
    fd = ::open(ToOsPath(path).c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    NoteFailure();
    return kNoFile;
  }
  return fd;
}

// Loops because pwrite may take less than asked. A 2.5 GiB buffer goes out as pieces of at most 1
// GiB, each starting at offset + done. On an error, earlier pieces may already be in the file.
ErrorCode WriteAt(NativeFile file, std::uint64_t offset, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < count;) {
    const std::size_t want = std::min<std::size_t>(count - done, std::size_t{1} << 30);
    const ssize_t put = ::pwrite(static_cast<int>(file), bytes + done, want, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return static_cast<ErrorCode>(errno);
    // A write that takes nothing is a device that has no room left.
    if (put == 0) return ENOSPC;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

// A short read is no error, so callers must compare got with count: 50 bytes asked at offset 80 of
// a 100-byte file give 20, then 0 at the end, and the result is success with got = 20.
ErrorCode ReadAt(NativeFile file, std::uint64_t offset, void* data, std::size_t count, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(data);
  got = 0;
  while (got < count) {
    const std::size_t want = std::min<std::size_t>(count - got, std::size_t{1} << 30);
    const ssize_t read = ::pread(static_cast<int>(file), bytes + got, want, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return static_cast<ErrorCode>(errno);
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return 0;
}

ErrorCode SizeOf(NativeFile file, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return static_cast<ErrorCode>(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

ErrorCode Sync(NativeFile file) {
  int result;
  do {
    result = ::fsync(static_cast<int>(file));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : static_cast<ErrorCode>(errno);
}

ErrorCode Truncate(NativeFile file, std::uint64_t length) {
  int result;
  do {
    result = ::ftruncate(static_cast<int>(file), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : static_cast<ErrorCode>(errno);
}

ErrorCode Close(NativeFile file) noexcept {
  // A close interrupted by a signal has still closed the descriptor on
  // Linux: it is not tried again.
  if (::close(static_cast<int>(file)) == 0 || errno == EINTR) return 0;
  return static_cast<ErrorCode>(errno);
}

std::optional<FileId> IdOf(NativeFile file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace os

// Follows links, so a link and its target give the same device and inode pair, comparable with
// what IdOf gives for an open file.
std::optional<FileId> IdOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(ToOsPath(path).c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool RenameFile(const std::string& from, const std::string& to, std::string* reason) {
  if (FaultAt(FaultPoint::Rename)) {
    TellReason(reason, EIO);
    return false;
  }
  if (std::rename(ToOsPath(from).c_str(), ToOsPath(to).c_str()) == 0) return true;
  TellReason(reason, errno);
  return false;
}

bool RemoveFile(const std::string& path) { return std::remove(ToOsPath(path).c_str()) == 0; }

// lstat looks at the name itself, so a link that leads nowhere still exists here.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(ToOsPath(path).c_str(), &st) == 0;
}

bool SyncDirectoryOf(const std::string& file_path) {
  if (FaultAt(FaultPoint::Sync)) return false;
  // dirname may modify its argument and return a pointer into it, so it works on a private copy
  // and its result is copied too.
  std::string copy = ToOsPath(file_path);
  const std::string directory = ::dirname(copy.data());
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // Some file systems cannot sync a directory: their entries are as
  // durable as they get.
  const bool synced = result == 0 || errno == EINVAL || errno == ENOTSUP;
  ::close(fd);
  return synced;
}

std::string ResolveLinks(const std::string& path) {
  std::string current = ToOsPath(path);
  // As many levels of links as the system itself follows.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    // A path that is no link comes back exactly as given, not in its converted form. Later in the
    // chain a missing target is returned by name.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return hop == 0 ? path : current;
    // Some file systems report size 0 for a link, hence the 255 fallback. The extra byte exposes
    // truncation: a result that fills the buffer may have been cut, and is rejected below.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return current;
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return current;
    if (target.front() != '/') {
      // Relative to the directory holding the link.
      const std::size_t cut = current.find_last_of('/');
      // With current "a/b/link" and target "../c" this gives "a/b/../c". A link named without a
      // slash keeps its target as it is, relative to the working directory.
      if (cut != std::string::npos) target = current.substr(0, cut + 1) + target;
    }
    current = target;
  }
  return current;
}

bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason) {
  struct stat st {};
  // With no readable source there is nothing to copy, which counts as success.
  if (::stat(ToOsPath(from).c_str(), &st) != 0) return true;
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  if (::chmod(ToOsPath(to).c_str(), st.st_mode & 07777) == 0) return true;
  TellReason(reason, errno);
  return false;
}

}  // namespace zra::platform
