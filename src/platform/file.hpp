// Binary file streams. The only file I/O the rest of the tool performs goes
// through these classes, so that path conversion, buffering and error checks
// live in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "failure/failure.hpp"
#include "platform/lock.hpp"

namespace zra::platform {

enum class OpenMode {
  Read,             // existing file, reading only
  ReadWrite,        // existing file, reading and writing, not truncated
  CreateWrite,      // created or truncated, writing only
  CreateNew,        // created new, reading and writing; not open when anything is there
};

// What tells one file from another on a system: the device and inode (on
// Windows the volume's serial number and the file index). Two paths with
// the same id name the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// One open file with its own buffer (taken at its first use): large for a
// file created to be written front to back (CreateWrite, a temporary beside
// a target, a descriptor taken over), small for any other, which is read
// and written at places. The file keeps its own position, and every read
// and write it gives the system says where (pread and pwrite; on Windows
// ReadFile and WriteFile at an offset), so no run-time library stands
// between it and the system: a failure carries the system's own reason.
// A File that failed to open reports IsOpen() == false; callers turn that
// into their own message. Reads return the bytes actually read; reads,
// writes, syncs, truncations and closes that fail throw a Failure naming
// the file and the system's reason (a write still buffered fails at the
// call that gives it to the system: the next read, flush, sync, truncation
// or Close). The destructor writes what is buffered and closes the file
// without reporting; Close() reports.
class File {
 public:
  File() = default;
  File(const std::string& path, OpenMode mode);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Creates a new file beside `target` (same directory, named as
  // IsTemporaryNameOf says) that did not exist before, open for reading and
  // writing and locked exclusively, so that a run looking for temporary
  // files that nobody works on any more leaves it alone. On failure the
  // returned File is not open. `created_path` receives its path.
  static File CreateTemporaryBeside(const std::string& target, std::string& created_path,
                                    std::string* reason = nullptr);
  // Takes over `fd`, open for writing, as the File of `path`.
  static File FromDescriptor(int fd, const std::string& path);

  bool IsOpen() const { return file_ != -1; }
  const std::string& Path() const { return path_; }
  // The name failures give for this file, when it is not its path (a
  // temporary file that becomes the file the user named).
  void ShowAs(std::string name) { shown_ = std::move(name); }

  void Seek(std::uint64_t offset);
  std::uint64_t Tell();
  std::uint64_t Size();

  // Reads up to `count` bytes at the current position; fewer only at the end
  // of the file. Throws a Failure on a read error.
  std::size_t Read(void* buffer, std::size_t count);
  // Writes all `count` bytes at the current position or throws.
  void Write(const void* buffer, std::size_t count);
  // Flushes and makes everything written so far durable (fsync), or throws.
  void Sync();
  // Flushes, then cuts or extends the file to `length` bytes, or throws.
  // The position stays where it was.
  void Truncate(std::uint64_t length);
  // From now on, every write first fails with "Interrupted" once an
  // interrupt has arrived (see platform/interrupt.hpp).
  void StopOnInterrupt(bool stop) { stop_on_interrupt_ = stop; }
  // Before the first read or write: the file takes no buffer, and
  // every write goes to the system at once (for a caller that gathers its
  // own large chunks, whose bytes need no second copy).
  void Unbuffered() { buffer_size_ = 0; }
  // Closes without flushing what is still buffered: after a failed run,
  // bytes the run meant to write must not reach the file later.
  void Discard() noexcept;
  // Drops what is still buffered, as Discard does, but keeps the file open
  // (and locked): the file is then put back through the same descriptor.
  void DropBuffered() noexcept;

  // The id of the open file, or nothing when the system does not tell it.
  std::optional<FileId> Id() const;
  // Takes the platform's lock (see platform/lock.hpp) on this file's own
  // descriptor at once, or reports why not: the lock is on what this File
  // reads and writes, whatever its path names later, and it goes with the
  // file's closing. A lock already held changes to `kind` (the old one is
  // let go first, as flock does).
  LockResult TryLock(LockKind kind);
  void Unlock() noexcept;
  // Called before the file is replaced by renaming another over its path.
  // POSIX keeps the file and its lock: the rename takes the name, the lock
  // stays with the old file until it goes. Windows refuses to replace a
  // file that is open, so the file is closed; while another run still has
  // it open, the rename then fails, which keeps the runs apart all the same.
  void ReadyForReplacement() noexcept;
  // Flushes and closes; throws when buffered data could not be written.
  void Close();

 private:
  // What the buffer holds: nothing, bytes read from the file at
  // `buffer_offset_`, or bytes written there that the system has not had yet.
  enum class Buffered { Nothing, Read, Write };
  // Gives the buffered writes to the system; the buffer is then empty either
  // way. WriteBuffered returns the system's error (0: none), FlushWrites
  // throws it.
  unsigned long WriteBuffered() noexcept;
  void FlushWrites();
  // Writes what is buffered, unlocks and closes the file and lets its buffer
  // go; returns the first failure's system error (0: none).
  unsigned long CloseNow() noexcept;
  // Forgets what the buffer holds without writing it.
  void DropBuffer() noexcept { buffered_ = Buffered::Nothing, buffer_fill_ = 0; }
  // Takes the buffer when it is first needed; false when there is none to
  // be had (or the file is unbuffered): the caller goes to the system.
  bool HaveBuffer();
  void WriteThrough(const void* data, std::size_t count, std::uint64_t offset);
  // Throws "WHAT \"NAME\": " and the system's text for `error`.
  [[noreturn]] void Fail(Msg what, unsigned long error) const;
  void Release() noexcept;

  std::intptr_t file_ = -1;  // the system's descriptor or handle (os::NativeFile)
  std::string path_;
  std::string shown_;
  std::uint64_t position_ = 0;
  char* buffer_ = nullptr;
  std::size_t buffer_size_ = 0;  // the buffer's size, by how the file was opened; 0: unbuffered
  Buffered buffered_ = Buffered::Nothing;
  std::uint64_t buffer_offset_ = 0;  // where in the file the buffer's first byte belongs
  std::size_t buffer_fill_ = 0;      // bytes the buffer holds
  bool stop_on_interrupt_ = false;
  bool locked_ = false;
};

// Opens the file at `path` and locks the descriptor it opened, then makes
// sure that the path still names the file it locked: a file renamed over
// the path in between would leave the lock on a file that no run finds any
// more. If the path names another file by then, it opens and locks again.
// `result` tells whether the returned File is open and locked (Locked),
// another run holds a lock that excludes this one (Busy), or the file cannot
// be opened (NoFile); in the last two cases the File is not open.
File OpenLocked(const std::string& path, OpenMode mode, LockKind kind, LockResult& result);

// The id of the file that `path` names, links followed, or nothing when
// there is none.
std::optional<FileId> IdOfPath(const std::string& path);

// Whether `name` (a name in the directory of `target`, without a directory)
// is one that CreateTemporaryBeside gives a temporary file of `target`: the
// target's name (its end cut where the whole would pass 255 bytes), ".tmp"
// and 8 lowercase letters and digits.
bool IsTemporaryNameOf(const std::string& target, const std::string& name);

// A file opened for reading at given offsets, without a stream buffer:
// every ReadAt reads straight into the caller's buffer. Threads that each
// hold their own InputFile read the same file independently.
class InputFile {
 public:
  InputFile() = default;
  explicit InputFile(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool IsOpen() const { return fd_ != -1; }

  // Reads up to `count` bytes starting at `offset`; fewer at the end of the
  // file or when reading fails.
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);

