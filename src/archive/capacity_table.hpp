// The capacity table: a fixed-size file that replace keeps inside an archive
// as an ordinary entry, recording how many bytes of stored data fit at each
// data location it has written, and where the data left in place begins.
//
//   0    "ZRAE"              magic
//   4    u32 version (1)
//   8    u64 pair_count
//   16   u64 data_start
//   24   u64 reserved (0)
//   32   pairs: u64 data_offset, u64 capacity (16 bytes each)
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "archive/layout.hpp"

namespace zra {

// Name of the table's entry inside an archive.
extern const std::string CapacityTableFileName;

inline constexpr std::uint64_t kCapacityTableBytes = 1572864;
inline constexpr std::uint64_t kCapacityPairOffset = 32;
inline constexpr std::uint64_t kMaxCapacityPairs = (kCapacityTableBytes - kCapacityPairOffset) / 16;  // 98302

// How replace keeps room in the data area that the table describes.
//
// Stored data the first run on an archive moves to the end (whole entries,
// at least this much, or all there is), to free room behind the directory
// for it to grow.
inline constexpr std::uint64_t kRoomToFree = 10485760;
// Room left free behind the directory when all the data must begin behind
// it (a first run on an archive with less data than its new directory
// takes, or an add that moves everything): a later replace's directory
// grows by 2 bytes a block, and has this much to grow into.
inline constexpr std::uint64_t kRoomBehindDirectory = 65536;
// Spare room (zeros) written behind a file that is moved to the end, and
// recorded in its pair.
inline constexpr std::uint64_t kSpareRoom = 131072;
// A file that add appends gets room in proportion to what it stores: its
// stored length rounded up to this, at most kSpareRoom. Thousands of small
// new files then grow an archive by about twice their data, not by
// kSpareRoom each.
inline constexpr std::uint64_t kAddedRoomUnit = 4096;
std::uint64_t SpareRoomOfAdded(std::uint64_t stored_length);
// The last 16 bytes of the archive hold no file data while a run is under
// way: a pair of u64 (placeholder, 0) stands there until the next append or
// the header digest overwrites it; 65 after the first run's table, 66 after
// a moved file.
inline constexpr std::uint64_t kBootstrapPlaceholder = 65;
inline constexpr std::uint64_t kMovePlaceholder = 66;

// The index of the table's entry in `directory` (the first entry of its
// name), or nothing when the archive has none.
std::optional<std::size_t> FindCapacityTableEntry(const ArchiveDirectory& directory);

// The table keeps in memory only its first bytes: the header and the pairs
// up to pair_count. The rest of its 1,572,864 bytes lies in the archive
// (zeros in a table this tool made) and is never read.
class CapacityTable {
 public:
  struct Pair {
    std::size_t index = 0;
    std::uint64_t capacity = 0;
  };

  // A new table: zeros, magic and version 1.
  static CapacityTable InitCapacityTable();
  // Reads and validates the table stored for `entry` in an archive of
  // `archive_size` bytes: its size, that it is stored raw (every one of
  // `codes` a raw full block: the table is read as it lies) and lies whole
  // in the archive, then the magic, the version and the pair count.
  static CapacityTable LoadCapacityTable(platform::File& archive, std::uint64_t archive_size,
                                         const ArchiveEntry& entry, std::span<const std::uint16_t> codes);

  void SetDataStart(std::uint64_t offset);
  std::uint64_t DataStart() const;
  std::uint64_t PairCount() const;
  std::uint64_t DataOffsetOf(std::size_t index) const;
  std::uint64_t CapacityOf(std::size_t index) const;
  // Leaves the pair in the image as it is but out of every lookup: a pair
  // that a run cannot trust counts as absent.
  void IgnorePair(std::size_t index);

  // The first pair, in index order, whose data_offset equals `data_offset`.
  std::optional<Pair> FindCapacityPair(std::uint64_t data_offset) const;
  // The largest capacity of any pair at `data_offset` (0 when none): the
  // most that a run can write in place there, whichever pair it meets.
  std::uint64_t LargestCapacityAt(std::uint64_t data_offset) const;
  void SetCapacityPair(std::size_t index, std::uint64_t data_offset, std::uint64_t capacity);
  // Stores the pair at index pair_count. A full table records nothing and
  // returns false.
  bool AppendCapacityPair(std::uint64_t data_offset, std::uint64_t capacity);
  // Takes out every pair whose data_offset lies below `offset` (room that a
  // grown directory now covers), trusted or not; the others keep their
  // order, and a pair set aside (IgnorePair) stays so. The bytes past the
  // new last pair stay as they are. Returns how many went.
  std::size_t DropPairsBelow(std::uint64_t offset);

  // Writes the whole table at `offset`: its pairs, then zeros to its end
  // (a new table's place).
  void WriteCapacityTable(platform::File& archive, std::uint64_t offset) const;
  // Writes the header and the pairs over the table where it lies at
  // `offset`; the bytes past the last pair stay as they are.
  void WritePairs(platform::File& archive, std::uint64_t offset) const;
  // How many of the table's first bytes WritePairs writes once `added` more
  // pairs have been appended: what a run that appends at most that many
  // may change in the table.
  std::uint64_t BytesWithPairs(std::uint64_t added) const;

 private:
  CapacityTable() = default;
  void IndexPairs();

  std::vector<std::uint8_t> image_;  // the header and the pairs in use
  // data_offset to the indexes of the pairs that hold it, so that the first
  // match is found without scanning.
  std::map<std::uint64_t, std::set<std::size_t>> pairs_by_offset_;
};

}  // namespace zra
