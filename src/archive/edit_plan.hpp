// The edit plan of replace and add, decided before a run's first write:
// where new entries go, the header_size of the directory it will write,
// which bytes of the header region a run that keeps every entry changes,
// which stored data moves to the end (the first run's room rule, and the
// room a growing directory needs), and the refusals of stored data that a
// run would overwrite. The job (ops/replace) runs the plan's steps: it
// copies, compresses and writes, and the directory is encoded by
// DirectoryWriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/directory_writer.hpp"
#include "archive/journal.hpp"
#include "archive/layout.hpp"
#include "archive/md5.hpp"

namespace zra {

namespace platform {
class File;
}
class CapacityTable;

// An entry that a run gives new data of `size` bytes.
struct EntryPatch {
  std::size_t entry = 0;
  std::uint64_t size = 0;
};

// Adds an entry for every name of `names` (in name order, with its size)
// that names no entry, in name order among the entries the directory has:
// before the first one whose name is greater, or behind the last, leaving
// the capacity table where it is. The table's name is not added. The new
// entries' data is not present until they are patched; their names'
// digests go into both tables. Returns, per entry in the new order, whether
// it is a new one.
std::vector<bool> AddEntriesInNameOrder(ArchiveDirectory& directory,
                                        std::span<const std::pair<std::string_view, std::uint64_t>> names);

// header_size of the directory once `patches` are done (the last patch of
// an entry decides its block count) and, with `adds_table`, the capacity
// table's entry appended; nothing when the format cannot hold it.
std::optional<std::uint32_t> PlannedHeaderSize(const ArchiveDirectory& directory, std::span<const EntryPatch> patches,
                                               bool adds_table);

// The bytes of the header region that a run which keeps every entry and
// name (no add, no first run, nothing moved) may change in a directory laid
// out as DirectoryWriter lays it out (DirectoryWriter::LaysOutAsRead): the
// header's 16 bytes, the record and codes of every patched entry, and, from
// the first patched entry whose block count changes on, every record (their
// first_block moves) and every code up to the larger of the old and the new
// header_size. Normalized (NormalizeRanges), the header's range first.
std::vector<ByteRange> ChangedHeaderRanges(const ArchiveDirectory& directory, std::span<const EntryPatch> patches,
                                           std::uint32_t old_header_size, std::uint32_t new_header_size);

// Which entries move to the end before anything is patched: the first
// run's (which then adds the table behind them), and those that make room
// for a directory that grows.
struct MovePlan {
  std::vector<std::pair<std::size_t, std::uint64_t>> moves;  // entry, new offset
  std::uint64_t moved_total = 0;
  std::uint64_t data_start = 0;
  // Where the next moved entry goes: behind the ones before. A first run
  // writes the table there.
  std::uint64_t end = 0;
  bool bootstrap = false;
  // Entries moved to make room for the directory (not by the first run's
  // rule): the table then records where the data left in place begins.
  bool grown = false;
  // Where the directory the run writes ends (PlanDirectoryRoom): capacity
  // pairs below it name room the directory takes.
  std::uint64_t directory_end = 0;
};

// A plan that moves nothing (yet): what moves goes where appends begin in
// an archive of `archive_size` bytes.
MovePlan NoMoves(std::uint64_t archive_size);

// The first run's rule: the leading entries move to the end, at least
// kRoomToFree bytes of stored data ending at an entry boundary. An archive
// with less than that (a small one, or one with no data at all) moves all
// the data it has; data_start is then where the moved data begins.
MovePlan PlanBootstrap(const ArchiveDirectory& directory, std::uint64_t archive_size);

// Makes room for a directory that grows: the stored data that lies lowest
// (every entry beginning there) moves to the end, copied as it is stored,
// as the first run moves the leading entries. False when every entry with
// data moves already.
bool PlanGrowth(const ArchiveDirectory& directory, MovePlan& plan);

// Lowest offset of stored data in use once the planned moves are done (a
// first run's table included): where the directory must end.
std::uint64_t LowestDataOffset(const ArchiveDirectory& directory, const MovePlan& plan);

// Plans the room for a directory that will end at `header_size`: with
// `may_grow` (add, rename), the lowest data moves to the end until the
// directory fits (PlanGrowth). When everything with data moves (a small
// archive, or none with data at all), the moved data, and a first run's
// table, begin behind the directory instead of where appends begin, with
// kRoomBehindDirectory free between them. The
// capacity pairs below the directory's end are the directory's room now:
// MovePairsWithPlan drops them. False when the directory does not fit.
bool PlanDirectoryRoom(const ArchiveDirectory& directory, std::uint64_t header_size, bool may_grow, MovePlan& plan);

// What `plan` does to `table`, applied while `directory` still holds the
// offsets from before the moves: every pair at a moved entry's data goes
// along with it, its room the payload's length (the old place may be the
// directory's now); then every pair below the planned directory end goes;
// a grown plan's table records where the data left in place begins.
void MovePairsWithPlan(CapacityTable& table, const ArchiveDirectory& directory, const MovePlan& plan);

// Whether a payload reaches into the archive's last 16 bytes, which every
// append overwrites. A sound archive ends with its header digest; one that
// does not (damaged, or written by a tool that let a payload run over it)
// first gets 16 bytes of room at its end.
bool PayloadReachesTail(const ArchiveDirectory& directory, std::uint64_t archive_size);

// Every run writes the capacity table in place: an entry whose stored data
// meets the table's (a damaged archive, or one made to look like this
// tool's) would lose its bytes to it, so the run is refused
// (Msg::EntryOverlaps, naming the first such entry).
void RefuseDataOnTable(const ArchiveDirectory& directory, std::optional<std::size_t> table_entry);

// The header digest of a region a rewrite encodes in parts, in the order
// the region lies from offset 0: its header first, then the directory's
// bytes from 16 on, part after part. A part may be digested on one thread
// while another edits what lies behind it (DirectoryWriter::EncodeRegion);
// the digest so far may be copied and taken on elsewhere.
class RegionDigest {
 public:
  void AddHeader(const std::vector<std::uint8_t>& header);
  // Digests bytes [from, to) of the region as `writer` encodes them, `from`
  // where the part before ended; `copy`, when set, is handed each piece too.
  void AddRegion(const DirectoryWriter& writer, std::uint64_t from, std::uint64_t to,
                 const DirectoryWriter::RegionSink& copy = nullptr);
  // The digest the archive ends with.
  NameDigest Finish();

 private:
  Md5Digest md5_;
};

// Writes, where `archive` stands, the 16 bytes that end the archive until
// the next append or the header digest takes their place: `placeholder`
// (kBootstrapPlaceholder, kMovePlaceholder, or 0 for bare room) and 8 zero
// bytes.
void WritePlaceholder(platform::File& archive, std::uint64_t placeholder);

}  // namespace zra
