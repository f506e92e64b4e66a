// The edit plan of replace and add, on directories held in memory: what a
// patch changes in the header region, the header size it plans, the first
// run's room rule, the room a growing directory takes (and the capacity
// pairs in it), the spare room of an added file, where new entries go, and
// the stored data a run refuses to overwrite. And the data-overlap
// rules of the layout the plan and list count by.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/capacity_table.hpp"
#include "archive/data_layout.hpp"
#include "archive/directory_writer.hpp"
#include "archive/edit_plan.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"

namespace zra::test {
namespace {

// Checks planning arithmetic on directories built in memory, with no archive file behind them.
// DirectoryOf turns a short table of entries into a directory, and the results are compared either
// with what a DirectoryWriter encodes from the changed directory or with positions worked out by
// hand from AppendPosition. A MovePlan passes through several calls: PlanBootstrap or NoMoves
// begins it, PlanDirectoryRoom or PlanGrowth extends it, and LowestDataOffset and
// MovePairsWithPlan read it beside the directory, whose own offsets stay as they were. The last
// group covers range arithmetic and entries that share data. The tests have only constants in
// common, so they can run in any order.
constexpr std::uint64_t kMiB = 1024 * 1024;

struct Stored {
  std::string name;
  std::uint64_t size;    // stored raw: its payload is its blocks in full
  std::uint64_t offset;  // NotPresentOffset for an entry without data
};

// A directory as create lays it out: names and codes packed in entry order.
ArchiveDirectory DirectoryOf(const std::vector<Stored>& entries) {
  ArchiveDirectory directory;
  // Append returns the new entry's index, which SetOffset needs, so the index order is the order
  // of the list and tests can name entries by position.
  for (const Stored& e : entries) directory.SetOffset(directory.Append(e.name, e.size), e.offset);
  return directory;
}

bool Covered(const std::vector<ByteRange>& ranges, std::uint64_t at) {
  for (const ByteRange& r : ranges) {
    // Ranges are half open: a range of length 4 at offset 10 holds 10 to 13 and not 14, so ranges
    // that touch do not both claim a byte.
    if (at >= r.offset && at < r.offset + r.length) return true;
  }
  return false;
}

// The directory after `patches`, its new data stored raw at the same offset.
ArchiveDirectory Patched(ArchiveDirectory directory, const std::vector<EntryPatch>& patches) {
  for (const EntryPatch& p : patches) {
    // One code for each block: a patch to 200000 bytes gets 4 codes, since 3 blocks hold only
    // 196608. Their number is what moves the header size.
    const std::vector<std::uint16_t> codes(WideBlockCount(p.size), 0);
    // The directory came in by value, so the caller's copy keeps its old payloads and can still
    // serve as the state before the patch.
    directory.SetPayload(p.entry, directory.Entry(p.entry).offset, p.size, codes);
  }
  return directory;
}

// The block counts are 2, 2 and 1, five codes in all. The count-change tests rely on these
// numbers.
const std::vector<Stored> kThree = {{"a", 100000, 5000}, {"bb", 70000, 200000}, {"ccc", 10, 400000}};

TEST(EditPlan, ChangedHeaderRangesHoldEveryByteAPatchChanges) {
  // A patch names an entry by index and gives its new size. With blocks of 65536 bytes, entry 1
  // going from 70000 to 80000 stays at 2 blocks, while 300000 for entry 2 takes it from 1 block to
  // 5.
  struct Case {
    const char* what;
    std::vector<EntryPatch> patches;
    bool counts_change;
  };
  const std::vector<Case> cases = {
      {"same block count", {{1, 80000}}, false},
      {"two entries, same counts", {{2, 7}, {0, 131072}}, false},
      {"more blocks", {{1, 200000}}, true},
      {"fewer blocks, the first entry", {{0, 10}}, true},
      {"a later entry grows, an earlier one keeps its count", {{2, 300000}, {0, 90000}}, true},
  };
  const ArchiveDirectory before = DirectoryOf(kThree);
  const DirectoryWriter old_writer(before);
  const std::uint32_t old_size = *old_writer.HeaderSize();
  // The ranges are worked out from the layout the writer would produce, so they mean something
  // only if the old header has exactly that layout.
  ASSERT_TRUE(old_writer.LaysOutAsRead(old_size));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveDirectory after = Patched(before, c.patches);
    const std::optional<std::uint32_t> planned = PlannedHeaderSize(before, c.patches, false);
    // Both sides are optionals. Comparing them whole, with an assert, also guards the dereferences
    // of planned below.
    ASSERT_EQ(planned, DirectoryWriter(after).HeaderSize());
    // A size difference can stand for a count change here because no case takes blocks from one
    // entry and gives the same number to another, which would leave the total as it was.
    EXPECT_EQ(*planned != old_size, c.counts_change);

    const std::vector<ByteRange> ranges = ChangedHeaderRanges(before, c.patches, old_size, *planned);
    ASSERT_FALSE(ranges.empty());
    // The fixed header is in the ranges even when the header size stays the same, as in the first
    // two cases.
    EXPECT_EQ(ranges[0].offset, 0u);
    const std::vector<std::uint8_t> old_region = old_writer.EncodeRegion(0, old_size);
    const std::vector<std::uint8_t> new_region = DirectoryWriter(after).EncodeRegion(0, *planned);
    std::uint64_t covered = 0;
    // Walks to the longer of the two sizes, so that bytes which exist only before or only after
    // the patch are looked at too.
    for (std::uint64_t at = 0; at < std::max<std::uint64_t>(old_size, *planned); ++at) {
      // A position past the end of either region counts as changed. The size tests come first so
      // that neither vector is read out of bounds.
      const bool differs = at >= old_region.size() || at >= new_region.size() || old_region[at] != new_region[at];
      if (differs) {
        EXPECT_TRUE(Covered(ranges, at)) << "byte " << at << " changes outside the ranges";
      }
      // Counts positions, not range lengths, so a byte named by two ranges would still add one.
      covered += Covered(ranges, at) ? 1 : 0;
    }
    // The ranges name no more than the header, the patched entries' records
    // and codes, and, once a count changes, everything from there on.
    std::uint64_t most = kHeaderBytes;
    if (!c.counts_change) {
      // With two bytes for each code, the case that patches entries 2 and 0 allows two records
      // plus 2 * 1 and 2 * 2 bytes of codes. The old sizes serve because the counts are equal
      // before and after.
      for (const EntryPatch& p : c.patches) most += kEntryBytes + 2 * WideBlockCount(before.Entry(p.entry).size);
      // Equality closes the other side: the loop above shows that no changed byte is left out,
      // this shows that the ranges hold nothing beyond what the patches can touch.
      EXPECT_EQ(covered, most);
    }
  }
}

TEST(EditPlan, ChangedRangesOfACountChangeReachEveryLaterRecordAndCode) {
  const ArchiveDirectory before = DirectoryOf(kThree);
  const DirectoryWriter writer(before);
  const std::uint32_t old_size = *writer.HeaderSize();
  const std::vector<EntryPatch> patches = {{1, 200000}};  // 2 blocks become 4
  const std::uint32_t new_size = *PlannedHeaderSize(before, patches, false);
  // Two more blocks are two more codes of two bytes each; the names and the number of records stay
  // the same.
  EXPECT_EQ(new_size, old_size + 4);
  // The argument 3 is the number of entries, not an index. The result is where entry 0's record
  // begins, so one record further is entry 1.
  const std::uint64_t records = EntriesOffset(3) + kEntryBytes;  // entry 1's record
  // Entry 0 has 2 blocks, so its codes take the first 2 * 2 bytes and entry 1's follow.
  const std::uint64_t codes = writer.CodesAt() + 2 * 2;            // entry 1's codes
  // The second range takes in entry 2's record as well: its codes now begin after 2 + 4 blocks
  // instead of 2 + 2. The third runs to the end of the new header, since the codes behind entry 1
  // shift by four bytes.
  const std::vector<ByteRange> expected = {{0, kHeaderBytes}, {records, 2 * kEntryBytes}, {codes, new_size - codes}};
  const std::vector<ByteRange> ranges = ChangedHeaderRanges(before, patches, old_size, new_size);
  // An assert, because the loop indexes both vectors by the same i.
  ASSERT_EQ(ranges.size(), expected.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].offset, expected[i].offset) << i;
    EXPECT_EQ(ranges[i].length, expected[i].length) << i;
  }
}

