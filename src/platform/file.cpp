// The buffering and checks of File and what its uses have in common on
// both systems; the system calls lie in file_posix.cpp and file_win.cpp.
#include "platform/file.hpp"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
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

// The reason is kept in a plain buffer, which a thread's exit need not
// destroy (a thread_local with a destructor runs it at every thread's end).
constexpr std::size_t kReasonBytes = 512;
thread_local char last_failure_reason[kReasonBytes];
thread_local std::size_t last_failure_length = 0;

// Puts the system's text for `error` into `reason`, when one is asked for.
void TellReason(std::string* reason, os::ErrorCode error) {
  if (reason != nullptr) *reason = os::ReasonOf(error);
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

std::string LastFailureReason() { return std::string(last_failure_reason, last_failure_length); }
void SetLastFailureReason(std::string reason) {
  std::size_t length = std::min(reason.size(), kReasonBytes);
  // A reason cut short is cut before a whole character.
  if (length < reason.size()) {
    while (length > 0 && (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80) --length;
  }
  last_failure_length = length;
  std::memcpy(last_failure_reason, reason.data(), last_failure_length);
}

File::File(const std::string& path, OpenMode mode) : path_(path), buffer_size_(StreamBufferFor(mode)) {
  file_ = os::Open(path, mode);
}

File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, os::kNoFile)),
      path_(std::move(other.path_)),
      shown_(std::move(other.shown_)),
      position_(other.position_),
      buffer_(std::exchange(other.buffer_, nullptr)),
      buffer_size_(other.buffer_size_),
      buffered_(std::exchange(other.buffered_, Buffered::Nothing)),
      buffer_offset_(other.buffer_offset_),
      buffer_fill_(std::exchange(other.buffer_fill_, 0)),
      stop_on_interrupt_(other.stop_on_interrupt_),
      locked_(std::exchange(other.locked_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::exchange(other.file_, os::kNoFile);
    path_ = std::move(other.path_);
    shown_ = std::move(other.shown_);
    position_ = other.position_;
    buffer_ = std::exchange(other.buffer_, nullptr);
    buffer_size_ = other.buffer_size_;
    buffered_ = std::exchange(other.buffered_, Buffered::Nothing);
    buffer_offset_ = other.buffer_offset_;
    buffer_fill_ = std::exchange(other.buffer_fill_, 0);
    stop_on_interrupt_ = other.stop_on_interrupt_;
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

File::~File() { Release(); }

// As a stream's closing would, the bytes still buffered are written, and a
// failure is not reported: a caller that must know calls Close, and one
// whose bytes must not arrive calls Discard.
void File::Release() noexcept { (void)CloseNow(); }

unsigned long File::CloseNow() noexcept {
  // The file is closed whether or not its last bytes could be written; the
  // first failure is the one returned.
  os::ErrorCode error = 0;
  if (file_ != os::kNoFile) {
    error = WriteBuffered();
    Unlock();
    const os::ErrorCode closing = os::Close(std::exchange(file_, os::kNoFile));
    if (error == 0) error = closing;
  }
  DropBuffer();
  std::free(buffer_);
  buffer_ = nullptr;
  return error;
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
      TellReason(reason, os::NotFoundError());
      break;
    }
  }
  // Every name tried was taken.
  if (reason != nullptr && reason->empty()) TellReason(reason, os::ExistsError());
  created_path.clear();
  return File();
}

File File::FromDescriptor(int fd, const std::string& path) {
  File file;
  file.file_ = fd;
  file.path_ = path;
  file.buffer_size_ = kWriteBuffer;  // a new file, written front to back
  return file;
}

void File::Fail(Msg what, unsigned long error) const {
  throw Failure(what, {.path = shown_.empty() ? path_ : shown_, .reason = os::ReasonOf(error)});
}

bool File::HaveBuffer() {
  if (buffer_ == nullptr && buffer_size_ != 0) {
    buffer_ = static_cast<char*>(std::malloc(buffer_size_));
    // Without memory for a buffer the file goes to the system directly.
    if (buffer_ == nullptr) buffer_size_ = 0;
  }
  return buffer_ != nullptr;
}

void File::WriteThrough(const void* data, std::size_t count, std::uint64_t offset) {
  if (const os::ErrorCode error = os::WriteAt(file_, offset, data, count); error != 0) {
    Fail(Msg::CannotWriteFile, error);
  }
}

unsigned long File::WriteBuffered() noexcept {
  if (buffered_ != Buffered::Write) return 0;
  // The buffer is empty afterwards whether or not the system took it: a
  // failed write is reported once, and its bytes are not tried again.
  const std::size_t fill = buffer_fill_;
  DropBuffer();
  return fill > 0 ? os::WriteAt(file_, buffer_offset_, buffer_, fill) : 0;
}

void File::FlushWrites() {
  if (const os::ErrorCode error = WriteBuffered(); error != 0) Fail(Msg::CannotWriteFile, error);
}

void File::Seek(std::uint64_t offset) {
  // Every read and write says where it goes, so a seek only moves the
  // file's own position, and seeking to where the file stands costs
  // nothing. A seek elsewhere hands the buffered writes to the system, as a
  // stream's seek does: callers rely on bytes written before a seek being
  // in the file even when a later sync fails. Bytes read stay buffered.
  if (offset == position_) return;
  FlushWrites();
  position_ = offset;
}

