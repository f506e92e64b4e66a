// POSIX side of the file locks: flock on a descriptor of the lock's own.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/lock.hpp"
#include "platform/os_path.hpp"

namespace zra::platform {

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
    if (fd_ < 0) return LockResult::NoFile;
    path_ = path;
  }
  const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int result;
  do {
    result = ::flock(fd_, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // A lock that was held and could not change kind is gone: flock drops
    // the old one first.
    held_ = false;
    return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::NoFile;
  }
  held_ = true;
  return LockResult::Locked;
}

void FileLock::Release() noexcept {
  if (fd_ >= 0 && held_) ::flock(fd_, LOCK_UN);
  held_ = false;
}

void FileLock::ReadyForReplacement() noexcept {}

void FileLock::Close() noexcept {
  Release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace zra::platform