TEST(EditPlan, PlannedHeaderSizeCountsTheTableAFirstRunAdds) {
  const ArchiveDirectory before = DirectoryOf(kThree);
  const std::vector<EntryPatch> patches = {{0, 10}, {0, 300000}};  // the last patch of an entry decides
  // Built from the second patch alone: 300000 bytes are 5 blocks, while the 10 bytes of the first
  // patch would have given 1 and a smaller header.
  ArchiveDirectory after = Patched(before, {{0, 300000}});
  // The table is an entry like the others, so it adds a record, a name and the codes of its own
  // blocks to the header. Passing true to PlannedHeaderSize has to account for the three together.
  after.Append(CapacityTableFileName, kCapacityTableBytes);
  EXPECT_EQ(PlannedHeaderSize(before, patches, true), DirectoryWriter(after).HeaderSize());
}

TEST(EditPlan, DirectoryLaidOutOtherwiseHasNoKnownRanges) {
  const ArchiveDirectory packed = DirectoryOf(kThree);
  const std::uint32_t size = *DirectoryWriter(packed).HeaderSize();
  EXPECT_TRUE(DirectoryWriter(packed).LaysOutAsRead(size));
  EXPECT_FALSE(DirectoryWriter(packed).LaysOutAsRead(size + 2)) << "a header_size of another layout";
  // A count changed in memory puts the entry's codes behind the others.
  const ArchiveDirectory moved_codes = Patched(packed, {{0, 300000}});
  // The size passed in is the directory's own, so the refusal comes from the order of the codes
  // and not from a wrong size.
  EXPECT_FALSE(DirectoryWriter(moved_codes).LaysOutAsRead(*DirectoryWriter(moved_codes).HeaderSize()));
}

