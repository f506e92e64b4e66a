// Windows side of the file streams and file services (file.hpp): every
// path goes to the wide API as SystemPath makes it (wide_win.hpp), and the
// C run-time's streams and descriptors sit on the handles it opened.
#include "platform/win32.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "platform/file_os.hpp"
#include "platform/reason.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {
namespace {

// The errno that the C library code of File and its callers look at, for a
// Windows error.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

// Keeps the system's text for the last Windows error as the reason of a
// failed call, and sets errno to match.
void NoteFailure(DWORD error) {
  SetLastFailureReason(SystemReason(error));
  errno = ErrnoOf(error);
}

// Others may read and write a file while it is open, as the C run-time's
// own opens allow; a file open this way cannot be renamed over or removed
// meanwhile (File::ReadyForReplacement).
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A new file may also be renamed and removed while it is open, as on POSIX:
// a create keeps its temporary file open, and locked, until it has been
// renamed over the archive.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` as CreateFileW does. INVALID_HANDLE_VALUE on failure (noted).
HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD share = kShareReadWrite) {
  std::wstring system_path;
  try {
    system_path = SystemPath(path);
  } catch (const std::invalid_argument& error) {
    SetLastFailureReason(error.what());
    errno = ENOENT;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle =
      ::CreateFileW(system_path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) NoteFailure(::GetLastError());
  return handle;
}

// A descriptor of the C run-time on `handle`, which it then owns; -1 (and
// the handle closed) when none is left.
int DescriptorOf(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    SetLastFailureReason(std::strerror(EMFILE));
    errno = EMFILE;
  }
  return fd;
}

void TellWindowsReason(std::string* reason, DWORD error) {
  if (reason != nullptr) *reason = SystemReason(error);
}

std::optional<FileId> IdOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The attributes of what `path` names itself (a link not followed), or
// INVALID_FILE_ATTRIBUTES.
DWORD AttributesOf(const std::string& path) {
  try {
    return ::GetFileAttributesW(SystemPath(path).c_str());
  } catch (const std::invalid_argument&) {
    return INVALID_FILE_ATTRIBUTES;
  }
}

}  // namespace

namespace os {

std::FILE* OpenStream(const std::string& path, OpenMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  int flags = _O_RDONLY;
  const char* stream_mode = "rb";
  switch (mode) {
    case OpenMode::Read: break;
    case OpenMode::ReadWrite:
      access = GENERIC_READ | GENERIC_WRITE, flags = _O_RDWR, stream_mode = "r+b";
      break;
    case OpenMode::CreateWrite:
      access = GENERIC_WRITE, disposition = CREATE_ALWAYS, flags = _O_WRONLY, stream_mode = "wb";
      break;
    case OpenMode::CreateNew:
      access = GENERIC_READ | GENERIC_WRITE, disposition = CREATE_NEW, flags = _O_RDWR, stream_mode = "w+b";
      break;
  }
  HANDLE handle = OpenHandle(path, access, disposition, mode == OpenMode::CreateNew ? kShareAll : kShareReadWrite);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = DescriptorOf(handle, flags);
  if (fd < 0) {
    if (mode == OpenMode::CreateNew) ::DeleteFileW(SystemPath(path).c_str());
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, stream_mode);
  if (stream == nullptr) {
    const int error = errno;
    _close(fd);
    if (mode == OpenMode::CreateNew) ::DeleteFileW(SystemPath(path).c_str());
    SetLastFailureReason(std::strerror(error));
    errno = error;
  }
  return stream;
}

std::FILE* StreamOfDescriptor(int fd) {
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

int SeekStream(std::FILE* f, std::uint64_t offset) { return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET); }

std::int64_t StreamSize(std::FILE* f) {
  struct _stat64 st {};
  if (_fstat64(_fileno(f), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}


int SyncStream(std::FILE* f) { return _commit(_fileno(f)) == 0 ? 0 : errno; }

int TruncateStream(std::FILE* f, std::uint64_t length) {
  return _chsize_s(_fileno(f), static_cast<__int64>(length)) == 0 ? 0 : errno;
}

void DropStreamBuffer(std::FILE* f) noexcept { std::fflush(f); }

std::optional<FileId> IdOfStream(std::FILE* f) {
  return IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))));
}

}  // namespace os

