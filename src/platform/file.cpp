// The C stream code of File and what its uses have in common on both
// systems; what differs lies in file_posix.cpp and file_win.cpp.
#include "platform/file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/fault_seam.hpp"
#include "platform/file_os.hpp"
#include "platform/interrupt.hpp"
#include "platform/os_path.hpp"
#include "platform/reason.hpp"

namespace zra::platform {
namespace {

// The stream buffer is sized to how a file is used. A file created to be
// written front to back in many small writes (a new archive beside its
// target, an unpacked file) takes a large buffer, which turns them into few
// system calls. Any other file (an archive, a journal, a source) is read
// and written at places or in few pieces: every read after a seek fills the
// whole buffer, so a small one keeps reading a header, a table or a saved
// range cheap. Requests of a buffer or more go to the system directly with
// either size.
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;
constexpr std::size_t kAccessBuffer = std::size_t{64} << 10;

std::size_t StreamBufferFor(OpenMode mode) { return mode == OpenMode::CreateWrite ? kWriteBuffer : kAccessBuffer; }

thread_local std::string last_failure_reason;

// Puts the C library's text for `error` into `reason`, when one is asked for.
void TellReason(std::string* reason, int error) {
  if (reason != nullptr) *reason = std::strerror(error);
}

// The temporary names of a target: its path (the last level cut where the
// whole name would pass 255 bytes), ".tmp" and 8 of these characters.
constexpr char kTemporaryDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kTemporarySuffix = 8;

std::string TemporaryStem(const std::string& target) {
  // The temporary name must fit wherever the archive's fits: a long last
  // level gives up its end to the 12 characters added.
  constexpr std::size_t kNameMax = 255;
  constexpr std::size_t kAdded = 4 + kTemporarySuffix;
  const std::size_t level = LastLevelStart(std::string_view(target));
  std::string stem = target;
  if (target.size() - level + kAdded > kNameMax) stem.resize(level + kNameMax - kAdded);
  return stem;
}

}  // namespace

const std::string& LastFailureReason() { return last_failure_reason; }
void SetLastFailureReason(std::string reason) { last_failure_reason = std::move(reason); }

File::File(const std::string& path, OpenMode mode) : path_(path), buffer_size_(StreamBufferFor(mode)) {
  stream_ = os::OpenStream(path, mode);
}

void File::UseStream() {
  // The buffer is given to the stream before its first use, so that a file
  // opened only to be checked, locked or synced costs none.
  if (stream_used_) return;
  stream_used_ = true;
  if (buffer_size_ == 0) {
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    return;
  }
  buffer_ = static_cast<char*>(std::malloc(buffer_size_));
  if (buffer_ != nullptr) std::setvbuf(stream_, buffer_, _IOFBF, buffer_size_);
}

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      path_(std::move(other.path_)),
      shown_(std::move(other.shown_)),
      position_(other.position_),
      last_(other.last_),
      buffer_(std::exchange(other.buffer_, nullptr)),
      buffer_size_(other.buffer_size_),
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
    buffer_size_ = other.buffer_size_;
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
        if (reason != nullptr) *reason = LastFailureReason();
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
      file.buffer_size_ = kWriteBuffer;  // a new archive, written front to back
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
  std::FILE* stream = os::StreamOfDescriptor(fd);
  if (stream == nullptr) return file;
  file.stream_ = stream;
  file.path_ = path;
  file.buffer_size_ = kWriteBuffer;  // a new file, written front to back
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
    if (os::SeekStream(stream_, position_) != 0) Fail(Msg::CannotSeekFile, errno);
  }
  last_ = op;
}

void File::Seek(std::uint64_t offset) {
  // The position is tracked here, so that seeking to where the stream is
  // already costs nothing and keeps its buffer.
  if (offset == position_) return;
  UseStream();
  FlushWrites();
  if (os::SeekStream(stream_, offset) != 0) Fail(Msg::CannotSeekFile, errno);
  position_ = offset;
  last_ = LastOp::None;
}

std::uint64_t File::Tell() { return position_; }

std::uint64_t File::Size() {
  // Told by the system, not by seeking to the end: a seek would drop the
  // stream's buffer, and on a stream that reads, fill it again.
  FlushWrites();
  const std::int64_t size = os::StreamSize(stream_);
  if (size < 0) Fail(Msg::CannotSeekFile, errno);
  return static_cast<std::uint64_t>(size);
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
  if (const int error = os::SyncStream(stream_); error != 0) Fail(Msg::CannotSyncFile, error);
}

void File::Truncate(std::uint64_t length) {
  if (FaultAt(FaultPoint::Truncate)) Fail(Msg::CannotTruncateFile, EIO);
  Flush();
  if (const int error = os::TruncateStream(stream_, length); error != 0) Fail(Msg::CannotTruncateFile, error);
  // The stream must find its place again before the next read or write.
  if (os::SeekStream(stream_, position_) != 0) Fail(Msg::CannotSeekFile, errno);
  last_ = LastOp::None;
}

void File::Discard() noexcept {
  if (stream_ == nullptr) return;
  Unlock();
  // (The Windows run-time has no way to drop a stream's buffer; a flush
  // empties it whether or not the bytes could be written, and whatever it
  // writes lies in ranges that the caller puts back afterwards.)
  os::DropStreamBuffer(stream_);
  Release();
}

void File::DropBuffered() noexcept {
  if (stream_ == nullptr || !stream_used_) return;
  // See Discard: the bytes, should they be written, lie where the caller
  // puts bytes back afterwards.
  os::DropStreamBuffer(stream_);
  // Where the stream stands is not known now: the next Seek really seeks.
  position_ = ~std::uint64_t{0};
  last_ = LastOp::None;
}

void File::ReadyForReplacement() noexcept {
  if constexpr (os::kCloseBeforeReplacement) Discard();
}

std::optional<FileId> File::Id() const {
  if (stream_ == nullptr) return std::nullopt;
  return os::IdOfStream(stream_);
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

bool IsTemporaryNameOf(const std::string& target, const std::string& name) {
  const std::string stem = TemporaryStem(target);
  const std::string base = stem.substr(LastLevelStart(std::string_view(stem))) + ".tmp";
  if (name.size() != base.size() + kTemporarySuffix || name.compare(0, base.size(), base) != 0) return false;
  for (std::size_t i = base.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// How an input file is moved and closed is the same on every system; what
// closing it means is the system's (Release).
InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() { Release(); }

}  // namespace zra::platform
