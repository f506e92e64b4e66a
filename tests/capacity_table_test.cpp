// The capacity table replace keeps inside archives: its image, the pair
// operations and the checks a stored table must pass when loaded.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/byte_order.hpp"
#include "archive/capacity_table.hpp"
#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

// Carries capacity tables between objects and raw bytes: Image writes a table to an empty file and
// reads it back, WriteArchiveWithTable plants such bytes, edited where a test needs it, and Load
// reads them through an archive entry. The tests index the bytes by hand: magic at 0, version at
// 4, pair count at 8, data start at 16, then from 32 on 16 bytes a pair, offset before capacity.
// Load opens a.zra, so a test has to write that file first. The table's place is not 0, so code
// that ignored the offset would meet the filler bytes.
constexpr std::uint64_t kTableAt = 1000;  // where test archives keep the table

// Offsets of the non-zero bytes of `image`.
std::vector<std::size_t> NonZeroBytes(const std::vector<std::uint8_t>& image) {
  // Positions instead of values: an empty result proves a stretch to be all zero, and a failed
  // comparison shows where the stray byte lies.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (image[i] != 0) at.push_back(i);
  }
  return at;
}

std::uint64_t U64At(const std::vector<std::uint8_t>& image, std::size_t at) { return LoadU64(image.data() + at); }

// An archive file with `image` stored at kTableAt and a stand-in digest after it.
void WriteArchiveWithTable(const TempDir& dir, const std::vector<std::uint8_t>& image) {
  // The file ends 16 bytes past the table, so a load that took the last bytes of the file for the
  // table would read the wrong ones.
  std::string bytes(kTableAt, 'd');
  bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
  bytes += "0123456789abcdef";
  dir.WriteFile("a.zra", bytes);
}

// The table's bytes as WriteCapacityTable stores them.
std::vector<std::uint8_t> Image(const CapacityTable& table) {
  TempDir dir;
  dir.WriteFile("t", "");
  {
    // The inner scope ends the handle's life before the file is read back by its path.
    platform::File file((dir / "t").string(), platform::OpenMode::ReadWrite);
    EXPECT_TRUE(file.IsOpen());
    table.WriteCapacityTable(file, 0);
  }
  const std::string bytes = ReadFileBytes(dir / "t");
  return {bytes.begin(), bytes.end()};
}

// Size and offset are what the entry claims, independent of what the file holds, so a wrong size
// can be tried on an image of the right length. Whatever LoadCapacityTable throws passes through
// to the caller.
CapacityTable Load(const TempDir& dir, std::uint64_t size = kCapacityTableBytes, std::uint64_t offset = kTableAt) {
  platform::File archive((dir / "a.zra").string(), platform::OpenMode::Read);
  EXPECT_TRUE(archive.IsOpen());
  return CapacityTable::LoadCapacityTable(archive, archive.Size(), ArchiveEntry{.size = size, .offset = offset},
                                          std::vector<std::uint16_t>(24, 0));
}