// The plan takes entries from the front of the data until at least kRoomToFree bytes are on the
// move, and the data then begins at the first entry left in place. In the second case a and b give
// 10 MiB less 65536 bytes, so c is taken too and d at 13 MiB becomes the start.
TEST(EditPlan, FirstRunMovesAtLeastTenMebibytesOfLeadingData) {
  const std::uint64_t archive_size = 40 * kMiB;
  const std::uint64_t appends = AppendPosition(archive_size);
  struct Case {
    const char* what;
    std::vector<Stored> entries;
    std::vector<std::size_t> moved;
    std::uint64_t data_start;
  };
  const std::vector<Case> cases = {
      {"exactly 10 MiB", {{"a", 5 * kMiB, 4096}, {"b", 5 * kMiB, 4096 + 5 * kMiB}, {"c", kMiB, 20 * kMiB}},
       {0, 1}, 20 * kMiB},
      {"one block short of it takes the next entry",
       {{"a", 5 * kMiB, 4096}, {"b", 5 * kMiB - 65536, 6 * kMiB}, {"c", 65536, 12 * kMiB}, {"d", kMiB, 13 * kMiB}},
       {0, 1, 2}, 13 * kMiB},
      {"entries without data neither move nor start the data",
       {{"a", 11 * kMiB, 4096}, {"b", 10, NotPresentOffset}, {"c", kMiB, 15 * kMiB}}, {0}, 15 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveDirectory directory = DirectoryOf(c.entries);
    const MovePlan plan = PlanBootstrap(directory, archive_size);
    EXPECT_TRUE(plan.bootstrap);
    std::vector<std::size_t> moved;
    std::uint64_t to = appends;
    for (const auto& [entry, offset] : plan.moves) {
      moved.push_back(entry);
      EXPECT_EQ(offset, to) << "moved entries lie one behind the other from the append position";
      // Moves are packed by stored length, taken from the codes, without gaps or spare room
      // between them.
      to += PayloadLength(directory.CodesOf(entry));
    }
    EXPECT_EQ(moved, c.moved);
    EXPECT_GE(plan.moved_total, kRoomToFree);
    // The end follows the last moved payload, which is where the next thing to be appended goes.
    EXPECT_EQ(plan.end, to);
    EXPECT_EQ(plan.data_start, c.data_start);
    // Works the start out again from the directory and the moves, so the field kept in the plan
    // cannot drift from the moves it describes.
    EXPECT_EQ(LowestDataOffset(directory, plan), c.data_start);
  }
}

// When no stored data stays behind the moved entries, there is no old offset left to serve as the
// start. An entry with size 0 but a real offset is still listed as moved, adding nothing to the
// total, whereas one at NotPresentOffset is left out.
TEST(EditPlan, FirstRunWithoutTenMebibytesBehindMovesAllTheDataThereIs) {
  const std::uint64_t archive_size = 40 * kMiB;
  const std::uint64_t appends = AppendPosition(archive_size);
  struct Case {
    const char* what;
    std::vector<Stored> entries;
    std::vector<std::size_t> moved;
  };
  const std::vector<Case> cases = {
      {"no entries", {}, {}},
      {"only entries without data", {{"a", 0, 4096}, {"b", 10, NotPresentOffset}}, {0}},
      {"less than 10 MiB", {{"a", 9 * kMiB, 4096}}, {0}},
      {"exactly 10 MiB, nothing behind", {{"a", 10 * kMiB, 4096}}, {0}},
      {"a missing entry behind", {{"a", 10 * kMiB, 4096}, {"b", 10, NotPresentOffset}}, {0}},
      {"runs out one block short", {{"a", 5 * kMiB, 4096}, {"b", 5 * kMiB - 65536, 6 * kMiB}, {"c", 65536, 12 * kMiB}},
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveDirectory directory = DirectoryOf(c.entries);
    const MovePlan plan = PlanBootstrap(directory, archive_size);
    EXPECT_TRUE(plan.bootstrap);
    std::vector<std::size_t> moved;
    std::uint64_t total = 0;
    for (const auto& [entry, offset] : plan.moves) {
      moved.push_back(entry);
      EXPECT_EQ(offset, appends + total);
      total += PayloadLength(directory.CodesOf(entry));
    }
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(plan.moved_total, total);
    EXPECT_EQ(plan.end, appends + total) << "the table goes behind the moved data";
    EXPECT_EQ(plan.data_start, appends) << "the data begins where the moved data does";
    // Holds for an empty directory as well, where the append position stands in for the lowest
    // data.
    EXPECT_EQ(LowestDataOffset(directory, plan), appends);
  }
}

// The directory's room: the lowest data moves until it fits; when all the
// data moves and it still does not, the moved data begins behind it, with
// room for the directory to grow.
TEST(EditPlan, DirectoryRoomMovesDataAndBeginsMovedDataBehindTheDirectory) {
  // Puts the append position well behind b's data, which ends at 135536, so header sizes can be
  // chosen that lie before, between and after the stored data.
  const std::uint64_t size = 300000;
  const std::uint64_t appends = AppendPosition(size);
  // Entry e has the lowest offset but no blocks, so it does not limit the directory: a header of
  // 4000 bytes fits in front of a although e is recorded at 2000.
  const ArchiveDirectory directory = DirectoryOf({{"a", 65536, 4000}, {"b", 65536, 70000}, {"e", 0, 2000}});
  // Each case plans for one header size. At 4001 the header reaches one byte into a, so a moves
  // and b's 70000 becomes the start; at 70001 b has to go too. With may_grow false an ordinary run
  // has to report that it does not fit, while a first run still succeeds because it moves data
  // anyway.
  struct Case {
    const char* what;
    bool bootstrap;
    std::uint64_t header_size;
    bool may_grow;
    bool fits;
    std::vector<std::pair<std::size_t, std::uint64_t>> moves;
    std::uint64_t data_start;
    std::uint64_t end;  // where appends (or a first run's table) go
  };
  // Past the old end, the moved data begins behind the directory and the
  // room it keeps to grow into.
  const std::uint64_t past_end = appends + 5000;
  const std::uint64_t behind = past_end + kRoomBehindDirectory;
  // One byte beyond where both payloads would end if they were simply packed at the append
  // position. The new start has to be worked out from the header size, not from the end of the
  // moved data.
  const std::uint64_t past_moved = appends + 2 * 65536 + 1;
  const std::uint64_t behind_moved = past_moved + kRoomBehindDirectory;
  // A first run moves the empty entry too (its offset is in the archive).
  const std::vector<std::pair<std::size_t, std::uint64_t>> first_run_moves = {
      {0, behind}, {1, behind + 65536}, {2, behind + 2 * 65536}};
  const std::vector<Case> cases = {
      {"fits as it lies", false, 4000, true, true, {}, 0, appends},
      {"a replace does not grow", false, 4001, false, false, {}, 0, appends},
      {"the lowest entry moves", false, 4001, true, true, {{0, appends}}, 70000, appends + 65536},
      {"both move", false, 70001, true, true, {{0, appends}, {1, appends + 65536}}, appends, appends + 2 * 65536},
      {"past the old end: the moved data begins behind it", false, past_end, true, true,
       {{0, behind}, {1, behind + 65536}}, behind, behind + 2 * 65536},
      {"past the moved data's own end", false, past_moved, true, true, {{0, behind_moved}, {1, behind_moved + 65536}},
       behind_moved, behind_moved + 2 * 65536},
      {"a first run's table too", true, past_end, true, true, first_run_moves, behind, behind + 2 * 65536},
      {"a first run of replace", true, past_end, false, true, first_run_moves, behind, behind + 2 * 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovePlan plan = c.bootstrap ? PlanBootstrap(directory, size) : NoMoves(size);
    // Kept from before the call, because a plan that moves nothing must leave this field alone.
    const std::uint64_t data_start = plan.data_start;
    EXPECT_EQ(PlanDirectoryRoom(directory, c.header_size, c.may_grow, plan), c.fits);
    // Set even when the directory does not fit, so it is checked before the early continue.
    EXPECT_EQ(plan.directory_end, c.header_size);
    if (!c.fits) continue;
    EXPECT_EQ(plan.moves, c.moves);
    // The rule the whole plan serves: no stored data may begin before the directory ends.
    EXPECT_GE(LowestDataOffset(directory, plan), c.header_size);
    // The condition reads as (grown or bootstrap) ? case value : earlier value. The 0 in the first
    // two cases is therefore a filler that is not compared.
    EXPECT_EQ(plan.data_start, plan.grown || c.bootstrap ? c.data_start : data_start);
    EXPECT_EQ(plan.end, c.end);
  }
}

// Capacity pairs in the room the directory grows into: a moved entry's go
// along with it, the others are dropped, and the pairs behind the directory
// stay as they are.
TEST(EditPlan, PairsInTheRoomTheDirectoryTakesMoveOrGo) {
  const std::uint64_t size = 1000000;
  const std::uint64_t appends = AppendPosition(size);
  const ArchiveDirectory directory =
      DirectoryOf({{"a", 65536, 9000}, {"b", 65536, 200000}, {"e", 0, 5000}, {"f", 65536, 400000}});
  // Pair indices follow the order of appending, and IgnorePair below refers to them by number.
  CapacityTable table = CapacityTable::InitCapacityTable();
  table.AppendCapacityPair(5000, 4000);     // 0: an emptied entry's room, just behind the directory
  table.AppendCapacityPair(9000, 100000);   // 1: a's room
  table.AppendCapacityPair(200000, 70000);  // 2: b's room, beyond the directory's end
  table.AppendCapacityPair(6000, 3000);     // 3: no entry's, set aside as untrusted
  table.AppendCapacityPair(400000, 90000);  // 4: f's
  // Pairs 3 and 4 are both set aside, one on each side of the directory's new end, to show that
  // position decides which is dropped and that the mark goes with the one kept.
  table.IgnorePair(3);
  table.IgnorePair(4);

  MovePlan plan = NoMoves(size);
  // 9001 is one byte past a's offset, the smallest header that forces a to move. Offsets 5000,
  // 6000 and 9000 now fall inside the directory, 200000 and 400000 do not.
  ASSERT_TRUE(PlanDirectoryRoom(directory, 9001, true, plan));
  ASSERT_EQ(plan.moves, (std::vector<std::pair<std::size_t, std::uint64_t>>{{0, appends}}));
  // Needs the finished plan: it reads both the directory's new end and the new offsets of the
  // moved entries.
  MovePairsWithPlan(table, directory, plan);

  // Of five pairs, those at 5000 and 6000 go. The one at 9000 now reads appends with 65536, the
  // bytes a stores, because its old room of 100000 belonged to the old place.
  ASSERT_EQ(table.PairCount(), 3u);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {appends, 65536}, {200000, 70000}, {400000, 90000}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table.DataOffsetOf(i), expected[i].first) << i;
    EXPECT_EQ(table.CapacityOf(i), expected[i].second) << i;
  }
  EXPECT_EQ(table.FindCapacityPair(appends)->index, 0u) << "a's pair went along";
  EXPECT_EQ(table.FindCapacityPair(200000)->index, 1u);
  EXPECT_FALSE(table.FindCapacityPair(400000)) << "a pair set aside stays so under its new index";
  EXPECT_FALSE(table.FindCapacityPair(5000));
  EXPECT_FALSE(table.FindCapacityPair(9000));
  EXPECT_EQ(table.DataStart(), 200000u);
  // A pair appended afterwards lies behind the kept ones.
  ASSERT_TRUE(table.AppendCapacityPair(appends + 70000, 1000));
  // The index is 3 because the pair set aside still takes up a slot, although looking it up finds
  // nothing.
  EXPECT_EQ(table.FindCapacityPair(appends + 70000)->index, 3u);
}

// The spare room is the stored size rounded up to a multiple of 4096 and capped at 131072. So
// 100000 gives 25 * 4096 = 102400, and 131073, which would round to 135168, gets the cap.
TEST(EditPlan, SpareRoomOfAnAddedFileFollowsItsStoredSize) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 0},         {1, 4096},      {4095, 4096},     {4096, 4096},   {4097, 8192},
      {100000, 102400}, {131071, 131072}, {131072, 131072}, {131073, 131072}, {5 * kMiB, 131072},
  };
  for (const auto& [stored, spare] : cases) EXPECT_EQ(SpareRoomOfAdded(stored), spare) << stored;
}

