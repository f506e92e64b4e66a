// What File (file.cpp) needs from the system, one definition in
// file_posix.cpp and one in file_win.cpp: the rest of File is the same C
// stream code on both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/file.hpp"

namespace zra::platform::os {

// Opens `path` (one of the tool's paths) in `mode`. On failure returns
// nullptr with errno set (EEXIST when CreateNew met something there) and
// the system's text in LastFailureReason().
std::FILE* OpenStream(const std::string& path, OpenMode mode);
// A write stream on the descriptor `fd`, or nullptr (and `fd` closed).
std::FILE* StreamOfDescriptor(int fd);

int SeekStream(std::FILE* f, std::uint64_t offset);
// The size of the stream's file as the system tells it (no seek, which would
// drop the stream's buffer), or -1 with errno set.
std::int64_t StreamSize(std::FILE* f);
// 0, or the errno of the failure.
int SyncStream(std::FILE* f);
int TruncateStream(std::FILE* f, std::uint64_t length);
// Drops what the stream still buffers (or, where the run-time cannot drop
// it, flushes it: see File::Discard).
void DropStreamBuffer(std::FILE* f) noexcept;
std::optional<FileId> IdOfStream(std::FILE* f);

// Whether an open file must be closed before another is renamed over its
// path (File::ReadyForReplacement).
#ifdef _WIN32
inline constexpr bool kCloseBeforeReplacement = true;
#else
inline constexpr bool kCloseBeforeReplacement = false;
#endif

}  // namespace zra::platform::os