 private:
  void Release() noexcept;

  std::intptr_t fd_ = -1;  // the system's descriptor or handle
};

// What writing a new file did: WriteNewFile, DirectoryLevel::WriteNew and
// CreateNew (no_follow.hpp) and the file writers' tasks (fs/file_writers.hpp).
enum class NewFileResult {
  Written,        // created and written in full
  AlreadyExists,  // something exists at the path (a file, a link, anything): untouched
  Link,           // (the output tree) a level between the base and the file is a link: nothing made
  CreateFailed,   // could not be created for another reason: nothing made
  WriteFailed,    // created, but writing or closing it failed: the file is left
};

// Creates `path` as a new file, refusing when anything is there already,
// and writes `size` bytes to it with no buffer in between. Safe to call from
// several threads at once.
NewFileResult WriteNewFile(const std::string& path, const void* data, std::size_t size);

// Renames `from` over `to`, replacing a file that is there. Returns false on
// failure, with the system's reason in `reason` when given.
bool RenameFile(const std::string& from, const std::string& to, std::string* reason = nullptr);
// Removes a file; returns false when it could not be removed.
bool RemoveFile(const std::string& path);
// Whether anything exists at `path` (a link counts, even a dangling one).
bool PathExists(const std::string& path);

// Makes the directory entries of the directory holding `file_path` durable
// (a file created, renamed or removed there). Returns false on failure.
bool SyncDirectoryOf(const std::string& file_path);

// The path that `path` finally names when links are followed: a symbolic
// link (at the last level) is replaced by its target, as often as it
// takes; a path that is no link comes back unchanged. The target need not
// exist.
std::string ResolveLinks(const std::string& path);

// Gives `to` the permission bits of `from`, when `from` exists. Returns
// false when they could not be set, with the system's reason in `reason`
// when given. (Windows: files take the access rules of their directory, and
// there is nothing to copy.)
bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason = nullptr);

}  // namespace zra::platform
