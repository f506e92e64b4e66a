/*
 * Builds and fills an output tree through directory descriptors, so that a step below the base
 * names a single level relative to a parent already open. OpenBase turns a whole path into the
 * first level, MakeChild and OpenChild hand out the levels below, and the file calls create
 * entries inside the level they are called on. Each DirectoryLevel owns its descriptor and closes
 * it when it goes or is assigned over. A failed open passes through Noted, which records the
 * reason before the error is sorted into a result.
 */
#include "platform/no_follow.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <utility>

#include "platform/fault_seam.hpp"
#include "platform/os_path.hpp"
#include "platform/reason.hpp"

namespace zra::platform {
namespace {

// One open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller; the destructor then finds -1 and closes nothing.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// After an openat with O_NOFOLLOW failed: whether the level is a link.
// ELOOP says so at once; ENOTDIR (O_DIRECTORY on a link) needs a look.
bool FailedOnLink(int parent, const std::string& name, int error) {
  if (error == ELOOP) return true;
  if (error != ENOTDIR && error != EEXIST) return false;
  struct stat st {};
  // The flag makes fstatat describe the entry itself instead of its target. If the look fails, the
  // level does not count as a link.
  return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Keeps errno's text as the reason of the failure, errno itself intact.
int Noted(int error) {
  SetLastFailureReason(std::strerror(error));
  errno = error;
  return error;
}

// Creates `name` new in the directory open as `directory`, no link
// followed, and writes `size` bytes to it with no buffer in between.
NewFileResult WriteNewAt(int directory, const std::string& name, const void* data, std::size_t size) {
  // O_EXCL makes any existing name fail with EEXIST, even a link whose target is missing.
  const int fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Noted(errno) == EEXIST ? NewFileResult::AlreadyExists : NewFileResult::CreateFailed;
  Descriptor file(fd);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size;) {
    // One call asks for at most 1 GiB and may write less, so done advances by what was really put:
    // 2.5 GiB takes at least three calls.
    const ssize_t put = ::write(file.get(), bytes + done, std::min<std::size_t>(size - done, 1u << 30));
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too, since retrying it could loop forever.
    if (put <= 0) return NewFileResult::WriteFailed;
    done += static_cast<std::size_t>(put);
  }
  // close can report a write error that came late, so its result decides the outcome. Release
  // comes first so that the destructor does not close the descriptor again.
  return ::close(file.Release()) != 0 ? NewFileResult::WriteFailed : NewFileResult::Written;
}

}  // namespace

bool IsLink(const std::string& path) {
  // With a trailing slash lstat would follow the link, so "out/" is looked up as "out"; "/" stays
  // whole.
  std::string os_path = ToOsPath(path);
  while (os_path.size() > 1 && os_path.back() == '/') os_path.pop_back();
  struct stat st {};
  return ::lstat(os_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

DirectoryLevel::DirectoryLevel(DirectoryLevel&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLevel& DirectoryLevel::operator=(DirectoryLevel&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirectoryLevel::~DirectoryLevel() {
  if (fd_ >= 0) ::close(fd_);
}

DirectoryLevel DirectoryLevel::OpenBase(const std::string& path) {
  DirectoryLevel level;
  const std::string os_path = ToOsPath(path);
  // An empty path means the current directory.
  level.fd_ = ::open(os_path.empty() ? "." : os_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (level.fd_ < 0) Noted(errno);
  return level;
}

bool DirectoryLevel::IsOpen() const { return fd_ >= 0; }

DirectoryLevel::Result DirectoryLevel::OpenChild(const std::string& name, DirectoryLevel& child) const {
  if (fd_ < 0) return Result::Failed;
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = Noted(errno);
    // Asked before the ENOTDIR test below, because a link opened with O_DIRECTORY may give ENOTDIR
    // as well.
    if (FailedOnLink(fd_, name, error)) return Result::Link;
    return error == ENOTDIR ? Result::NotDirectory : Result::Failed;
  }
  // Closes whatever child held before; on the failures above child is left as it was.
  child = DirectoryLevel();
  child.fd_ = fd;
  return Result::Opened;
}

bool DirectoryLevel::RemoveChild(const std::string& name) const {
  // AT_REMOVEDIR gives rmdir's behaviour: a file, a link or a directory with entries stays.
  return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

DirectoryLevel::Result DirectoryLevel::MakeChild(const std::string& name, DirectoryLevel& child,
                                                 bool& created) const {
  created = false;
  if (fd_ < 0) return Result::Failed;
  // An existing name is no error yet: OpenChild finds out whether it is a directory. created stays
  // true even if that open then fails.
  if (::mkdirat(fd_, name.c_str(), 0777) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    Noted(errno);
    return Result::Failed;
  }
  const Result result = OpenChild(name, child);
  // A test's step may swap the level for a link here: what is made below
  // it must still go into the directory opened.
  if (result == Result::Opened) AtLevelMade(name);
  return result;
}

File DirectoryLevel::CreateOutput(const std::string& name, const std::string& shown_path, bool& through_link) const {
  through_link = false;
  if (fd_ < 0 || name.empty()) return File();
  // O_NOFOLLOW fails with ELOOP on a link, so O_TRUNC never empties a link's target.
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    through_link = Noted(errno) == ELOOP;
    return File();
  }
  return File::FromDescriptor(fd, shown_path);
}

NewFileResult DirectoryLevel::WriteNew(const std::string& name, const void* data, std::size_t size) const {
  if (fd_ < 0 || name.empty()) return NewFileResult::CreateFailed;
  return WriteNewAt(fd_, name, data, size);
}

File DirectoryLevel::CreateNew(const std::string& name, const std::string& shown_path, NewFileResult& result) const {
  result = NewFileResult::CreateFailed;
  if (fd_ < 0 || name.empty()) return File();
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (Noted(errno) == EEXIST) result = NewFileResult::AlreadyExists;
    return File();
  }
  result = NewFileResult::Written;
  return File::FromDescriptor(fd, shown_path);
}

}  // namespace zra::platform
