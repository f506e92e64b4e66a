#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/os_path.hpp"

namespace zra::platform {
namespace {

constexpr std::size_t kStreamBuffer = 1 << 20;

std::FILE* OpenStream(const std::string& os_path, OpenMode mode) {
  const char* flags = "rb";
  switch (mode) {
    case OpenMode::Read: flags = "rb"; break;
    case OpenMode::ReadWrite: flags = "r+b"; break;
    case OpenMode::CreateWrite: flags = "wb"; break;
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

int SeekStreamEnd(std::FILE* f) {
#ifdef _WIN32
  return _fseeki64(f, 0, SEEK_END);
#else
  return fseeko(f, 0, SEEK_END);
#endif
}

std::int64_t TellStream(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

[[noreturn]] void WriteFailed(const std::string& path) {
  throw std::runtime_error("Cannot write to file \"" + path + "\"");
}

}  // namespace

File::File(const std::string& path, OpenMode mode) : path_(path) {
  stream_ = OpenStream(ToOsPath(path), mode);
  if (stream_ != nullptr) {
    buffer_ = static_cast<char*>(std::malloc(kStreamBuffer));
    if (buffer_ != nullptr) std::setvbuf(stream_, buffer_, _IOFBF, kStreamBuffer);
  }
}

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      path_(std::move(other.path_)),
      position_(other.position_),
      last_(other.last_),
      buffer_(std::exchange(other.buffer_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    stream_ = std::exchange(other.stream_, nullptr);
    path_ = std::move(other.path_);
    position_ = other.position_;
    last_ = other.last_;
    buffer_ = std::exchange(other.buffer_, nullptr);
  }
  return *this;
}

File::~File() { Release(); }

void File::Release() noexcept {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
}

File File::CreateTemporaryBeside(const std::string& target, std::string& created_path) {
  std::random_device entropy;
  std::mt19937_64 generator((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = target + ".tmp";
    for (int i = 0; i < 8; ++i) candidate += kDigits[generator() % 36];
    const std::string os_path = ToOsPath(candidate);
#ifdef _WIN32
    int fd = _open(os_path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(os_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
#ifdef _WIN32
    std::FILE* stream = _fdopen(fd, "w+b");
#else
    std::FILE* stream = fdopen(fd, "w+b");
#endif
    if (stream == nullptr) {
#ifdef _WIN32
      _close(fd);
#else
      ::close(fd);
#endif
      std::remove(os_path.c_str());
      break;
    }
    File file;
    file.stream_ = stream;
    file.path_ = candidate;
    file.buffer_ = static_cast<char*>(std::malloc(kStreamBuffer));
    if (file.buffer_ != nullptr) std::setvbuf(stream, file.buffer_, _IOFBF, kStreamBuffer);
    created_path = candidate;
    return file;
  }
  created_path.clear();
  return File();
}

void File::PrepareFor(LastOp op) {
  // A C stream must be repositioned between a write and a read.
  if (last_ != LastOp::None && last_ != op && SeekStream(stream_, position_) != 0) {
    throw std::runtime_error("Cannot seek in file \"" + path_ + "\"");
  }
  last_ = op;
}

void File::Seek(std::uint64_t offset) {
  // The position is tracked here, so that seeking to where the stream is
  // already costs nothing and keeps its buffer.
  if (offset == position_) return;
  if (SeekStream(stream_, offset) != 0) {
    throw std::runtime_error("Cannot seek in file \"" + path_ + "\"");
  }
  position_ = offset;
  last_ = LastOp::None;
}

std::uint64_t File::Tell() { return position_; }

std::uint64_t File::Size() {
  std::int64_t end = -1;
  if (SeekStreamEnd(stream_) != 0 || (end = TellStream(stream_)) < 0 || SeekStream(stream_, position_) != 0) {
    throw std::runtime_error("Cannot seek in file \"" + path_ + "\"");
  }
  last_ = LastOp::None;
  return static_cast<std::uint64_t>(end);
}

std::size_t File::Read(void* buffer, std::size_t count) {
  PrepareFor(LastOp::Read);
  const std::size_t got = std::fread(buffer, 1, count, stream_);
  position_ += got;
  if (got < count && std::ferror(stream_)) {
    throw std::runtime_error("Cannot read file \"" + path_ + "\"");
  }
  return got;
}

void File::Write(const void* buffer, std::size_t count) {
  PrepareFor(LastOp::Write);
  if (count != 0 && std::fwrite(buffer, 1, count, stream_) != count) WriteFailed(path_);
  position_ += count;
}

void File::Flush() {
  if (std::fflush(stream_) != 0) WriteFailed(path_);
}

void File::Close() {
  if (stream_ == nullptr) return;
  std::FILE* stream = std::exchange(stream_, nullptr);
  const bool failed = std::fclose(stream) != 0;
  std::free(buffer_);
  buffer_ = nullptr;
  if (failed) WriteFailed(path_);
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

bool RenameFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // rename() on Windows refuses an existing target; MoveFileEx replaces it in
  // one step, so the target is never missing in between.
  return ::MoveFileExA(ToOsPath(from).c_str(), ToOsPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#endif
  return std::rename(ToOsPath(from).c_str(), ToOsPath(to).c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return std::remove(ToOsPath(path).c_str()) == 0; }

}  // namespace zra::platform
