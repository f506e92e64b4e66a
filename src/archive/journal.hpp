// The rollback journal of a replace run: the old bytes of every range of the
// archive that the run overwrites, the archive's length before the run, and
// what tells that archive from any other file. It lies beside the archive
// from before the run's first write until the run has completed and the
// archive is synced; putting its ranges back and cutting the archive to its
// old length returns the archive to exactly what it was.
//
//   0    "ZRAJRNL" and a NUL   magic (8 bytes)
//   8    u32 version (2)
//   12   u32 range count
//   16   u64 archive length before the run
//   24   u64 body length
//   32   u32 CRC-32 of bytes [0, 32) and [36, 224), followed by the body
//   36   u32 the old archive's header_size (0 when it has no header)
//   40   the old archive's last 16 bytes (its header digest)
//   56   16 zero bytes (earlier builds: the MD5 of the old header region)
//   72   MD5 of the witness pieces' bytes, one after another
//   88   u32 witness piece count (at most 8), u32 zero
//   96   8 witness pieces: u64 offset, u64 length (unused ones zero)
//   224  the new digest: 16 bytes, u32 CRC-32 of them, u32 1 once set,
//        8 zero bytes; outside the checksum (see RecordNewDigest)
//   256  body: per range u64 offset, u64 length, then its old bytes
//
// The old header region's digest is not recorded: whenever the old archive
// is whole it equals the last 16 bytes (recorded at 40), and a whole
// archive with the old region behind another tail is no state a run leaves
// (it writes nothing there but its placeholders and, last, the new digest,
// recorded at 224 before it is written). A nonzero field, from an earlier
// build, is still read and matched.
//
// The witness pieces are bytes of the old archive that the run never
// writes (outside every saved range, inside the old length): up to 4 KiB
// each, spread over the file. Version 1 journals (of the previous release)
// have a 48-byte header (fields 0 to 36 as above, then 12 zero bytes) and
// no identity fields; the body follows at 48.
//
// The header is written last, after the body, so that a journal cut short
// while it was written never verifies; the run writes it under a temporary
// name and renames it into place only once it is complete and synced.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zra {

class ByteSource;

namespace platform {
class File;
}

inline constexpr std::uint64_t kJournalHeaderBytes = 256;

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

using JournalDigest = std::array<std::uint8_t, 16>;

// The ranges sorted by offset, overlapping and touching ones merged, empty
// ones dropped, and everything cut to [0, limit).
std::vector<ByteRange> NormalizeRanges(std::vector<ByteRange> ranges, std::uint64_t limit);

// Writes the journal of `ranges` (normalized, inside `archive_length`) of
// `archive` into `journal`, an empty file open for reading and writing,
// copying the old bytes through a fixed buffer, and with them what tells
// the archive from other files. It is not synced here.
void WriteJournal(platform::File& journal, platform::File& archive, std::uint64_t archive_length,
                  const std::vector<ByteRange>& ranges);

// Records in a journal written whole the header digest that the archive is
// about to end with, so that recovery knows the new archive as the run's
// own too. One write of 32 bytes inside one 512-byte sector; the slot has
// its own checksum, so a torn write only leaves it unset. Not synced here.
void RecordNewDigest(platform::File& journal, const JournalDigest& digest);

// Makes a journal void in place: its first 16 bytes become this tool's
// magic with version 0, which no journal has, so that it never verifies
// again whatever its length. One write inside the first sector: a torn one
// leaves the old version or another that does not verify. Handed to the
// system before it returns, not synced.
void MarkJournalVoid(platform::File& journal);

enum class JournalState {
  Valid,       // complete: it can be applied
  Incomplete,  // this tool's journal, cut short before the archive was touched
  Foreign,     // not a journal of this tool
};

struct JournalCheck {
  JournalState state = JournalState::Foreign;
  std::uint32_t version = 0;
  std::uint64_t archive_length = 0;
};

// Reads the whole journal and checks its header and checksum. A file of
// nothing but zero bytes counts as Incomplete: what a journal of the
// previous release was when its first write was lost before its sync.
JournalCheck CheckJournal(platform::File& journal);

// Whether the valid journal `journal` (checked as `check`) belongs to the
// file `archive`, that is, whether `archive` is the archive it was written
// for as an interrupted run may have left it: at least as long as the old
// archive (a run only ever grows it), holding the old bytes of the witness
// pieces, and, when it is a whole archive (its last 16 bytes the digest of
// its own header region), the old archive or the run's new one by that
// digest. A version 1 journal has no witness and no new digest; the old
// archive's region and last 16 bytes are taken from its saved ranges. A
// file shorter than the old archive is the run's own only as the whole new
// archive of a run that cuts it (an undo): its last 16 bytes the recorded
// new digest, and the witness pieces inside it.
bool JournalBelongsTo(platform::File& journal, const JournalCheck& check, ByteSource& archive);

// Writes every saved range of a valid journal back into `archive` and cuts
// it to its old length. Nothing is synced here.
void ApplyJournal(platform::File& journal, platform::File& archive);

// The pieces of [0, length) outside every range of `saved` (normalized)
// that a journal of those ranges takes as its witness: up to 8 of up to
// 4 KiB, spread evenly over the bytes outside the ranges.
std::vector<ByteRange> WitnessPieces(const std::vector<ByteRange>& saved, std::uint64_t length);

// The MD5 of the bytes of `pieces` of `archive`, one after another.
JournalDigest DigestOfPieces(ByteSource& archive, const std::vector<ByteRange>& pieces);

// What a valid journal of this build (version 2) says of the archive before
// its run, and where its saved ranges lie in it.
struct JournalSummary {
  std::uint64_t archive_length = 0;
  JournalDigest old_tail{};        // the old archive's last 16 bytes (zero when shorter)
  JournalDigest witness_digest{};  // MD5 of the witness pieces
  std::uint32_t range_count = 0;
  std::uint64_t body_at = 0;       // the first range's head
  std::uint64_t body_length = 0;   // every range's head and bytes
};
JournalSummary SummarizeJournal(platform::File& journal);

}  // namespace zra