TEST(CapacityTable, NewTableImageAndItsWrittenForm) {
  CapacityTable table = CapacityTable::InitCapacityTable();
  EXPECT_EQ(table.PairCount(), 0u);
  EXPECT_FALSE(table.FindCapacityPair(0).has_value()) << "unused pairs are zero but not in use";

  // Each of the eight bytes is different and none is zero, so the list of non-zero positions below
  // shows the whole field and a swapped byte order would change the value read back.
  table.SetDataStart(0x0102030405060708);

  TempDir dir;
  // The file ends 16 bytes after the place of the table. The write has to overwrite those 16 and
  // then grow the file, which the size check below confirms: 1000 bytes and the table, nothing
  // behind it.
  dir.WriteFile("a.zra", std::string(kTableAt + 16, 'd'));
  {
    platform::File archive((dir / "a.zra").string(), platform::OpenMode::ReadWrite);
    ASSERT_TRUE(archive.IsOpen());
    table.WriteCapacityTable(archive, kTableAt);
  }
  const std::string bytes = ReadFileBytes(dir / "a.zra");
  ASSERT_EQ(bytes.size(), kTableAt + kCapacityTableBytes);
  EXPECT_EQ(bytes.substr(0, kTableAt), std::string(kTableAt, 'd'));
  // Byte 4 alone is set in the version field, so the value 1 is stored lowest byte first. The pair
  // count at 8 to 15 is 0 and adds no position to the list.
  const std::vector<std::uint8_t> written(bytes.begin() + kTableAt, bytes.end());
  // Magic (0-3), version (4) and the eight data_start bytes (16-23).
  EXPECT_EQ(NonZeroBytes(written), (std::vector<std::size_t>{0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(std::memcmp(written.data(), "ZRAE", 4), 0);
  EXPECT_EQ(LoadU32(written.data() + 4), 1u);
  EXPECT_EQ(U64At(written, 16), 0x0102030405060708u);
}

TEST(CapacityTable, AppendsInOrder) {
  CapacityTable table = CapacityTable::InitCapacityTable();
  // The offsets are not in ascending order, so a table that sorted its pairs would fail. One
  // offset needs more than 32 bits, and the capacities include 0 and the largest 64-bit value,
  // neither of which may be taken as a mark for an unused pair.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs = {
      {0x100, 10}, {0x2000000000, 0}, {7, 0xFFFFFFFFFFFFFFFF}, {0x55, 131072}};
  for (const auto& [offset, capacity] : pairs) ASSERT_TRUE(table.AppendCapacityPair(offset, capacity));
  EXPECT_EQ(table.PairCount(), pairs.size());
  const std::vector<std::uint8_t> image = Image(table);
  EXPECT_EQ(U64At(image, 8), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    // Pair 2, for instance, has its offset at 32 + 32 = 64 and its capacity at 72.
    EXPECT_EQ(U64At(image, 32 + 16 * i), pairs[i].first);
    EXPECT_EQ(U64At(image, 32 + 16 * i + 8), pairs[i].second);
    const auto found = table.FindCapacityPair(pairs[i].first);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->index, i);
    EXPECT_EQ(found->capacity, pairs[i].second) << "a capacity of 0 is still a found pair";
  }
  EXPECT_FALSE(table.FindCapacityPair(0x101).has_value());
  EXPECT_EQ(NonZeroBytes(std::vector<std::uint8_t>(image.begin() + 32 + 16 * pairs.size(), image.end())),
            std::vector<std::size_t>{});
}

// Pairs sharing a data_offset: the first in index order is the one found,
// also after pairs have been overwritten.
TEST(CapacityTable, FirstMatchWins) {
  // The offsets by index are now 100, 200, 100, 100. The steps below build on each other: moving
  // index 0 to 300 leaves 2 as the first match for 100, moving 2 to 400 leaves 3, and moving 3 to
  // 500 leaves none. Any lookup structure kept beside the pairs must follow each of these changes.
  CapacityTable table = CapacityTable::InitCapacityTable();
  ASSERT_TRUE(table.AppendCapacityPair(100, 1));
  ASSERT_TRUE(table.AppendCapacityPair(200, 2));
  ASSERT_TRUE(table.AppendCapacityPair(100, 3));
  ASSERT_TRUE(table.AppendCapacityPair(100, 4));

  struct Expect {
    std::uint64_t offset;
    bool found;
    std::size_t index;
    std::uint64_t capacity;
  };
  // A failed ASSERT in here leaves only the lambda: the rest of that step is skipped, but the test
  // goes on to the next one. Index and capacity are ignored where found is false.
  auto check = [&](const char* step, const std::vector<Expect>& expectations) {
    SCOPED_TRACE(step);
    for (const Expect& e : expectations) {
      SCOPED_TRACE("offset " + std::to_string(e.offset));
      const auto found = table.FindCapacityPair(e.offset);
      ASSERT_EQ(found.has_value(), e.found);
      if (!e.found) continue;
      EXPECT_EQ(found->index, e.index);
      EXPECT_EQ(found->capacity, e.capacity);
    }
  };
  check("appended", {{100, true, 0, 1}, {200, true, 1, 2}});
  table.SetCapacityPair(0, 300, 5);  // the file at 100 moved to 300
  check("first pair moved away", {{100, true, 2, 3}, {300, true, 0, 5}, {200, true, 1, 2}});
  table.SetCapacityPair(2, 100, 6);  // same place, new room
  check("second match given new room", {{100, true, 2, 6}});
  table.SetCapacityPair(2, 400, 7);
  check("second match moved away", {{100, true, 3, 4}, {400, true, 2, 7}});
  table.SetCapacityPair(3, 500, 8);
  check("no match left", {{100, false, 0, 0}, {500, true, 3, 8}});
  // The overwritten pair held 200, so that offset must vanish in the same call that makes 100
  // findable again.
  table.SetCapacityPair(1, 100, 9);
  check("an earlier pair takes the offset", {{100, true, 1, 9}, {200, false, 0, 0}});
  // Index 0 is lower than index 1, which also holds 100, so it wins although it was set later; 300
  // had no other pair and is gone.
  table.SetCapacityPair(0, 100, 10);
  check("the first pair takes it back", {{100, true, 0, 10}, {300, false, 0, 0}});
  EXPECT_EQ(table.PairCount(), 4u);
}

TEST(CapacityTable, AppendOnFullTableChangesNothing) {
  CapacityTable table = CapacityTable::InitCapacityTable();
  // 98302 pairs are the most that fit: the last starts at 32 + 16 * 98301 = 1572848 and ends at
  // 1572864. Offsets from 1000 up keep 7 unused for the refused append.
  for (std::uint64_t i = 0; i < 98302; ++i) ASSERT_TRUE(table.AppendCapacityPair(1000 + i, i));
  ASSERT_EQ(table.PairCount(), 98302u);
  ASSERT_EQ(U64At(Image(table), 32 + 16 * 98301), 1000u + 98301u) << "the last pair fills the image";
  const std::vector<std::uint8_t> before = Image(table);
  EXPECT_FALSE(table.AppendCapacityPair(7, 7));
  EXPECT_EQ(table.PairCount(), 98302u);
  // The whole image is compared, so a refused append may not touch the header or the last pair
  // either.
  EXPECT_TRUE(Image(table) == before);
  EXPECT_FALSE(table.FindCapacityPair(7).has_value());
  const auto last = table.FindCapacityPair(1000 + 98301);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->index, 98301u);
}

