/*
 * Turns a directory and a list of patches into numbers: a planned header size, byte ranges to
 * rewrite, and new offsets for stored data. A MovePlan starts in NoMoves or PlanBootstrap,
 * PlanDirectoryRoom then extends it through PlanGrowth or shifts it as a whole, and
 * MovePairsWithPlan carries the result into the capacity table. The planning calls take the
 * directory as const and never write a planned offset back, so until the moves are done an entry's
 * own offset is its old place and the plan holds the new one. AddEntriesInNameOrder is the
 * exception that edits the directory itself, and WritePlaceholder and RegionDigest serve the
 * writing that follows.
 */
#include "archive/edit_plan.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "archive/byte_order.hpp"
#include "archive/capacity_table.hpp"
#include "archive/data_layout.hpp"
#include "archive/directory_writer.hpp"
#include "failure/failure.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

// The lowest offset of stored data that stays in place, among the entries
// the plan does not move.
std::optional<std::uint64_t> LowestInPlace(const ArchiveDirectory& directory, const MovePlan& plan) {
  std::vector<bool> moved(directory.EntryCount(), false);
  for (const auto& move : plan.moves) moved[move.first] = true;
  std::optional<std::uint64_t> lowest;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const std::uint64_t offset = directory.Entry(i).offset;
    // An entry without codes has no stored bytes, so its offset holds no place and must not count
    // as the lowest.
    if (moved[i] || offset == NotPresentOffset || directory.CodesOf(i).empty()) continue;
    if (!lowest || offset < *lowest) lowest = offset;
  }
  return lowest;
}

}  // namespace

std::vector<bool> AddEntriesInNameOrder(ArchiveDirectory& directory,
                                        std::span<const std::pair<std::string_view, std::uint64_t>> names) {
  const std::size_t old_count = directory.EntryCount();
  const std::optional<std::size_t> table = FindCapacityTableEntry(directory);
  std::vector<std::pair<std::string_view, std::uint64_t>> new_names;
  {
    // Views into the names block, which the appends below may move.
    std::unordered_set<std::string_view> held;
    held.reserve(old_count);
    for (std::size_t i = 0; i < old_count; ++i) held.insert(directory.NameOf(i));
    for (const auto& [name, size] : names) {
      // `held` has the old names only and is not added to here, so the caller must give each name
      // once.
      if (name != CapacityTableFileName && held.count(name) == 0) new_names.emplace_back(name, size);
    }
  }
  for (const auto& [name, size] : new_names) {
    const std::size_t entry = directory.Append(name, size);
    directory.SetOffset(entry, NotPresentOffset);
  }
  if (directory.EntryCount() == old_count) return std::vector<bool>(old_count, false);

  // Merge, by name, the new entries (in name order) with the old ones.
  std::size_t last_named = old_count;  // the last old entry other than the table
  for (std::size_t i = old_count; i-- > 0;) {
    // `table` is an optional: when it is empty this comparison is true for every i, so no entry is
    // passed over.
    if (i != table) {
      last_named = i;
      break;
    }
  }
  // order[k] is the present index of the entry that goes to place k. With old entries b(0), d(1),
  // table(2) and new ones a(3), c(4), e(5), the loop below gives 3, 0, 4, 1, 5, 2: a, b, c, d, e,
  // table.
  std::vector<std::size_t> order;
  order.reserve(directory.EntryCount());
  std::size_t next_new = old_count;
  // Takes new entries while they sort before `bound`, or all that are left without one. The cursor
  // only moves forward, which is enough because the new entries were appended in name order.
  const auto take_new_before = [&](std::optional<std::string_view> bound) {
    while (next_new < directory.EntryCount() && (!bound || directory.NameOf(next_new) < *bound)) {
      order.push_back(next_new++);
    }
  };
  // With no old entry but perhaps the table, the loop never meets last_named, so the new entries
  // go in here, ahead of the table.
  if (last_named == old_count) take_new_before(std::nullopt);
  for (std::size_t i = 0; i < old_count; ++i) {
    if (i != table) take_new_before(directory.NameOf(i));
    order.push_back(i);
    // What is left sorts behind every old name. Taking it here and not after the loop keeps a
    // table that stood last in last place.
    if (i == last_named) take_new_before(std::nullopt);
  }
  directory.Reorder(order);
  std::vector<bool> added(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) added[k] = order[k] >= old_count;
  return added;
}