std::uint64_t File::Tell() { return position_; }

std::uint64_t File::Size() {
  FlushWrites();
  std::uint64_t size = 0;
  if (const os::ErrorCode error = os::SizeOf(file_, size); error != 0) Fail(Msg::CannotSeekFile, error);
  return size;
}

std::size_t File::Read(void* buffer, std::size_t count) {
  FlushWrites();
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    // Bytes the buffer holds from an earlier read.
    if (buffered_ == Buffered::Read && position_ >= buffer_offset_ && position_ < buffer_offset_ + buffer_fill_) {
      const std::size_t at = static_cast<std::size_t>(position_ - buffer_offset_);
      const std::size_t take = std::min(count - done, buffer_fill_ - at);
      std::memcpy(out + done, buffer_ + at, take);
      done += take;
      position_ += take;
      continue;
    }
    const std::size_t want = count - done;
    std::size_t got = 0;
    if (want >= buffer_size_ || !HaveBuffer()) {
      // A request of a buffer or more goes to the system directly.
      if (const os::ErrorCode error = os::ReadAt(file_, position_, out + done, want, got); error != 0) {
        Fail(Msg::CannotReadFile, error);
      }
      done += got;
      position_ += got;
      break;
    }
    DropBuffer();
    if (const os::ErrorCode error = os::ReadAt(file_, position_, buffer_, buffer_size_, got); error != 0) {
      Fail(Msg::CannotReadFile, error);
    }
    if (got == 0) break;  // the end of the file
    buffered_ = Buffered::Read;
    buffer_offset_ = position_;
    buffer_fill_ = got;
  }
  return done;
}

void File::Write(const void* buffer, std::size_t count) {
  const bool fail = FaultAt(FaultPoint::Write);
  if (stop_on_interrupt_) ThrowIfInterrupted();
  if (fail) Fail(Msg::CannotWriteFile, os::InjectedError());
  if (count == 0) return;
  if (buffered_ == Buffered::Read) DropBuffer();
  // Bytes that continue those buffered join them while they fit.
  if (buffered_ == Buffered::Write &&
      (position_ != buffer_offset_ + buffer_fill_ || count > buffer_size_ - buffer_fill_)) {
    FlushWrites();
  }
  if (buffered_ == Buffered::Nothing && (count >= buffer_size_ || !HaveBuffer())) {
    // A request of a buffer or more goes to the system directly.
    WriteThrough(buffer, count, position_);
    position_ += count;
    return;
  }
  if (buffered_ == Buffered::Nothing) {
    buffered_ = Buffered::Write;
    buffer_offset_ = position_;
  }
  std::memcpy(buffer_ + buffer_fill_, buffer, count);
  buffer_fill_ += count;
  position_ += count;
}

void File::Sync() {
  if (FaultAt(FaultPoint::Sync)) Fail(Msg::CannotSyncFile, os::InjectedError());
  FlushWrites();
  if (const os::ErrorCode error = os::Sync(file_); error != 0) Fail(Msg::CannotSyncFile, error);
}

void File::Truncate(std::uint64_t length) {
  if (FaultAt(FaultPoint::Truncate)) Fail(Msg::CannotTruncateFile, os::InjectedError());
  FlushWrites();
  DropBuffer();  // bytes read from past the new end are gone
  if (const os::ErrorCode error = os::Truncate(file_, length); error != 0) Fail(Msg::CannotTruncateFile, error);
}

void File::Discard() noexcept {
  if (file_ == os::kNoFile) return;
  DropBuffer();
  Release();
}

void File::DropBuffered() noexcept { DropBuffer(); }

void File::ReadyForReplacement() noexcept {
  if constexpr (os::kCloseBeforeReplacement) Discard();
}

std::optional<FileId> File::Id() const {
  if (file_ == os::kNoFile) return std::nullopt;
  return os::IdOf(file_);
}

void File::Close() {
  if (const os::ErrorCode error = CloseNow(); error != 0) Fail(Msg::CannotWriteFile, error);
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

// An input file is the system's file opened for reading, read at offsets.
InputFile::InputFile(const std::string& path) : fd_(os::Open(path, OpenMode::Read)) {}

void InputFile::Release() noexcept {
  if (fd_ == os::kNoFile) return;
  (void)os::Close(std::exchange(fd_, os::kNoFile));
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  std::size_t got = 0;
  (void)os::ReadAt(fd_, offset, buffer, count, got);
  return got;
}

NewFileResult WriteNewFile(const std::string& path, const void* data, std::size_t size) {
  const os::NativeFile file = os::Open(path, OpenMode::CreateNew);
  if (file == os::kNoFile) return errno == EEXIST ? NewFileResult::AlreadyExists : NewFileResult::CreateFailed;
  os::ErrorCode error = os::WriteAt(file, 0, data, size);
  // Closed whether or not the bytes went in; the first failure is the reason.
  const os::ErrorCode closing = os::Close(file);
  if (error == 0) error = closing;
  if (error == 0) return NewFileResult::Written;
  SetLastFailureReason(os::ReasonOf(error));
  return NewFileResult::WriteFailed;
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

}  // namespace zra::platform
