// The capacity table's trust rule: where an archive's stored data lies as a
// run finds it, and so which rooms a capacity pair may name. Replace writes
// only into rooms it can trust, test reports the pairs that name any other,
// and list counts only trusted room as spare.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zra {

class ArchiveDirectory;
class CapacityTable;

// One entry's stored data: where it begins (NotPresentOffset when its data
// is not in the archive) and how many bytes it occupies.
struct StoredPayload {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Every entry's stored data as `directory` records it, in entry order.
std::vector<StoredPayload> PayloadsOf(const ArchiveDirectory& directory);

// A range of bytes of the archive: [first, second).
using DataRange = std::pair<std::uint64_t, std::uint64_t>;

// The bytes `payloads` occupy: one range per payload that is present and
// stores bytes, in the payloads' order.
std::vector<DataRange> StoredRanges(const std::vector<StoredPayload>& payloads);

// Whether [a, a + a_length) and [b, b + b_length) share a byte. An empty
// range meets nothing.
inline bool RangesMeet(std::uint64_t a, std::uint64_t a_length, std::uint64_t b, std::uint64_t b_length) {
  return a_length != 0 && b_length != 0 && a < b + b_length && b < a + a_length;
}

// The first entry, in entry order and other than `except`, whose stored
// data meets [start, start + length), or nothing.
std::optional<std::size_t> FirstEntryMeeting(const ArchiveDirectory& directory, std::uint64_t start,
                                             std::uint64_t length, std::optional<std::size_t> except);

// Total length of the union of `ranges`, each clipped to [low, high).
std::uint64_t CoveredBytes(std::vector<DataRange> ranges, std::uint64_t low, std::uint64_t high);

// Sorts `items`. An archive's entries mostly lie in the order of their data
// (create writes them so; a replace moves a few to the end), so what is
// sorted by offset forms a few runs in order already: those are merged, each
// merge in linear time, and only a list of many runs is sorted anew.
template <typename T>
void SortMostlyInOrder(std::vector<T>& items) {
  constexpr std::size_t kMostRuns = 16;
  std::vector<std::size_t> run_starts{0};
  for (std::size_t i = 1; i < items.size() && run_starts.size() <= kMostRuns; ++i) {
    if (items[i] < items[i - 1]) run_starts.push_back(i);
  }
  if (run_starts.size() > kMostRuns) {
    std::sort(items.begin(), items.end());
    return;
  }
  for (std::size_t k = 1; k < run_starts.size(); ++k) {
    const auto end = k + 1 < run_starts.size() ? items.begin() + static_cast<std::ptrdiff_t>(run_starts[k + 1]) : items.end();
    std::inplace_merge(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(run_starts[k]), end);
  }
}

class DataLayout {
 public:
  // `payloads` holds every entry; `table_offset` is where the capacity
  // table's entry lies, when the archive has one.
  DataLayout(const std::vector<StoredPayload>& payloads, std::uint32_t header_size, std::uint64_t archive_size,
             std::optional<std::uint64_t> table_offset);

  // Whether [offset, offset + length) meets the stored data of an entry
  // that does not begin at `offset` (entries that begin there share it).
  bool MeetsOthers(std::uint64_t offset, std::uint64_t length) const;

  // Whether a capacity pair's slot is one a run may write into: inside
  // the data area, clear of the last 16 bytes and of the table, and clear of
  // every other entry's stored data.
  bool TrustsSlot(std::uint64_t offset, std::uint64_t capacity) const;

 private:
  std::vector<DataRange> ranges_;  // in order
  std::vector<std::uint64_t> furthest_end_;  // [i]: the furthest end of the first i ranges
  std::uint64_t data_start_ = 0;
  std::uint64_t data_end_ = 0;
  std::uint64_t table_start_ = 0;
  std::uint64_t table_end_ = 0;
};

// How the entries' stored data lies against each other's. Entries that
// begin at the same offset with the same block codes share their data (a
// packer may store identical files once): that is allowed. Any other two
// entries whose stored bytes meet overlap: one's data would be read as
// part of the other's, which no writer produces, and which can make a small
// archive unpack to much more than it holds. The spare room a capacity pair
// records behind an entry is not its data, and the capacity table's entry
// is an entry like any other.
struct DataSharing {
  // [i]: the first entry whose data entry i shares, when that is an earlier one.
  std::vector<std::optional<std::size_t>> shares;
  // [i]: an entry whose data partly overlaps entry i's (the first entry of
  // those sharing that data), or nothing.
  std::vector<std::optional<std::size_t>> overlaps;
};
// Entries that are not present or store no bytes share and overlap nothing.
// O(n log n) in the entries plus their codes.
DataSharing SharingOf(const ArchiveDirectory& directory);

// For each entry of `taken` (one flag per entry), the first taken entry
// whose data decodes to the same bytes, when that is an earlier one: the
// same offset, the same block codes and the same size (the size sets the
// length each block must come out at). A job that decodes the first of
// them has the bytes, and the verdict of their blocks, of all the others.
// Entries not taken, not present or storing no bytes share nothing.
// O(n log n) in the entries plus their codes.
std::vector<std::optional<std::size_t>> FirstSharers(const ArchiveDirectory& directory,
                                                     const std::vector<bool>& taken);

// Counts, per offset, the entries with at least one block that begin there,
// while a run moves entries: which locations are another entry's too. The
// directory's offsets are sorted once into a vector of distinct offsets
// with a count each, looked up by binary search; the few offsets a run adds
// (where moved files now begin) are kept apart.
class OffsetUsers {
 public:
  explicit OffsetUsers(const ArchiveDirectory& directory);
  // An entry holding `codes` now begins at `offset`, or no longer does.
  void Add(std::uint64_t offset, std::span<const std::uint16_t> codes);
  void Remove(std::uint64_t offset, std::span<const std::uint16_t> codes);
  // Whether an entry other than one holding `own` codes begins at `offset`.
  bool SharedByOthers(std::uint64_t offset, std::span<const std::uint16_t> own) const;

 private:
  std::optional<std::size_t> IndexOf(std::uint64_t offset) const;

  std::vector<std::uint64_t> offsets_;  // sorted, distinct
  std::vector<std::uint32_t> count_;    // per offset in offsets_
  std::map<std::uint64_t, std::uint32_t> added_;
};

// Takes out of `table` every pair whose slot `layout` does not trust (an
// archive damaged or written by another tool): it counts as absent. Tables
// this tool wrote lose none.
void IgnoreUntrustedPairs(CapacityTable& table, const DataLayout& layout);

}  // namespace zra