TEST(CapacityTable, LoadsStoredTable) {
  CapacityTable table = CapacityTable::InitCapacityTable();
  table.SetDataStart(123456);
  ASSERT_TRUE(table.AppendCapacityPair(5000, 70));
  ASSERT_TRUE(table.AppendCapacityPair(6000, 80));
  // Repeats the offset of the first pair, so the lookup after loading has to return index 0 with
  // 70, not this one with 90.
  ASSERT_TRUE(table.AppendCapacityPair(5000, 90));
  std::vector<std::uint8_t> image = Image(table);
  // Bytes beyond the pairs in use are kept but are not pairs.
  StoreU64(image.data() + 32 + 16 * 3, 7000);
  StoreU64(image.data() + 32 + 16 * 3 + 8, 99);
  image.back() = 0xAB;
  TempDir dir;
  WriteArchiveWithTable(dir, image);

  const CapacityTable loaded = Load(dir);
  // Written back where it lies, the table leaves the archive as it was.
  const std::string archive = ReadFileBytes(dir / "a.zra");
  {
    platform::File file((dir / "a.zra").string(), platform::OpenMode::ReadWrite);
    ASSERT_TRUE(file.IsOpen());
    // WritePairs has to leave the bytes behind the three pairs alone: the planted 7000, 99 and
    // 0xAB are still in the file, and writing zeros over them would break the comparison.
    loaded.WritePairs(file, kTableAt);
  }
  EXPECT_TRUE(ReadFileBytes(dir / "a.zra") == archive);
  // Written whole elsewhere, it holds its pairs and zeros behind them.
  const std::vector<std::uint8_t> whole = Image(loaded);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 32 + 16 * 3, image.begin()));
  EXPECT_EQ(NonZeroBytes(std::vector<std::uint8_t>(whole.begin() + 32 + 16 * 3, whole.end())), std::vector<std::size_t>{});
  EXPECT_EQ(U64At(whole, 16), 123456u);
  EXPECT_EQ(loaded.PairCount(), 3u);
  const auto found = loaded.FindCapacityPair(5000);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->index, 0u);
  EXPECT_EQ(found->capacity, 70u);
  EXPECT_TRUE(loaded.FindCapacityPair(6000).has_value());
  EXPECT_FALSE(loaded.FindCapacityPair(7000).has_value());

  // A table holding the most pairs there is room for loads.
  StoreU64(image.data() + 8, 98302);
  WriteArchiveWithTable(dir, image);
  EXPECT_EQ(Load(dir).PairCount(), 98302u);
}

