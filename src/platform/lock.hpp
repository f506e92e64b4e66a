// Locks that keep runs on one archive apart: a run that writes holds an
// exclusive lock for its whole run, a run that only reads a shared one.
// The lock is the platform's advisory file lock (flock on POSIX; on Windows
// LockFileEx on one byte far past any data, so that it never blocks reads
// and writes of the file itself). A run takes it on the descriptor it reads
// and writes the archive through (File::TryLock, OpenLocked in
// platform/file.hpp); a FileLock is a lock of its own on a path, for a look
// at whether another run holds a file.
#pragma once

#include <string>

namespace zra::platform {

enum class LockKind { Shared, Exclusive };

enum class LockResult {
  Locked,  // held now
  Busy,    // another run holds a lock that excludes this one
  NoFile,  // the file cannot be opened (missing, unreadable)
};

// One lock on one file, released when the object goes. Never waits.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on `path` at once, or reports why not. A lock already
  // held by this object on the same file changes to `kind`.
  LockResult Acquire(const std::string& path, LockKind kind);
  void Release() noexcept;

 private:
  void Close() noexcept;

  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

}  // namespace zra::platform