std::optional<std::uint32_t> PlannedHeaderSize(const ArchiveDirectory& directory, std::span<const EntryPatch> patches,
                                               bool adds_table) {
  const DirectoryWriter writer(directory);
  std::uint64_t n = directory.EntryCount();
  std::uint64_t name_bytes = writer.PackedNameBytes();
  std::uint64_t blocks = directory.BlockTotal();
  // Each patched entry's count as its new data gives it.
  std::map<std::size_t, std::uint64_t> patched_counts;
  // Assigning by entry lets a later patch replace an earlier one, so an entry patched twice has
  // its old count taken off only once below.
  for (const EntryPatch& patch : patches) patched_counts[patch.entry] = WideBlockCount(patch.size);
  // The old count comes off first; it is part of the total, so the unsigned value cannot wrap. A
  // total of 10 with an entry going from 3 blocks to 5 gives 12.
  for (const auto& [entry, count] : patched_counts) blocks = blocks - directory.CodesOf(entry).size() + count;
  if (adds_table) {
    n += 1;
    name_bytes += CapacityTableFileName.size() + 1;
    blocks += BlockCount(kCapacityTableBytes);
  }
  return HeaderSizeFor(n, name_bytes, blocks);
}

std::vector<ByteRange> ChangedHeaderRanges(const ArchiveDirectory& directory, std::span<const EntryPatch> patches,
                                           std::uint32_t old_header_size, std::uint32_t new_header_size) {
  const std::uint64_t n = directory.EntryCount();
  const std::uint64_t entries_at = EntriesOffset(n);
  const std::uint64_t codes_at = DirectoryWriter(directory).CodesAt();
  // The larger size, so that codes of the old directory behind a shorter new one are covered too.
  const std::uint64_t region_end = std::max(old_header_size, new_header_size);
  std::vector<ByteRange> ranges{{0, kHeaderBytes}};
  std::optional<std::size_t> first_resized;
  for (const EntryPatch& patch : patches) {
    const ArchiveEntry& e = directory.Entry(patch.entry);
    const std::uint64_t blocks = WideBlockCount(e.size);
    ranges.push_back({entries_at + kEntryBytes * patch.entry, kEntryBytes});
    ranges.push_back({codes_at + 2 * std::uint64_t{e.first_block}, 2 * blocks});
    // Compares with the size the directory holds, so this must run before the patches are put into
    // it. The lowest such entry counts, whatever order the patches come in.
    if (WideBlockCount(patch.size) != blocks && (!first_resized || patch.entry < *first_resized)) {
      first_resized = patch.entry;
    }
  }
  // first_block is a running sum, so a changed count shifts the entries behind it. If entry 2 of 5
  // is the first resized one, records 2, 3 and 4 are covered, and the codes from entry 2's first
  // block on.
  if (first_resized) {
    const std::uint64_t records_at = entries_at + kEntryBytes * *first_resized;
    ranges.push_back({records_at, kEntryBytes * (n - *first_resized)});
    const std::uint64_t codes_from = codes_at + 2 * std::uint64_t{directory.Entry(*first_resized).first_block};
    // If no code lies from here to the region's end there is nothing to add, and the unsigned
    // difference must not wrap.
    if (codes_from < region_end) ranges.push_back({codes_from, region_end - codes_from});
  }
  return NormalizeRanges(std::move(ranges), region_end);
}