// One call frees one offset, so the entries recorded there must leave together; otherwise the one
// left behind would keep the data start at 3000. Each gets a place of its own at the end, which
// undoes the sharing.
TEST(EditPlan, GrowthMovesTheLowestDataWithEveryEntrySharingIt) {
  const ArchiveDirectory directory =
      DirectoryOf({{"a", 65536, 9000}, {"b", 65536, 3000}, {"c", 65536, 3000}, {"d", 0, 100}});
  MovePlan plan = NoMoves(100000);
  EXPECT_EQ(LowestDataOffset(directory, plan), 3000u) << "an entry without blocks holds no data";
  ASSERT_TRUE(PlanGrowth(directory, plan));
  ASSERT_EQ(plan.moves.size(), 2u);
  EXPECT_EQ(plan.moves[0], std::make_pair(std::size_t{1}, AppendPosition(100000)));
  EXPECT_EQ(plan.moves[1], std::make_pair(std::size_t{2}, AppendPosition(100000) + 65536));
  EXPECT_TRUE(plan.grown);
  EXPECT_EQ(plan.data_start, 9000u);
  EXPECT_EQ(LowestDataOffset(directory, plan), 9000u);
  // The second call takes a, the last entry with data at its old place. Entry d has no blocks and
  // does not count, so a third call finds nothing to move.
  ASSERT_TRUE(PlanGrowth(directory, plan));
  EXPECT_EQ(plan.moves.size(), 3u);
  EXPECT_EQ(LowestDataOffset(directory, plan), AppendPosition(100000)) << "the moved data is lowest now";
  EXPECT_FALSE(PlanGrowth(directory, plan)) << "everything with data moves already";
}

