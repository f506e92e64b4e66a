// POSIX side of the file locks: flock on the descriptor of an open File
// (File::TryLock) or on a FileLock's own descriptor.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/os_path.hpp"
#include "platform/reason.hpp"

namespace zra::platform {
namespace {

// flock at once on `fd`; Busy when another open file holds a lock that
// excludes this one.
LockResult Flock(int fd, LockKind kind) {
  const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockResult::Locked;
  return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::NoFile;
}

}  // namespace

LockResult File::TryLock(LockKind kind) {
  if (file_ == -1) return LockResult::NoFile;
  const LockResult result = Flock(static_cast<int>(file_), kind);
  // A lock that was held and could not change kind is gone: flock drops
  // the old one first.
  locked_ = result == LockResult::Locked;
  return result;
}

void File::Unlock() noexcept {
  if (file_ != -1 && locked_) ::flock(static_cast<int>(file_), LOCK_UN);
  locked_ = false;
}

FileLock::~FileLock() { Close(); }

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

LockResult FileLock::Acquire(const std::string& path, LockKind kind) {
  if (fd_ >= 0 && path != path_) Close();
  if (fd_ < 0) {
    fd_ = ::open(ToOsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      SetLastFailureReason(std::strerror(errno));
      return LockResult::NoFile;
    }
    path_ = path;
  }
  const LockResult result = Flock(fd_, kind);
  held_ = result == LockResult::Locked;
  return result;
}

void FileLock::Release() noexcept {
  if (fd_ >= 0 && held_) ::flock(fd_, LOCK_UN);
  held_ = false;
}

void FileLock::Close() noexcept {
  Release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace zra::platform