MovePlan NoMoves(std::uint64_t archive_size) {
  MovePlan plan;
  plan.end = AppendPosition(archive_size);
  return plan;
}

MovePlan PlanBootstrap(const ArchiveDirectory& directory, std::uint64_t archive_size) {
  const std::size_t n = directory.EntryCount();
  MovePlan plan;
  plan.bootstrap = true;
  const std::uint64_t appends = AppendPosition(archive_size);
  std::uint64_t position = appends;
  std::size_t i = 0;
  // The total is tested before each entry, so the one that reaches kRoomToFree still moves whole.
  // Payloads of 100 and 50 bytes go to `appends` and `appends` + 100, and the plan ends at
  // `appends` + 150.
  for (; i < n && plan.moved_total < kRoomToFree; ++i) {
    if (directory.Entry(i).offset == NotPresentOffset) continue;
    plan.moves.emplace_back(i, position);
    const std::uint64_t length = PayloadLength(directory.CodesOf(i));
    position += length;
    plan.moved_total += length;
  }
  // data_start: the first entry from here on whose data is in the archive;
  // with none left, the moved data's first byte.
  while (i < n && directory.Entry(i).offset == NotPresentOffset) ++i;
  plan.data_start = i < n ? directory.Entry(i).offset : appends;
  plan.end = position;
  return plan;
}

bool PlanGrowth(const ArchiveDirectory& directory, MovePlan& plan) {
  const std::optional<std::uint64_t> lowest = LowestInPlace(directory, plan);
  if (!lowest) return false;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    // Entries may share one offset; all of them must move, or the lowest offset would not rise.
    // Each gets a place of its own at the end. With two entries at 100 and one at 300, both at 100
    // move and data_start becomes 300.
    if (directory.Entry(i).offset != *lowest || directory.CodesOf(i).empty()) continue;
    const bool moved = std::any_of(plan.moves.begin(), plan.moves.end(), [&](const auto& m) { return m.first == i; });
    if (moved) continue;
    const std::uint64_t length = PayloadLength(directory.CodesOf(i));
    plan.moves.emplace_back(i, plan.end);
    plan.end += length;
    plan.moved_total += length;
  }
  plan.grown = true;
  // With nothing left in place, the data begins where the moved data does.
  const std::optional<std::uint64_t> next = LowestInPlace(directory, plan);
  plan.data_start = next ? *next : LowestDataOffset(directory, plan);
  return true;
}

std::uint64_t LowestDataOffset(const ArchiveDirectory& directory, const MovePlan& plan) {
  // The first run's table lies at plan.end and bounds the result even when no entry has data.
  // Otherwise NotPresentOffset is the starting value, and is returned when there is no data at
  // all.
  std::uint64_t lowest = plan.bootstrap ? plan.end : NotPresentOffset;
  // A moved entry's data lies where the plan puts it (its last move counts).
  std::map<std::size_t, std::uint64_t> moved_to;
  for (const auto& [index, new_offset] : plan.moves) moved_to[index] = new_offset;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const auto moved = moved_to.find(i);
    const std::uint64_t offset = moved != moved_to.end() ? moved->second : directory.Entry(i).offset;
    if (offset != NotPresentOffset && !directory.CodesOf(i).empty()) lowest = std::min(lowest, offset);
  }
  return lowest;
}