// A payload may end exactly where the closing digest begins. With the archive one byte shorter,
// its last byte falls on the digest. Entries without stored bytes do not count, even with an
// offset of 5000 in an archive of 100 bytes.
TEST(EditPlan, PayloadReachingTheLastSixteenBytes) {
  EXPECT_FALSE(PayloadReachesTail(DirectoryOf({{"a", 65536, 1000}}), 1000 + 65536 + kDigestBytes));
  EXPECT_TRUE(PayloadReachesTail(DirectoryOf({{"a", 65536, 1000}}), 1000 + 65536 + kDigestBytes - 1));
  EXPECT_FALSE(PayloadReachesTail(DirectoryOf({{"a", 0, 5000}, {"b", 1, NotPresentOffset}}), 100));
}

TEST(EditPlan, NewEntriesGoInNameOrderBeforeTheTable) {
  ArchiveDirectory directory = DirectoryOf({{"b", 1, 100}, {"d", 1, 200}, {CapacityTableFileName, 1, 300}});
  const std::vector<std::pair<std::string_view, std::uint64_t>> names = {
      {"a", 5}, {"c", 6}, {"d", 7}, {"e", 8}, {CapacityTableFileName, 9}};
  // The result is indexed by position in the directory after the insertions, not by position in
  // names: "c" is the second name given but its flag is at index 2, behind "a" and "b".
  const std::vector<bool> added = AddEntriesInNameOrder(directory, names);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) order.emplace_back(directory.NameOf(i));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e", CapacityTableFileName}));
  EXPECT_EQ(added, (std::vector<bool>{true, false, true, false, true, false}));
  // A new entry has its size but no place yet; its data has still to be written.
  EXPECT_EQ(directory.Entry(0).offset, NotPresentOffset);
  EXPECT_EQ(directory.Entry(0).size, 5u);
  // Index 3 is "d", which the archive already had with size 1. The 7 passed in names does not
  // replace it.
  EXPECT_EQ(directory.Entry(3).size, 1u) << "an entry the archive has keeps its data";
}

