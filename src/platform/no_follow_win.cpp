#include "platform/no_follow.hpp"

#include "platform/win32.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/fault_seam.hpp"
#include "platform/file.hpp"
#include "platform/os_path.hpp"
#include "platform/reason.hpp"
#include "platform/wide_win.hpp"

namespace zra::platform {

// A symbolic link, a junction and every other reparse point carry the same
// attribute; GetFileAttributes reports the level itself, not its target.
bool IsLink(const std::string& path) {
  std::wstring system_path = SystemPath(path);
  while (system_path.size() > 1 && IsPathSeparator(system_path.back()) && system_path[system_path.size() - 2] != L':') {
    system_path.pop_back();
  }
  const DWORD attributes = ::GetFileAttributesW(system_path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// A level is opened on itself, not on what a reparse point leads to, and
// shared for reading and writing but not for deleting: while the handle is
// open the directory cannot be renamed or removed, so the path it was
// checked by keeps naming it. Only a directory that is no reparse point is
// kept open.
DirectoryLevel::Result OpenLevel(const std::string& path, void*& handle) {
  HANDLE opened = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    SetLastFailureReason(SystemReason(::GetLastError()));
    return DirectoryLevel::Result::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(opened, &info)) {
    ::CloseHandle(opened);
    return DirectoryLevel::Result::Failed;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(opened);
    return DirectoryLevel::Result::Link;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(opened);
    // What the system says of a folder path that names a file.
    SetLastFailureReason(SystemReason(ERROR_DIRECTORY));
    return DirectoryLevel::Result::NotDirectory;
  }
  handle = opened;
  return DirectoryLevel::Result::Opened;
}

}  // namespace

DirectoryLevel::DirectoryLevel(DirectoryLevel&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DirectoryLevel& DirectoryLevel::operator=(DirectoryLevel&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirectoryLevel::~DirectoryLevel() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

// The output directory itself may be a link: it is opened through it.
DirectoryLevel DirectoryLevel::OpenBase(const std::string& path) {
  DirectoryLevel level;
  const std::string base = path.empty() ? "." : path;
  HANDLE opened = ::CreateFileW(SystemPath(base).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    SetLastFailureReason(SystemReason(::GetLastError()));
    return level;
  }
  level.handle_ = opened;
  level.path_ = base;
  return level;
}

bool DirectoryLevel::IsOpen() const { return handle_ != nullptr; }

namespace {

std::string Below(const std::string& level, const std::string& name) {
  if (JoinsWithoutSeparator(std::string_view(level))) return level + name;
  return level + '\\' + name;
}

}  // namespace

DirectoryLevel::Result DirectoryLevel::OpenChild(const std::string& name, DirectoryLevel& child) const {
  if (handle_ == nullptr) return Result::Failed;
  std::string path = Below(path_, name);
  void* opened = nullptr;
  const Result result = OpenLevel(path, opened);
  if (result != Result::Opened) return result;
  child = DirectoryLevel();
  child.handle_ = opened;
  child.path_ = std::move(path);
  return result;
}

bool DirectoryLevel::RemoveChild(const std::string& name) const {
  // RemoveDirectoryW removes a directory link itself, never what it points
  // to, and a directory only when it is empty.
  return handle_ != nullptr && ::RemoveDirectoryW(SystemPath(Below(path_, name)).c_str()) != 0;
}

DirectoryLevel::Result DirectoryLevel::MakeChild(const std::string& name, DirectoryLevel& child,
                                                 bool& created) const {
  created = false;
  if (handle_ == nullptr) return Result::Failed;
  if (::CreateDirectoryW(SystemPath(Below(path_, name)).c_str(), nullptr)) {
    created = true;
  } else if (const DWORD error = ::GetLastError(); error != ERROR_ALREADY_EXISTS) {
    SetLastFailureReason(SystemReason(error));
    return Result::Failed;
  }
  const Result result = OpenChild(name, child);
  if (result == Result::Opened) AtLevelMade(name);
  return result;
}

File DirectoryLevel::CreateOutput(const std::string& name, const std::string& shown_path, bool& through_link) const {
  through_link = false;
  if (handle_ == nullptr || name.empty()) return File();
  const std::string path = Below(path_, name);
  through_link = IsLink(path);
  if (through_link) return File();
  File file(path, OpenMode::CreateWrite);
  if (file.IsOpen()) file.ShowAs(shown_path);
  return file;
}

NewFileResult DirectoryLevel::WriteNew(const std::string& name, const void* data, std::size_t size) const {
  if (handle_ == nullptr || name.empty()) return NewFileResult::CreateFailed;
  return platform::WriteNewFile(Below(path_, name), data, size);
}

File DirectoryLevel::CreateNew(const std::string& name, const std::string& shown_path, NewFileResult& result) const {
  result = NewFileResult::CreateFailed;
  if (handle_ == nullptr || name.empty()) return File();
  // Created new, as WriteNewFile does: a file or a link at the name is
  // refused, never followed.
  File file(Below(path_, name), OpenMode::CreateNew);
  if (!file.IsOpen()) {
    if (errno == EEXIST) result = NewFileResult::AlreadyExists;
    return file;
  }
  file.ShowAs(shown_path);
  result = NewFileResult::Written;
  return file;
}

}  // namespace zra::platform
