#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include "platform/win32.hpp"
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <libgen.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/fault_seam.hpp"
#include "platform/interrupt.hpp"
#include "platform/os_path.hpp"

namespace zra::platform {
namespace {

constexpr std::size_t kStreamBuffer = 1 << 20;

// Puts the C library's text for `error` into `reason`, when one is asked for.
void TellReason(std::string* reason, int error) {
  if (reason != nullptr) *reason = std::strerror(error);
}

#ifdef _WIN32
// Puts the system's text for the Windows error `error` into `reason`, when
// one is asked for.
void TellWindowsReason(std::string* reason, DWORD error) {
  if (reason == nullptr) return;
  char buffer[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  buffer, sizeof(buffer), nullptr);
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == '.')) --length;
  *reason = length > 0 ? std::string(buffer, length) : "error " + std::to_string(error);
}
#endif

// Creates `os_path`, failing when anything exists there, and opens it for
// reading and writing. Leaves errno set on failure.
std::FILE* OpenNewStream(const std::string& os_path) {
#ifdef _WIN32
  // Opened so that the file can be renamed and removed while it is open, as
  // on POSIX: a create keeps its temporary file open, and locked, until it
  // has been renamed over the archive.
  HANDLE handle = ::CreateFileA(os_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      errno = EEXIST;
    } else if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME) {
      errno = ENOENT;
    } else if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
      errno = EACCES;
    } else if (error == ERROR_DISK_FULL) {
      errno = ENOSPC;
    } else {
      errno = EIO;
    }
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    ::DeleteFileA(os_path.c_str());
    errno = EMFILE;
    return nullptr;
  }
#else
  const int fd = ::open(os_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
  if (fd < 0) return nullptr;
#ifdef _WIN32
  std::FILE* stream = _fdopen(fd, "w+b");
#else
  std::FILE* stream = fdopen(fd, "w+b");
#endif
  if (stream == nullptr) {
    const int error = errno;
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    std::remove(os_path.c_str());
    errno = error;
  }
  return stream;
}

std::FILE* OpenStream(const std::string& os_path, OpenMode mode) {
  const char* flags = "rb";
  switch (mode) {
    case OpenMode::Read: flags = "rb"; break;
    case OpenMode::ReadWrite: flags = "r+b"; break;
    case OpenMode::CreateWrite: flags = "wb"; break;
    case OpenMode::CreateNew: return OpenNewStream(os_path);
  }
  return std::fopen(os_path.c_str(), flags);
}

int SeekStream(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET);
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// The temporary names of a target: its path (the last level cut where the
// whole name would pass 255 bytes), ".tmp" and 8 of these characters.
constexpr char kTemporaryDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kTemporarySuffix = 8;

std::size_t LastLevelStart(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? 0 : cut + 1;
}

std::string TemporaryStem(const std::string& target) {
  // The temporary name must fit wherever the archive's fits: a long last
  // level gives up its end to the 12 characters added.
  constexpr std::size_t kNameMax = 255;
  constexpr std::size_t kAdded = 4 + kTemporarySuffix;
  const std::size_t level = LastLevelStart(target);
  std::string stem = target;
  if (target.size() - level + kAdded > kNameMax) stem.resize(level + kNameMax - kAdded);
  return stem;
}

}  // namespace

File::File(const std::string& path, OpenMode mode) : path_(path) { stream_ = OpenStream(ToOsPath(path), mode); }

