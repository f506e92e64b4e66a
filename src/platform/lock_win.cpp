// Windows side of the file locks: LockFileEx on one byte far past any data,
// through the handle of an open File (File::TryLock) or through a FileLock's
// own handle, which shares reading, writing and deleting with every other
// opener.
#include "platform/win32.hpp"

#include <io.h>

#include <utility>

#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/reason.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {
namespace {

// Windows locks are mandatory for the bytes they cover: the locked byte
// lies where no archive reaches.
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0u;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

bool LockByte(HANDLE handle, LockKind kind) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

void UnlockByte(HANDLE handle) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(handle, 0, 1, 0, &at);
}

LockResult LockResultOfLastError() {
  const DWORD error = ::GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::Busy : LockResult::NoFile;
}

}  // namespace

LockResult File::TryLock(LockKind kind) {
  if (file_ == -1) return LockResult::NoFile;
  const auto handle = reinterpret_cast<HANDLE>(file_);
  if (handle == INVALID_HANDLE_VALUE) return LockResult::NoFile;
  // Changing kind: the old lock goes first, as flock does it.
  Unlock();
  if (!LockByte(handle, kind)) return LockResultOfLastError();
  locked_ = true;
  return LockResult::Locked;
}

void File::Unlock() noexcept {
  if (file_ != -1 && locked_) UnlockByte(reinterpret_cast<HANDLE>(file_));
  locked_ = false;
}

FileLock::~FileLock() { Close(); }

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

LockResult FileLock::Acquire(const std::string& path, LockKind kind) {
  if (handle_ != nullptr && path != path_) Close();
  if (handle_ == nullptr) {
    HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      SetLastFailureReason(SystemReason(::GetLastError()));
      return LockResult::NoFile;
    }
    handle_ = handle;
    path_ = path;
  }
  HANDLE handle = static_cast<HANDLE>(handle_);
  // Changing kind: the old lock goes first, as flock does it.
  if (held_) {
    UnlockByte(handle);
    held_ = false;
  }
  if (!LockByte(handle, kind)) return LockResultOfLastError();
  held_ = true;
  return LockResult::Locked;
}

void FileLock::Release() noexcept {
  if (handle_ != nullptr && held_) UnlockByte(static_cast<HANDLE>(handle_));
  held_ = false;
}

void FileLock::Close() noexcept {
  Release();
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  path_.clear();
}

}  // namespace zra::platform
