// Windows side of the directory services.
//
// Every path goes to the wide API as SystemPath makes it (wide_win.hpp);
// the source scan's native paths are the UTF-16 forms of the tool's UTF-8
// paths, at any length.
#include "platform/win32.hpp"

#include <bit>
#include <stdexcept>
#include <string>

#include "failure/failure.hpp"
#include "platform/fault_seam.hpp"
#include "platform/fs.hpp"
#include "platform/os_path.hpp"
#include "platform/reason.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {
namespace {

// Owns a handle from CreateFileW.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (IsOpen()) ::CloseHandle(handle_);
  }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens what `path` names, following links, for querying its attributes only
// (no read or write access, so other openers' sharing modes do not stand in
// the way). Directories need FILE_FLAG_BACKUP_SEMANTICS to be opened at all.
FileHandle OpenForQuery(const NativeString& path) {
  return FileHandle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::string SystemMessage(DWORD error) { return SystemReason(error); }

struct QueriedFile {
  EntryType type = EntryType::NotFound;
  std::string reason;
  BY_HANDLE_FILE_INFORMATION info{};
};

QueriedFile QueryFile(const NativeString& path) {
  QueriedFile result;
  // "out\a\" names what "out\a" names; a root ("C:\") keeps its separator.
  NativeString system_path = SystemPath(path);
  while (system_path.size() > 1 && system_path.back() == L'\\' && system_path[system_path.size() - 2] != L':') {
    system_path.pop_back();
  }
  FileHandle handle = OpenForQuery(system_path);
  if (!handle.IsOpen()) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME &&
        error != ERROR_CANT_RESOLVE_FILENAME) {
      result.type = EntryType::Inaccessible;
      result.reason = SystemMessage(error);
    }
    return result;
  }
  // A device such as NUL or CON opens but has no file information.
  if (::GetFileType(handle.Get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle.Get(), &result.info)) {
    result.info = {};
    result.type = EntryType::Other;
    return result;
  }
  result.type = (result.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::Directory : EntryType::Regular;
  return result;
}

// One FindFirstFileW/FindNextFileW listing. The first name arrives with
// FindFirstFileW and is handed out by the first Next().
struct FindState {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;
};

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

MakeDirectoryResult MakeDirectory(const std::string& path) {
  if (::CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return MakeDirectoryResult::Created;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return MakeDirectoryResult::AlreadyExists;
  SetLastFailureReason(SystemReason(error));
  return MakeDirectoryResult::Failed;
}

PathKind QueryPathKind(const std::string& path) {
  QueriedFile file;
  try {
    file = QueryFile(NarrowToNative(path));
  } catch (const std::invalid_argument&) {
    return PathKind::Unavailable;
  }
  if (file.type == EntryType::NotFound || file.type == EntryType::Inaccessible) return PathKind::Unavailable;
  return file.type == EntryType::Directory ? PathKind::Directory : PathKind::Other;
}

NativeString NarrowToNative(const std::string& path) { return WideOf(path); }

std::string NativeToNarrow(const NativeString& path) { return Utf8Of(path); }

EntryStatus QueryEntryStatus(const NativeString& path) {
  const QueriedFile file = QueryFile(path);
  EntryStatus status;
  status.type = file.type;
  status.reason = file.reason;
  if (file.type != EntryType::NotFound && file.type != EntryType::Inaccessible) {
    status.id = {file.info.dwVolumeSerialNumber,
                 (static_cast<std::uint64_t>(file.info.nFileIndexHigh) << 32) | file.info.nFileIndexLow};
  }
  if (file.type == EntryType::Regular) {
    status.size = (static_cast<std::uint64_t>(file.info.nFileSizeHigh) << 32) | file.info.nFileSizeLow;
  }
  return status;
}

DirectoryListing::DirectoryListing(const NativeString& directory) {
  NativeString pattern = SystemPath(directory);
  if (!pattern.empty() && pattern.back() != kNativeBackslash && pattern.back() != kNativeSlash &&
      pattern.back() != kNativeColon) {
    pattern += kNativeBackslash;
  }
  pattern += L'*';
  auto* state = new FindState;
  const bool injected = FaultAt(FaultPoint::List);
  state->find = injected ? INVALID_HANDLE_VALUE : ::FindFirstFileW(pattern.c_str(), &state->data);
  if (state->find == INVALID_HANDLE_VALUE) {
    failed_ = true;
    reason_ = injected ? SystemMessage(ERROR_IO_DEVICE) : SystemMessage(::GetLastError());
    delete state;
    return;
  }
  state->pending = true;
  handle_ = state;
}

DirectoryListing::~DirectoryListing() {
  auto* state = static_cast<FindState*>(handle_);
  if (state == nullptr) return;
  ::FindClose(state->find);
  delete state;
}

NativeString DirectoryListing::Next() {
  auto* state = static_cast<FindState*>(handle_);
  if (state == nullptr) return {};
  for (;;) {
    if (!state->pending && !::FindNextFileW(state->find, &state->data)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_NO_MORE_FILES) {
        failed_ = true;
        reason_ = SystemMessage(error);
      }
      return {};
    }
    state->pending = false;
    if (!IsDotOrDotDot(state->data.cFileName)) return state->data.cFileName;
  }
}

unsigned AvailableCpuCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) {
    const int count = std::popcount(static_cast<std::uint64_t>(process_mask));
    if (count > 0) return static_cast<unsigned>(count);
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

}  // namespace zra::platform