void File::UseStream() {
  // The large buffer is given to the stream before its first use, so that a
  // file opened only to be checked, locked or synced costs none.
  if (stream_used_) return;
  stream_used_ = true;
  buffer_ = static_cast<char*>(std::malloc(kStreamBuffer));
  if (buffer_ != nullptr) std::setvbuf(stream_, buffer_, _IOFBF, kStreamBuffer);
}

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      path_(std::move(other.path_)),
      shown_(std::move(other.shown_)),
      position_(other.position_),
      last_(other.last_),
      buffer_(std::exchange(other.buffer_, nullptr)),
      stream_used_(std::exchange(other.stream_used_, false)),
      stop_on_interrupt_(other.stop_on_interrupt_),
      locked_(std::exchange(other.locked_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    stream_ = std::exchange(other.stream_, nullptr);
    path_ = std::move(other.path_);
    shown_ = std::move(other.shown_);
    stop_on_interrupt_ = other.stop_on_interrupt_;
    position_ = other.position_;
    last_ = other.last_;
    buffer_ = std::exchange(other.buffer_, nullptr);
    stream_used_ = std::exchange(other.stream_used_, false);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

File::~File() { Release(); }

void File::Release() noexcept {
  Unlock();
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
}

File File::CreateTemporaryBeside(const std::string& target, std::string& created_path, std::string* reason) {
  std::random_device entropy;
  std::mt19937_64 generator((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
  const std::string stem = TemporaryStem(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + ".tmp";
    for (std::size_t i = 0; i < kTemporarySuffix; ++i) candidate += kTemporaryDigits[generator() % 36];
    File file(candidate, OpenMode::CreateNew);
    if (!file.IsOpen()) {
      if (errno != EEXIST) {
        TellReason(reason, errno);
        break;
      }
      continue;
    }
    // A run removing stale temporary files may have taken this one in the
    // moment between its creation and its lock: it then holds the lock, or
    // the name is gone or another file's. The file is left to that run, and
    // another name taken.
    const LockResult locked = file.TryLock(LockKind::Exclusive);
    // (A system that tells no file ids leaves nothing to compare.)
    if (locked == LockResult::Locked && (!file.Id() || file.Id() == IdOfPath(candidate))) {
      created_path = candidate;
      return file;
    }
    if (locked == LockResult::NoFile) {
      TellReason(reason, ENOENT);
      break;
    }
  }
  // Every name tried was taken.
  if (reason != nullptr && reason->empty()) TellReason(reason, EEXIST);
  created_path.clear();
  return File();
}

File File::FromDescriptor(int fd, const std::string& path) {
  File file;
#ifdef _WIN32
  std::FILE* stream = _fdopen(fd, "wb");
#else
  std::FILE* stream = fdopen(fd, "wb");
#endif
  if (stream == nullptr) {
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    return file;
  }
  file.stream_ = stream;
  file.path_ = path;
  return file;
}

void File::Fail(Msg what, int error) const {
  throw Failure(what, {.path = shown_.empty() ? path_ : shown_, .reason = std::strerror(error)});
}

void File::FlushWrites() {
  // Bytes still buffered are written before the stream moves: should that
  // fail, it is the write that failed, not the move.
  if (last_ == LastOp::Write && std::fflush(stream_) != 0) Fail(Msg::CannotWriteFile, errno);
}

void File::PrepareFor(LastOp op) {
  // A C stream must be repositioned between a write and a read.
  if (last_ != LastOp::None && last_ != op) {
    FlushWrites();
    if (SeekStream(stream_, position_) != 0) Fail(Msg::CannotSeekFile, errno);
  }
  last_ = op;
}

void File::Seek(std::uint64_t offset) {
  // The position is tracked here, so that seeking to where the stream is
  // already costs nothing and keeps its buffer.
  if (offset == position_) return;
  UseStream();
  FlushWrites();
  if (SeekStream(stream_, offset) != 0) Fail(Msg::CannotSeekFile, errno);
  position_ = offset;
  last_ = LastOp::None;
}

std::uint64_t File::Tell() { return position_; }

std::uint64_t File::Size() {
  // Told by the system, not by seeking to the end: a seek would drop the
  // stream's buffer, and on a stream that reads, fill it again.
  FlushWrites();
#ifdef _WIN32
  struct _stat64 st {};
  if (_fstat64(_fileno(stream_), &st) != 0) Fail(Msg::CannotSeekFile, errno);
#else
  struct stat st {};
  if (::fstat(fileno(stream_), &st) != 0) Fail(Msg::CannotSeekFile, errno);
#endif
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::Read(void* buffer, std::size_t count) {
  UseStream();
  PrepareFor(LastOp::Read);
  const std::size_t got = std::fread(buffer, 1, count, stream_);
  position_ += got;
  if (got < count && std::ferror(stream_)) Fail(Msg::CannotReadFile, errno);
  return got;
}

void File::Write(const void* buffer, std::size_t count) {
  const bool fail = FaultAt(FaultPoint::Write);
  if (stop_on_interrupt_) ThrowIfInterrupted();
  if (fail) Fail(Msg::CannotWriteFile, EIO);
  UseStream();
  PrepareFor(LastOp::Write);
  if (count != 0 && std::fwrite(buffer, 1, count, stream_) != count) Fail(Msg::CannotWriteFile, errno);
  position_ += count;
}

void File::Flush() {
  UseStream();
  if (std::fflush(stream_) != 0) Fail(Msg::CannotWriteFile, errno);
}

void File::Sync() {
  if (FaultAt(FaultPoint::Sync)) Fail(Msg::CannotSyncFile, EIO);
  Flush();
#ifdef _WIN32
  if (_commit(_fileno(stream_)) != 0) Fail(Msg::CannotSyncFile, errno);
#else
  int result;
  do {
    result = ::fsync(fileno(stream_));
  } while (result != 0 && errno == EINTR);
  if (result != 0) Fail(Msg::CannotSyncFile, errno);
#endif
}

void File::Truncate(std::uint64_t length) {
  if (FaultAt(FaultPoint::Truncate)) Fail(Msg::CannotTruncateFile, EIO);
  Flush();
#ifdef _WIN32
  if (_chsize_s(_fileno(stream_), static_cast<__int64>(length)) != 0) Fail(Msg::CannotTruncateFile, errno);
#else
  if (::ftruncate(fileno(stream_), static_cast<off_t>(length)) != 0) Fail(Msg::CannotTruncateFile, errno);
#endif
  // The stream must find its place again before the next read or write.
  if (SeekStream(stream_, position_) != 0) Fail(Msg::CannotSeekFile, errno);
  last_ = LastOp::None;
}

void File::Discard() noexcept {
  if (stream_ == nullptr) return;
  Unlock();
#ifdef _WIN32
  // The Windows run-time has no way to drop a stream's buffer; a flush
  // empties it whether or not the bytes could be written, and whatever it
  // writes lies in ranges that the caller puts back afterwards.
  std::fflush(stream_);
#else
  __fpurge(stream_);
#endif
  Release();
}

void File::DropBuffered() noexcept {
  if (stream_ == nullptr || !stream_used_) return;
#ifdef _WIN32
  // See Discard: the bytes, should they be written, lie where the caller
  // puts bytes back afterwards.
  std::fflush(stream_);
#else
  __fpurge(stream_);
#endif
  // Where the stream stands is not known now: the next Seek really seeks.
  position_ = ~std::uint64_t{0};
  last_ = LastOp::None;
}

void File::ReadyForReplacement() noexcept {
#ifdef _WIN32
  Discard();
#endif
}

std::optional<FileId> File::Id() const {
  if (stream_ == nullptr) return std::nullopt;
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
#else
  struct stat st {};
  if (::fstat(fileno(stream_), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

void File::Close() {
  if (stream_ == nullptr) return;
  Unlock();
  std::FILE* stream = std::exchange(stream_, nullptr);
  const bool failed = std::fclose(stream) != 0;
  const int error = errno;
  std::free(buffer_);
  buffer_ = nullptr;
  if (failed) Fail(Msg::CannotWriteFile, error);
}

InputFile::InputFile(const std::string& path) {
#ifdef _WIN32
  fd_ = _open(ToOsPath(path).c_str(), _O_RDONLY | _O_BINARY);
#else
  fd_ = ::open(ToOsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() { Release(); }

void InputFile::Release() noexcept {
  if (fd_ < 0) return;
#ifdef _WIN32
  _close(fd_);
#else
  ::close(fd_);
#endif
  fd_ = -1;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
#ifdef _WIN32
  // The descriptor is this object's own, so its position is too.
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return 0;
#endif
  while (done < count) {
    const std::size_t want = std::min<std::size_t>(count - done, 1u << 30);
#ifdef _WIN32
    const int got = _read(fd_, bytes + done, static_cast<unsigned>(want));
#else
    const ssize_t got = ::pread(fd_, bytes + done, want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

NewFileResult WriteNewFile(const std::string& path, const void* data, std::size_t size) {
  const std::string os_path = ToOsPath(path);
#ifdef _WIN32
  const int fd = _open(os_path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int fd = ::open(os_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
  if (fd < 0) return errno == EEXIST ? NewFileResult::AlreadyExists : NewFileResult::CreateFailed;
  const auto* bytes = static_cast<const unsigned char*>(data);
  bool failed = false;
  for (std::size_t done = 0; done < size && !failed;) {
    const std::size_t want = std::min<std::size_t>(size - done, 1u << 30);
#ifdef _WIN32
    const int put = _write(fd, bytes + done, static_cast<unsigned>(want));
#else
    const ssize_t put = ::write(fd, bytes + done, want);
    if (put < 0 && errno == EINTR) continue;
#endif
    if (put <= 0) {
      failed = true;
    } else {
      done += static_cast<std::size_t>(put);
    }
  }
#ifdef _WIN32
  failed = _close(fd) != 0 || failed;
#else
  failed = ::close(fd) != 0 || failed;
#endif
  return failed ? NewFileResult::WriteFailed : NewFileResult::Written;
}

File OpenLocked(const std::string& path, OpenMode mode, LockKind kind, LockResult& result) {
  // A path that keeps naming other files (runs replacing it over and over)
  // counts as one in use.
  for (int attempt = 0; attempt < 16; ++attempt) {
    File file(path, mode);
    if (!file.IsOpen()) {
      result = LockResult::NoFile;
      return File();
    }
    result = file.TryLock(kind);
    if (result != LockResult::Locked) return File();
    AtLocked(path);
    // (A system that tells no file ids leaves nothing to compare.)
    const std::optional<FileId> locked = file.Id();
    if (!locked || locked == IdOfPath(path)) return file;
  }
  result = LockResult::Busy;
  return File();
}

std::optional<FileId> IdOfPath(const std::string& path) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileA(ToOsPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
#else
  struct stat st {};
  if (::stat(ToOsPath(path).c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

bool IsTemporaryNameOf(const std::string& target, const std::string& name) {
  const std::string stem = TemporaryStem(target);
  const std::string base = stem.substr(LastLevelStart(stem)) + ".tmp";
  if (name.size() != base.size() + kTemporarySuffix || name.compare(0, base.size(), base) != 0) return false;
  for (std::size_t i = base.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string* reason) {
  if (FaultAt(FaultPoint::Rename)) {
    TellReason(reason, EIO);
    return false;
  }
#ifdef _WIN32
  // rename() on Windows refuses an existing target; MoveFileEx replaces it in
  // one step, so the target is never missing in between.
  if (::MoveFileExA(ToOsPath(from).c_str(), ToOsPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  TellWindowsReason(reason, ::GetLastError());
  return false;
#else
  if (std::rename(ToOsPath(from).c_str(), ToOsPath(to).c_str()) == 0) return true;
  TellReason(reason, errno);
  return false;
#endif
}

bool RemoveFile(const std::string& path) { return std::remove(ToOsPath(path).c_str()) == 0; }

#ifdef _WIN32

bool PathExists(const std::string& path) {
  return ::GetFileAttributesA(ToOsPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SyncDirectoryOf(const std::string& file_path) {
  if (FaultAt(FaultPoint::Sync)) return false;
  // NTFS records directory changes in its own journal; flushing the
  // directory's handle pushes them out where the system allows it. Where it
  // does not (no write access to a directory handle, a file system without
  // the call), there is nothing more a program can do.
  std::string directory = ToOsPath(file_path);
  const std::size_t cut = directory.find_last_of("\\/");
  directory = cut == std::string::npos ? std::string(".") : directory.substr(0, cut + 1);
  HANDLE handle = ::CreateFileA(directory.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  ::FlushFileBuffers(handle);
  ::CloseHandle(handle);
  return true;
}

std::string ResolveLinks(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(ToOsPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  HANDLE handle = ::CreateFileA(ToOsPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  char buffer[MAX_PATH * 4];
  const DWORD length = ::GetFinalPathNameByHandleA(handle, buffer, sizeof(buffer), FILE_NAME_NORMALIZED);
  ::CloseHandle(handle);
  if (length == 0 || length >= sizeof(buffer)) return path;
  std::string target(buffer, length);
  // The final path comes in the \\?\ form; the plain form is what the
  // rest of the tool passes around.
  if (target.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + target.substr(8);
  if (target.rfind("\\\\?\\", 0) == 0) return target.substr(4);
  return target;
}

bool CopyPermissions(const std::string&, const std::string&, std::string*) { return true; }

#else

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(ToOsPath(path).c_str(), &st) == 0;
}

bool SyncDirectoryOf(const std::string& file_path) {
  if (FaultAt(FaultPoint::Sync)) return false;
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
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return hop == 0 ? path : current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return current;
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return current;
    if (target.front() != '/') {
      // Relative to the directory holding the link.
      const std::size_t cut = current.find_last_of('/');
      if (cut != std::string::npos) target = current.substr(0, cut + 1) + target;
    }
    current = target;
  }
  return current;
}

bool CopyPermissions(const std::string& from, const std::string& to, std::string* reason) {
  struct stat st {};
  if (::stat(ToOsPath(from).c_str(), &st) != 0) return true;
  if (::chmod(ToOsPath(to).c_str(), st.st_mode & 07777) == 0) return true;
  TellReason(reason, errno);
  return false;
}

#endif

}  // namespace zra::platform