bool PlanDirectoryRoom(const ArchiveDirectory& directory, std::uint64_t header_size, bool may_grow, MovePlan& plan) {
  plan.directory_end = header_size;
  if (may_grow) {
    // The work is done in the condition: PlanGrowth is called only while the directory does not
    // fit, and each call that returns true moves at least one more entry, so the loop ends.
    while (header_size > LowestDataOffset(directory, plan) && PlanGrowth(directory, plan)) {
    }
  }
  const std::uint64_t lowest = LowestDataOffset(directory, plan);
  if (header_size <= lowest) return true;
  // Data left in place below the directory's end cannot move here; nor is
  // there anything to begin behind the directory without a move or a table.
  if (LowestInPlace(directory, plan) || (!plan.bootstrap && plan.moves.empty())) return false;
  // Every byte of data moves (to where appends begin, one payload behind
  // the other, a first run's table behind them): it all begins behind the
  // directory's end instead, with room for the directory to grow.
  const std::uint64_t begins = header_size + kRoomBehindDirectory;
  // One shift for all moves and for the end keeps the payloads one behind the other. It is
  // positive, since header_size is above `lowest` here: with 5000 and 4000 it is 1000 plus
  // kRoomBehindDirectory.
  for (auto& move : plan.moves) move.second += begins - lowest;
  plan.end += begins - lowest;
  plan.data_start = begins;
  return true;
}

void MovePairsWithPlan(CapacityTable& table, const ArchiveDirectory& directory, const MovePlan& plan) {
  for (const auto& [index, new_offset] : plan.moves) {
    const std::uint64_t old_offset = directory.Entry(index).offset;
    const std::uint64_t length = PayloadLength(directory.CodesOf(index));
    // Several pairs may name the same offset. Each one found is set to the new offset, so the next
    // search finds another or none; a second entry moved from the same offset then finds none
    // left.
    while (const std::optional<CapacityTable::Pair> pair = table.FindCapacityPair(old_offset)) {
      table.SetCapacityPair(pair->index, new_offset, length);
    }
  }
  // Only after the moves: a pair of moved data may still have named a place below the directory's
  // end, and would be dropped instead of carried along.
  table.DropPairsBelow(plan.directory_end);
  if (plan.grown) table.SetDataStart(plan.data_start);
}

bool PayloadReachesTail(const ArchiveDirectory& directory, std::uint64_t archive_size) {
  const std::uint64_t tail = AppendPosition(archive_size);
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const std::uint64_t offset = directory.Entry(i).offset;
    const std::uint64_t length = PayloadLength(directory.CodesOf(i));
    // The offset is tested first, so NotPresentOffset never enters the sum. A payload that ends
    // exactly at `tail` does not reach into it.
    if (offset != NotPresentOffset && length != 0 && offset + length > tail) return true;
  }
  return false;
}

void RefuseDataOnTable(const ArchiveDirectory& directory, std::optional<std::size_t> table_entry) {
  if (!table_entry) return;
  const std::optional<std::size_t> on_table =
      FirstEntryMeeting(directory, directory.Entry(*table_entry).offset, kCapacityTableBytes, table_entry);
  if (on_table) {
    throw Failure(Msg::EntryOverlaps, {.other = CapacityTableFileName, .name = std::string(directory.NameOf(*on_table))});
  }
}

void RegionDigest::AddHeader(const std::vector<std::uint8_t>& header) {
  md5_.update(header.data(), static_cast<std::uint32_t>(header.size()));
}

void RegionDigest::AddRegion(const DirectoryWriter& writer, std::uint64_t from, std::uint64_t to,
                             const DirectoryWriter::RegionSink& copy) {
  writer.EncodeRegion(from, to, [&](const std::uint8_t* bytes, std::size_t length) {
    // `copy` is empty by default, and calling an empty std::function throws.
    if (copy) copy(bytes, length);
    md5_.update(bytes, static_cast<std::uint32_t>(length));
  });
}

NameDigest RegionDigest::Finish() {
  NameDigest digest{};
  md5_.finalize().digest(digest.data());
  return digest;
}

void WritePlaceholder(platform::File& archive, std::uint64_t placeholder) {
  // The whole array starts as zeros and StoreU64 fills the first 8 bytes, which leaves the rest
  // zero.
  std::uint8_t bytes[kDigestBytes] = {};
  StoreU64(bytes, placeholder);
  archive.Write(bytes, sizeof(bytes));
}

}  // namespace zra