InputFile::InputFile(const std::string& path) {
  HANDLE handle = OpenHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (handle != INVALID_HANDLE_VALUE) fd_ = DescriptorOf(handle, _O_RDONLY);
}

void InputFile::Release() noexcept {
  if (fd_ < 0) return;
  _close(fd_);
  fd_ = -1;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // The descriptor is this object's own, so its position is too.
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return 0;
  while (done < count) {
    const std::size_t want = std::min<std::size_t>(count - done, 1u << 30);
    const int got = _read(fd_, bytes + done, static_cast<unsigned>(want));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

NewFileResult WriteNewFile(const std::string& path, const void* data, std::size_t size) {
  HANDLE handle = OpenHandle(path, GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return errno == EEXIST ? NewFileResult::AlreadyExists : NewFileResult::CreateFailed;
  const auto* bytes = static_cast<const unsigned char*>(data);
  bool failed = false;
  for (std::size_t done = 0; done < size && !failed;) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle, bytes + done, want, &put, nullptr) || put == 0) {
      NoteFailure(::GetLastError());
      failed = true;
    } else {
      done += put;
    }
  }
  failed = !::CloseHandle(handle) || failed;
  return failed ? NewFileResult::WriteFailed : NewFileResult::Written;
}

std::optional<FileId> IdOfPath(const std::string& path) {
  std::wstring system_path;
  try {
    system_path = SystemPath(path);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  HANDLE handle = ::CreateFileW(system_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = IdOfHandle(handle);
  ::CloseHandle(handle);
  return id;
}

bool RenameFile(const std::string& from, const std::string& to, std::string* reason) {
  if (FaultAt(FaultPoint::Rename)) {
    TellWindowsReason(reason, ERROR_IO_DEVICE);
    return false;
  }
  try {
    // rename() on Windows refuses an existing target; MoveFileEx replaces it
    // in one step, so the target is never missing in between.
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  } catch (const std::invalid_argument& error) {
    if (reason != nullptr) *reason = error.what();
    return false;
  }
  TellWindowsReason(reason, ::GetLastError());
  return false;
}

bool RemoveFile(const std::string& path) {
  try {
    return ::DeleteFileW(SystemPath(path).c_str()) != 0;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

bool PathExists(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool SyncDirectoryOf(const std::string& file_path) {
  if (FaultAt(FaultPoint::Sync)) return false;
  // NTFS records directory changes in its own journal; flushing the
  // directory's handle pushes them out where the system allows it. Where it
  // does not (no write access to a directory handle, a file system without
  // the call), there is nothing more a program can do.
  std::wstring directory;
  try {
    directory = SystemPath(file_path);
  } catch (const std::invalid_argument&) {
    return true;
  }
  const std::size_t cut = directory.find_last_of(L'\\');
  if (cut != std::wstring::npos) directory.resize(cut + 1);
  HANDLE handle = ::CreateFileW(directory.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  ::FlushFileBuffers(handle);
  ::CloseHandle(handle);
  return true;
}

std::string ResolveLinks(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring buffer(1024, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED);
  if (length >= buffer.size()) {
    buffer.assign(length + 1, L'\0');
    length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                         FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) return path;
  buffer.resize(length);
  std::string target;
  try {
    target = Utf8Of(buffer);
  } catch (const std::invalid_argument&) {
    return path;
  }
  // The final path comes in the \\?\ form; the plain form is what the
  // rest of the tool passes around (and shows).
  if (target.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + target.substr(8);
  if (target.rfind("\\\\?\\", 0) == 0) return target.substr(4);
  return target;
}

bool CopyPermissions(const std::string&, const std::string&, std::string*) { return true; }

}  // namespace zra::platform
