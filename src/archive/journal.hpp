// The rollback journal of a replace run: the old bytes of every range of the
// archive that the run overwrites, and the archive's length before the run.
// It lies beside the archive from before the run's first write until the
// run has completed and the archive is synced; putting its ranges back and cutting the archive to its old length returns
// the archive to exactly what it was.
//
//   0    "ZRAJRNL" and a NUL   magic (8 bytes)
//   8    u32 version (1)
//   12   u32 range count
//   16   u64 archive length before the run
//   24   u64 body length
//   32   u32 CRC-32 of bytes [0, 32) followed by the body
//   36   zero (12 bytes)
//   48   body: per range u64 offset, u64 length, then its old bytes
//
// The header is written last, after the body, so that a journal cut short
// while it was written (before the archive was touched) never verifies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zra {

namespace platform {
class File;
}

inline constexpr std::uint64_t kJournalHeaderBytes = 48;

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The ranges sorted by offset, overlapping and touching ones merged, empty
// ones dropped, and everything cut to [0, limit).
std::vector<ByteRange> NormalizeRanges(std::vector<ByteRange> ranges, std::uint64_t limit);

// Writes the journal of `ranges` (normalized, inside `archive_length`) of
// `archive` into `journal`, an empty file open for reading and writing,
// copying the old bytes through a fixed buffer. It is not synced here.
void WriteJournal(platform::File& journal, platform::File& archive, std::uint64_t archive_length,
                  const std::vector<ByteRange>& ranges);

enum class JournalState {
  Valid,       // complete: it can be applied
  Incomplete,  // this tool's journal, cut short before the archive was touched
  Foreign,     // not a journal of this tool
};

struct JournalCheck {
  JournalState state = JournalState::Foreign;
  std::uint64_t archive_length = 0;
};

// Reads the whole journal and checks its header and checksum.
JournalCheck CheckJournal(platform::File& journal);

// Writes every saved range of a valid journal back into `archive` and cuts
// it to its old length. Nothing is synced here.
void ApplyJournal(platform::File& journal, platform::File& archive);

}  // namespace zra
