// Locks that keep runs on one archive apart: a run that writes holds an
// exclusive lock for its whole run, a run that only reads a shared one.
// The lock is the platform's advisory file lock (flock on POSIX; on Windows
// LockFileEx on one byte far past any data, so that it never blocks reads
// and writes of the file itself).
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
  bool Held() const { return held_; }
  // Called before the locked file is replaced by renaming another over it.
  // POSIX keeps the lock: the rename takes the name, the lock stays with the
  // old file until it goes. Windows refuses to replace a file that is open,
  // so the lock is let go; while another run still has the file open, the
  // rename then fails, which keeps the runs apart all the same.
  void ReadyForReplacement() noexcept;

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
