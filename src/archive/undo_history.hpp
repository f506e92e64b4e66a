// The undo history of an archive: one step for every edit that committed,
// appended in the order of the edits, each holding what that edit's journal
// held (the bytes it overwrote and the archive's length before), what the
// edit was, and what the archive was before and after it. Taking a step
// back writes its bytes back and cuts the archive to its old length.
//
// A step (little-endian):
//
//   0    "ZRAUNDO" and a NUL   magic (8 bytes)
//   8    u32 version (1)
//   12   u32 range count
//   16   u64 step length (all of it, the 8 closing bytes included)
//   24   u64 when: seconds since 1970-01-01 00:00 UTC
//   32   u64 archive length before the edit
//   40   the archive's last 16 bytes before (zero when it was shorter)
//   56   u64 archive length after the edit
//   64   the archive's last 16 bytes after (its header digest)
//   80   u64 number of files the edit took
//   88   MD5 of the witness pieces: bytes the edit never wrote, the same
//        pieces its journal chose (see WitnessPieces), read before it
//   104  u16 length of the job's name, u16 length of what it took
//   108  u32 CRC-32 of the saved ranges before the edit: each range's head
//        (u64 offset, u64 length) then its bytes, as stored below
//   112  u32 CRC-32 of the same heads and ranges after the edit, then of
//        the bytes the edit added behind the old length
//   116  8 zero bytes
//   124  u32 CRC-32 of bytes [0, 124)
//   128  the job's name, then what it took (UTF-8)
//        then per range u64 offset, u64 length, then its old bytes
//   end-8  u32 CRC-32 of everything from 128 to here, u32 zero
//
// The two checksums of the ranges tell the archive before and after the
// edit apart where length, last 16 bytes and witness cannot: an edit that
// rewrites a file's data in place with as many blocks leaves the header
// region, and so its digest, as it was.
//
// The head has its own checksum so that the next step is found by its
// length even when this one's bytes are damaged; a step cut short by a torn
// append never verifies. The file is read from its start: the steps that
// verify after the last one that does not are the history that can be
// taken back; that one and everything before it can not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/journal.hpp"

namespace zra {

class ByteSource;

namespace platform {
class File;
}

// What tells one state of an archive: its length and its last 16 bytes.
struct ArchiveState {
  std::uint64_t length = 0;
  JournalDigest tail{};
  bool operator==(const ArchiveState&) const = default;
};

// The state `archive` is in now.
ArchiveState StateOf(ByteSource& archive);

// What an edit was, as the history shows it.
struct StepFacts {
  std::string job;          // "replace", "add", ...
  std::string what;         // the source folder or the patterns
  std::uint64_t files = 0;  // how many files it took
  std::uint64_t when = 0;   // seconds since 1970-01-01 00:00 UTC
};

struct UndoStep {
  std::uint64_t at = 0;    // where it begins in the history
  std::uint64_t size = 0;  // its bytes on disk
  StepFacts facts;
  ArchiveState before;
  ArchiveState after;
  JournalDigest witness{};
  std::uint32_t before_crc = 0;
  std::uint32_t after_crc = 0;
  std::uint32_t range_count = 0;
  std::uint64_t ranges_at = 0;  // the first range's head
};

struct UndoHistory {
  std::vector<UndoStep> steps;  // those that can be taken back, oldest first
  // Steps (and unreadable stretches) up to and including the last one that
  // does not verify: none of them can be taken back.
  std::uint64_t damaged = 0;
  std::uint64_t file_size = 0;
  // Where the steps that can be taken back begin and end in the file.
  std::uint64_t kept_from = 0;
  std::uint64_t kept_to = 0;
  // Where the steps that verify from the file's start on end: the rest is
  // damaged, or an append cut short.
  std::uint64_t sound_to = 0;
};

// Reads and checks every step of the history file. A file that is no
// history at all reads as one damaged stretch.
UndoHistory ReadUndoHistory(platform::File& history);

// Appends a step to `history` (at its end; nothing synced here) from the
// valid journal of the edit, `facts` and `archive` as the edit left it.
// Returns the step's size.
std::uint64_t AppendUndoStep(platform::File& history, platform::File& journal, const StepFacts& facts,
                             ByteSource& archive);

// Whether `archive` is exactly the archive after `step` (its length, its
// last 16 bytes, the witness pieces and the bytes of the step's ranges and
// of what the edit added), or, with `before`, the archive before it.
bool ArchiveIsAfter(platform::File& history, const UndoStep& step, ByteSource& archive);
bool ArchiveIsBefore(platform::File& history, const UndoStep& step, ByteSource& archive);

// The ranges a step writes back.
std::vector<ByteRange> RangesOfStep(platform::File& history, const UndoStep& step);

// Writes the step's saved bytes that lie below `limit` back into `archive`
// (cutting is the caller's, once every step is written). Not synced.
void WriteStepBack(platform::File& history, const UndoStep& step, platform::File& archive, std::uint64_t limit);

// Which steps of `history` still apply to `archive`: those up to the newest
// whose after is the archive (newer ones were taken back, or rolled back
// after they were recorded). Nothing: none applies (the archive was written
// by another program), unless the archive is the oldest step's before, when
// no step is left (an empty history, the `steps` emptied).
std::optional<UndoHistory> StepsThatApply(platform::File& history, UndoHistory read, ByteSource& archive);

}  // namespace zra