TEST(CapacityTable, LoadChecksInOrder) {
  // The messages are compared whole, letter for letter. Bad magic, a bad pair count and a table
  // cut short share one text, so only the version's own message can tell the order of those
  // checks.
  const char kSize[] = "zra_extra.bin size mismatch. File may be broken. Aborting.";
  const char kInvalid[] = "Invalid zra_extra.bin file. Aborting.";
  const char kVersion[] = "Usupoorted zra_extra.bin version. Aborting.";
  const std::vector<std::uint8_t> good = Image(CapacityTable::InitCapacityTable());
  auto edited = [&](const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    std::vector<std::uint8_t> image = good;
    edit(image);
    return image;
  };
  auto set_magic = [](const char* magic) {
    // The pointer is captured, not the text; string literals live as long as the program, so it
    // stays valid.
    return [magic](std::vector<std::uint8_t>& image) { std::memcpy(image.data(), magic, 4); };
  };
  auto set_version = [](std::uint32_t version) {
    return [version](std::vector<std::uint8_t>& image) { StoreU32(image.data() + 4, version); };
  };
  auto set_pair_count = [](std::uint64_t count) {
    return [count](std::vector<std::uint8_t>& image) { StoreU64(image.data() + 8, count); };
  };

  // The size goes into the archive entry and is not the length of the image, which is the same in
  // each case.
  struct Case {
    const char* label;
    std::vector<std::uint8_t> image;
    std::uint64_t size;
    const char* message;
  };
  // The size is checked before anything is read: the bad sizes come with an
  // image that would fail every later check.
  const std::vector<std::uint8_t> all_bad = edited([&](std::vector<std::uint8_t>& image) {
    set_magic("zrae")(image);
    set_version(2)(image);
    set_pair_count(98303)(image);
  });
  // Two cases together fix the order: with everything bad the magic's message comes, and with good
  // magic the version's comes before the pair count's. 98303 is one more than fits. For 2^64 - 1
  // the sum 32 + 16 * count wraps round to 16 in 64 bits, so a check on that sum alone would let
  // it through.
  const std::vector<Case> cases = {
      {"size one byte more", all_bad, kCapacityTableBytes + 1, kSize},
      {"size one byte less", all_bad, kCapacityTableBytes - 1, kSize},
      {"magic in lower case", edited(set_magic("zrae")), kCapacityTableBytes, kInvalid},
      {"last magic byte in lower case", edited(set_magic("ZRAe")), kCapacityTableBytes, kInvalid},
      {"first magic byte in lower case", edited(set_magic("zRAE")), kCapacityTableBytes, kInvalid},
      {"bad magic before bad version", all_bad, kCapacityTableBytes, kInvalid},
      {"version 0", edited(set_version(0)), kCapacityTableBytes, kVersion},
      {"version 2", edited(set_version(2)), kCapacityTableBytes, kVersion},
      {"bad version before bad pair count", edited([&](std::vector<std::uint8_t>& image) {
         set_version(2)(image);
         set_pair_count(98303)(image);
       }),
       kCapacityTableBytes, kVersion},
      {"pair_count 98303", edited(set_pair_count(98303)), kCapacityTableBytes, kInvalid},
      {"pair_count 2^64 - 1", edited(set_pair_count(~std::uint64_t{0})), kCapacityTableBytes, kInvalid},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteArchiveWithTable(dir, c.image);
    try {
      Load(dir, c.size);
      // Reached only when the load threw nothing. An exception of a type other than runtime_error
      // is not caught here and fails the test as well.
      ADD_FAILURE() << "the table was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A good table that the archive's end cuts short (its last byte, or all
  // but its header and one pair).
  for (const std::size_t cut : {std::size_t{1}, good.size() - 48}) {
    SCOPED_TRACE(cut);
    std::vector<std::uint8_t> image = good;
    StoreU64(image.data() + 8, 1);
    image.resize(good.size() - cut);
    TempDir short_dir;
    // No digest follows here, since its 16 bytes would fill the gap left by a cut of one byte.
    short_dir.WriteFile("a.zra", std::string(kTableAt, 'd') + std::string(image.begin(), image.end()));
    try {
      Load(short_dir);
      ADD_FAILURE() << "the table was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), kInvalid);
    }
  }
}

}  // namespace
}  // namespace zra::test