TEST(EditPlan, DataOnTheTableIsRefused) {
  const std::uint64_t table_at = 10 * kMiB;
  const std::uint64_t table_end = table_at + kCapacityTableBytes;
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t size;
    bool refused;
  };
  // Both ranges are half open, so touching at either end is allowed and a single shared byte is
  // refused. An entry that stores nothing, or has no offset, cannot overlap wherever it points.
  const std::vector<Case> cases = {
      {"ends where the table begins", table_at - 65536, 65536, false},
      {"begins where the table ends", table_end, 65536, false},
      {"reaches into the table", table_at - 65536, 2 * 65536, true},
      {"begins at the table", table_at, 65536, true},
      {"begins inside the table", table_end - 1, 65536, true},
      {"stores no bytes inside it", table_at + 10, 0, false},
      {"not present", NotPresentOffset, 65536, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ArchiveDirectory directory =
        DirectoryOf({{"first", 65536, 4096}, {CapacityTableFileName, kCapacityTableBytes, table_at}, {"x", c.size, c.offset}});
    try {
      RefuseDataOnTable(directory, 1);
      // Reached only when the call returned, so it fails the cases that should have been refused;
      // the handler does the reverse for cases that should have passed.
      EXPECT_FALSE(c.refused);
    } catch (const Failure& failure) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(failure.Id(), Msg::EntryOverlaps);
      EXPECT_EQ(failure.GetFacts().name, "x");
      EXPECT_EQ(failure.GetFacts().other, CapacityTableFileName);
    }
    // Runs for the overlapping cases too: without a table index the same directory has to be
    // accepted.
    EXPECT_NO_THROW(RefuseDataOnTable(directory, std::nullopt)) << "no table, nothing to refuse";
  }
}

