// Windows side of the directory services.
//
// Narrow paths go to the C run-time unchanged (it takes both separators);
// the source scan works on wide paths through the Win32 API, converted with
// the ANSI code page in buffers of 260 units (MAX_PATH).
#include "platform/win32.hpp"

#include <direct.h>
#include <errno.h>
#include <sys/stat.h>

#include <bit>
#include <stdexcept>
#include <string>

#include "failure/failure.hpp"
#include "platform/fault_seam.hpp"
#include "platform/fs.hpp"
#include "platform/os_path.hpp"

namespace zra::platform {
namespace {

// Units of a conversion buffer, the terminating NUL included.
constexpr int kPathBufferUnits = 260;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Drops trailing separators so that "out\a\" names what "out\a" names: the
// run-time's stat refuses a trailing separator on some paths. A bare root
// keeps its separator ("C:\" is the root, "C:" the drive's current
// directory), and so does a path that is nothing but separators.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back())) {
    if (path.size() == 3 && path[1] == ':') break;
    path.pop_back();
  }
  return path;
}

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

// The system's text for an error code, without its line break.
std::string SystemMessage(DWORD error) {
  char buffer[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                                  sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' || buffer[length - 1] == '.')) --length;
  return length > 0 ? std::string(buffer, length) : "error " + std::to_string(error);
}

struct QueriedFile {
  EntryType type = EntryType::NotFound;
  std::string reason;
  BY_HANDLE_FILE_INFORMATION info{};
};

QueriedFile QueryFile(const NativeString& path) {
  QueriedFile result;
  FileHandle handle = OpenForQuery(path);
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
  if (::_mkdir(ToOsPath(path).c_str()) == 0) return MakeDirectoryResult::Created;
  return errno == EEXIST ? MakeDirectoryResult::AlreadyExists : MakeDirectoryResult::Failed;
}

PathKind QueryPathKind(const std::string& path) {
  struct _stat64i32 st {};
  if (::_stat64i32(WithoutTrailingSeparators(ToOsPath(path)).c_str(), &st) != 0) return PathKind::Unavailable;
  return (st.st_mode & 0x4000) != 0 ? PathKind::Directory : PathKind::Other;
}

NativeString NarrowToNative(const std::string& path) {
  wchar_t buffer[kPathBufferUnits];
  const int units = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.c_str(), -1, buffer, kPathBufferUnits);
  if (units <= 0) throw std::invalid_argument(MessageText(Msg::InvalidNarrowName));
  return NativeString(buffer, static_cast<std::size_t>(units - 1));
}

std::string NativeToNarrow(const NativeString& path) {
  char buffer[kPathBufferUnits];
  // A character that the code page cannot represent would come out as a
  // default character and name another file, so it counts as a failure.
  BOOL used_default = FALSE;
  const bool utf8 = ::GetACP() == CP_UTF8;
  const int bytes = ::WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, path.c_str(), -1,
                                          buffer, kPathBufferUnits, nullptr, utf8 ? nullptr : &used_default);
  if (bytes <= 0 || used_default) throw std::invalid_argument(MessageText(Msg::InvalidWideName));
  return std::string(buffer, static_cast<std::size_t>(bytes - 1));
}

EntryStatus QueryEntryStatus(const NativeString& path) {
  const QueriedFile file = QueryFile(path);
  EntryStatus status;
  status.type = file.type;
  status.reason = file.reason;
  if (file.type != EntryType::NotFound && file.type != EntryType::Inaccessible) {
    status.device = file.info.dwVolumeSerialNumber;
    status.inode = (static_cast<std::uint64_t>(file.info.nFileIndexHigh) << 32) | file.info.nFileIndexLow;
  }
  if (file.type == EntryType::Regular) {
    status.size = (static_cast<std::uint64_t>(file.info.nFileSizeHigh) << 32) | file.info.nFileSizeLow;
  }
  return status;
}

DirectoryListing::DirectoryListing(const NativeString& directory) {
  NativeString pattern = directory;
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
