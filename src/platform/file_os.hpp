// What File (file.cpp) needs from the system, one definition in
// file_posix.cpp and one in file_win.cpp: the buffering and the checks of
// File are the same code on both, and every read, write, sync, truncation
// and close goes straight to the system's own call, so that a failure's
// reason is the system's own (errno on POSIX, GetLastError on Windows),
// never a run-time library's guess at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.hpp"

namespace zra::platform::os {

// A file the system opened: a descriptor on POSIX, a HANDLE on Windows.
// kNoFile for none (-1, which is also INVALID_HANDLE_VALUE).
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// A system error code: errno on POSIX, GetLastError on Windows; 0 is none.
using ErrorCode = unsigned long;

// The system's text for `error`, as failures show it.
std::string ReasonOf(ErrorCode error);
// The code the fault seam's failures carry (an I/O error).
ErrorCode InjectedError();
// The codes of "no such file" and "the file exists".
ErrorCode NotFoundError();
ErrorCode ExistsError();

// Opens `path` (one of the tool's paths) in `mode`. On failure returns
// kNoFile with errno set (EEXIST when CreateNew met something there) and
// the system's text in LastFailureReason().
NativeFile Open(const std::string& path, OpenMode mode);

// Writes all `count` bytes at `offset`, or returns why not.
ErrorCode WriteAt(NativeFile file, std::uint64_t offset, const void* data, std::size_t count);
// Reads up to `count` bytes at `offset` into `data`; `got` says how many
// (fewer only at the end of the file). Returns why a read failed.
ErrorCode ReadAt(NativeFile file, std::uint64_t offset, void* data, std::size_t count, std::size_t& got);
// The file's size as the system tells it.
ErrorCode SizeOf(NativeFile file, std::uint64_t& size);
// Makes what was written durable.
ErrorCode Sync(NativeFile file);
// Cuts or extends the file to `length` bytes.
ErrorCode Truncate(NativeFile file, std::uint64_t length);
// Closes the file; the error is the one the close itself reported (a
// write the system had kept back and could not make).
ErrorCode Close(NativeFile file) noexcept;
std::optional<FileId> IdOf(NativeFile file);

// Whether an open file must be closed before another is renamed over its
// path (File::ReadyForReplacement).
#ifdef _WIN32
inline constexpr bool kCloseBeforeReplacement = true;
#else
inline constexpr bool kCloseBeforeReplacement = false;
#endif

}  // namespace zra::platform::os