TEST(EditPlan, RegionDigestInPartsIsTheHeaderDigest) {
  const ArchiveDirectory directory = DirectoryOf(kThree);
  const DirectoryWriter writer(directory);
  const std::vector<std::uint8_t> header = EncodeHeader(writer.Header());
  // These bytes begin behind the fixed header, which is why the split is reduced by kHeaderBytes
  // when it indexes into them below.
  const std::vector<std::uint8_t> region = writer.EncodeDirectory();
  const NameDigest whole = DigestOfHeaderRegion(header, region);
  const std::uint64_t end = *writer.HeaderSize();
  // The first and last splits leave one of the two parts empty; the others cut inside a record,
  // between records and at the start of the codes. The digest must not depend on where the cut
  // falls.
  for (const std::uint64_t split : {kHeaderBytes, kHeaderBytes + 1, EntriesOffset(3) + kEntryBytes, writer.CodesAt(), end}) {
    SCOPED_TRACE(split);
    RegionDigest parts;
    parts.AddHeader(header);
    // The parts have to be added in file order, header first, and each must begin where the
    // previous one ended.
    parts.AddRegion(writer, kHeaderBytes, split);
    RegionDigest taken_on = parts;  // as the rewrite takes it from the thread that began it
    std::vector<std::uint8_t> copied;
    // The callback sees the bytes of this call alone, so what it collects starts at the split and
    // not at the beginning of the region.
    taken_on.AddRegion(writer, split, end, [&](const std::uint8_t* bytes, std::size_t length) {
      copied.insert(copied.end(), bytes, bytes + length);
    });
    EXPECT_EQ(taken_on.Finish(), whole);
    EXPECT_EQ(copied, std::vector<std::uint8_t>(region.begin() + static_cast<std::ptrdiff_t>(split - kHeaderBytes), region.end()));
  }
}

TEST(DataLayoutRanges, MeetingAndCovering) {
  struct Meet {
    std::uint64_t a, a_length, b, b_length;
    bool meet;
  };
  for (const Meet& m : std::vector<Meet>{{0, 10, 10, 5, false},
                                         {0, 11, 10, 5, true},
                                         {12, 1, 10, 5, true},
                                         {15, 1, 10, 5, false},
                                         {12, 0, 10, 5, false},
                                         {10, 5, 12, 0, false},
                                         {10, 5, 10, 5, true}}) {
    EXPECT_EQ(RangesMeet(m.a, m.a_length, m.b, m.b_length), m.meet) << m.a << "+" << m.a_length << " " << m.b << "+"
                                                                     << m.b_length;
    // The same pair the other way round: the answer may not depend on which range is named first.
    EXPECT_EQ(RangesMeet(m.b, m.b_length, m.a, m.a_length), m.meet);
  }
  const std::vector<DataRange> ranges = {{50, 60}, {10, 20}, {15, 30}, {100, 200}, {5, 8}};
  // A DataRange is a begin and an end, not an offset and a length. The ranges may be unsorted and
  // overlap: 10-20 and 15-30 count once as 20 bytes, for 133 in total.
  EXPECT_EQ(CoveredBytes(ranges, 0, 1000), 3u + 20 + 10 + 100);
  // Only 12-30, 50-60 and 100-150 are left inside the window, and 5-8 falls out entirely.
  EXPECT_EQ(CoveredBytes(ranges, 12, 150), 18u + 10 + 50) << "clipped to [low, high)";
  EXPECT_EQ(CoveredBytes({}, 0, 10), 0u);
  // Turns offset and length into begin and end, keeps the input order, and drops what has no
  // offset or no bytes.
  EXPECT_EQ(StoredRanges({{100, 5}, {NotPresentOffset, 7}, {200, 0}, {50, 1}}),
            (std::vector<DataRange>{{100, 105}, {50, 51}}));
}

