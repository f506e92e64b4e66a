// Windows side of the files and file services (file.hpp): every path goes
// to the wide API as SystemPath makes it (wide_win.hpp), and every read and
// write to the handle that CreateFileW opened, with no C run-time between.
#include "platform/win32.hpp"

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

std::string ReasonOf(ErrorCode error) { return SystemReason(static_cast<DWORD>(error)); }
ErrorCode InjectedError() { return ERROR_IO_DEVICE; }
ErrorCode NotFoundError() { return ERROR_FILE_NOT_FOUND; }
ErrorCode ExistsError() { return ERROR_FILE_EXISTS; }

NativeFile Open(const std::string& path, OpenMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::Read: break;
    case OpenMode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    case OpenMode::CreateWrite: access = GENERIC_WRITE, disposition = CREATE_ALWAYS; break;
    case OpenMode::CreateNew: access = GENERIC_READ | GENERIC_WRITE, disposition = CREATE_NEW; break;
  }
  HANDLE handle = OpenHandle(path, access, disposition, mode == OpenMode::CreateNew ? kShareAll : kShareReadWrite);
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(handle);
}

namespace {

// Where a read or write of a synchronous handle goes: the offset rides in
// the OVERLAPPED structure, so the file pointer is never consulted.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

ErrorCode WriteAt(NativeFile file, std::uint64_t offset, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < count;) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, std::size_t{1} << 30));
    DWORD put = 0;
    OVERLAPPED at = At(offset + done);
    if (!::WriteFile(reinterpret_cast<HANDLE>(file), bytes + done, want, &put, &at)) return ::GetLastError();
    // A write that takes nothing is a volume that has no room left.
    if (put == 0) return ERROR_DISK_FULL;
    done += put;
  }
  return 0;
}

ErrorCode ReadAt(NativeFile file, std::uint64_t offset, void* data, std::size_t count, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(data);
  got = 0;
  while (got < count) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - got, std::size_t{1} << 30));
    DWORD read = 0;
    OVERLAPPED at = At(offset + got);
    if (!::ReadFile(reinterpret_cast<HANDLE>(file), bytes + got, want, &read, &at)) {
      const DWORD error = ::GetLastError();
      // A read that starts at or past the end says so as an error.
      if (error == ERROR_HANDLE_EOF) break;
      return error;
    }
    if (read == 0) break;
    got += read;
  }
  return 0;
}

ErrorCode SizeOf(NativeFile file, std::uint64_t& size) {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(file), &length)) return ::GetLastError();
  size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

ErrorCode Sync(NativeFile file) {
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(file)) ? 0 : ::GetLastError();
}

ErrorCode Truncate(NativeFile file, std::uint64_t length) {
  // The end of a file is set where its pointer stands; the pointer itself
  // is not used otherwise (reads and writes carry their offsets).
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(length);
  const auto handle = reinterpret_cast<HANDLE>(file);
  if (!::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) return ::GetLastError();
  return 0;
}

ErrorCode Close(NativeFile file) noexcept {
  return ::CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : ::GetLastError();
}

std::optional<FileId> IdOf(NativeFile file) { return IdOfHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace os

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