// The data lies at 1000-66536 for a, 70000-135536 for b and 60000-125536 for c. Byte 66000 is in
// both a and c, so excepting a gives c, while 125535 is the last byte of c and also within b.
// Entry d has no offset and meets nothing.
TEST(DataLayoutRanges, FirstEntryMeetingInEntryOrder) {
  const ArchiveDirectory directory =
      DirectoryOf({{"a", 65536, 1000}, {"b", 65536, 70000}, {"c", 65536, 60000}, {"d", 65536, NotPresentOffset}});
  EXPECT_EQ(FirstEntryMeeting(directory, 66000, 10, std::nullopt), 0u);
  EXPECT_EQ(FirstEntryMeeting(directory, 66000, 10, 0), 2u) << "the excepted entry is passed over";
  EXPECT_EQ(FirstEntryMeeting(directory, 68000, 1, std::nullopt), 2u);
  EXPECT_EQ(FirstEntryMeeting(directory, 125535, 1, std::nullopt), 1u) << "b comes before c, whose data it meets too";
  EXPECT_EQ(FirstEntryMeeting(directory, 200000, 10, std::nullopt), std::nullopt);
}

// Entries decode to the same bytes only with the same offset, codes and
// size, and only taken entries count: the first taken one of each data is
// the one the others take their bytes from.
TEST(DataLayoutRanges, FirstSharersOfTheSameBytes) {
  // Stored raw: the size sets the codes, 65536 and 65000 bytes both one
  // block of code 0.
  const ArchiveDirectory directory = DirectoryOf({{"a", 65536, 1000},
                                                  {"b", 65000, 1000},
                                                  {"c", 65536, 1000},
                                                  {"d", 70000, 1000},
                                                  {"e", 65536, 1000},
                                                  {"f", 65536, NotPresentOffset},
                                                  {"g", 0, 1000},
                                                  {"h", 0, 1000},
                                                  {"i", 65536, 90000}});
  // The expected value is, for each entry, the index of the one it can copy from, or none if it
  // must be decoded itself. With a left out, c takes over as the source and e points to 2 instead
  // of 0.
  struct Case {
    const char* label;
    std::vector<bool> taken;
    std::vector<std::optional<std::size_t>> first;
  };
  const std::optional<std::size_t> none;
  for (const Case& c : std::vector<Case>{
           {"all taken", std::vector<bool>(9, true), {none, none, 0, none, 0, none, none, none, none}},
           {"the first not taken", {false, true, true, true, true, true, true, true, true},
            {none, none, none, none, 2, none, none, none, none}},
           {"only one of them taken", {false, true, false, true, true, true, true, true, true},
            {none, none, none, none, none, none, none, none, none}},
       }) {
    EXPECT_EQ(FirstSharers(directory, c.taken), c.first) << c.label;
  }
  // Other codes at the same offset and size.
  ArchiveDirectory coded = DirectoryOf({{"a", 70000, 1000}, {"b", 70000, 1000}, {"c", 70000, 1000}});
  const std::vector<std::uint16_t> compressed = {500, 400};
  coded.SetPayload(1, 1000, 70000, compressed);
  coded.SetPayload(2, 1000, 70000, compressed);
  // Entry 0 agrees in offset and size but has other codes, so it cannot be the source; entry 2
  // points to 1.
  EXPECT_EQ(FirstSharers(coded, std::vector<bool>(3, true)),
            (std::vector<std::optional<std::size_t>>{none, none, 1}));
}

// The asker's codes tell whether it is itself among the users counted at that offset. An entry
// with blocks is shared only if there is a second user, a blockless one as soon as there is any.
TEST(DataLayoutRanges, OffsetUsersFollowMovedEntries) {
  ArchiveDirectory directory = DirectoryOf({{"a", 65536, 1000}, {"b", 65536, 1000}, {"c", 65536, 70000}, {"e", 0, 70000}});
  OffsetUsers users(directory);
  EXPECT_TRUE(users.SharedByOthers(1000, directory.CodesOf(0)));
  EXPECT_FALSE(users.SharedByOthers(70000, directory.CodesOf(2))) << "an entry without blocks is no user";
  EXPECT_TRUE(users.SharedByOthers(70000, directory.CodesOf(3))) << "a blockless entry there meets c";
  // b moves to the end: a is alone at 1000, and b alone where it went.
  users.Remove(1000, directory.CodesOf(1));
  // A move is a Remove at the old offset and an Add at the new one, with the same codes. Leaving
  // out the Remove would keep a looking shared at 1000.
  users.Add(500000, directory.CodesOf(1));
  EXPECT_FALSE(users.SharedByOthers(1000, directory.CodesOf(0)));
  EXPECT_FALSE(users.SharedByOthers(500000, directory.CodesOf(1)));
  users.Add(500000, directory.CodesOf(0));
  EXPECT_TRUE(users.SharedByOthers(500000, directory.CodesOf(1)));
  users.Remove(500000, directory.CodesOf(0));
  users.Remove(500000, directory.CodesOf(1));
  // Asked with no codes, a single user left behind would make this true, so false shows that the
  // count is back to zero.
  EXPECT_FALSE(users.SharedByOthers(500000, {}));
}

}  // namespace
}  // namespace zra::test
