/*
 * Holds the table as a byte image whose fields are read and stored in place, beside a map from
 * data offset to pair indexes that answers the lookups. An image starts empty or is loaded from an
 * archive, the header being checked before the pairs are read. Setting, appending and dropping
 * pairs keep image and map in step, while setting a pair aside changes the map alone. Changes
 * reach the archive only through the two write methods.
 */
#include "archive/capacity_table.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "failure/failure.hpp"
#include "archive/byte_order.hpp"
#include "platform/file.hpp"

namespace zra {

// Constant, read-only for the whole run, so any thread may read it. It is
// initialised before main(); no initialiser of another static object uses
// it (the order between files is not defined).
const std::string CapacityTableFileName = "zra_extra.bin";

std::optional<std::size_t> FindCapacityTableEntry(const ArchiveDirectory& directory) {
  // A name's first byte tells most entries apart without finding its end.
  const std::string& names = directory.Names();
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const std::uint64_t at = directory.Entry(i).name_offset;
    if (at < names.size() && names[at] == CapacityTableFileName[0] && directory.NameOf(i) == CapacityTableFileName) {
      return i;
    }
  }
  return std::nullopt;
}

std::uint64_t SpareRoomOfAdded(std::uint64_t stored_length) {
  // Adding 4095 before the division rounds up: 1 byte gives 4096 and 4097 give 8192, while 200000
  // gives 200704, which the next line cuts to 131072. A length of 0 gets no room.
  const std::uint64_t rounded = (stored_length + kAddedRoomUnit - 1) / kAddedRoomUnit * kAddedRoomUnit;
  return std::min(rounded, kSpareRoom);
}

namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'R', 'A', 'E'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kPairCountAt = 8;
constexpr std::size_t kDataStartAt = 16;

std::size_t PairAt(std::size_t index) { return static_cast<std::size_t>(kCapacityPairOffset + 16 * index); }

[[noreturn]] void InvalidTable() {
  throw Failure(Msg::InvalidTable, {.name = CapacityTableFileName});
}

}  // namespace

CapacityTable CapacityTable::InitCapacityTable() {
  CapacityTable table;
  table.image_.assign(kCapacityPairOffset, 0);
  std::memcpy(table.image_.data(), kMagic, sizeof(kMagic));
  StoreU32(table.image_.data() + kVersionAt, kVersion);
  return table;
}

CapacityTable CapacityTable::LoadCapacityTable(platform::File& archive, std::uint64_t archive_size,
                                               const ArchiveEntry& entry, std::span<const std::uint16_t> codes) {
  if (entry.size != kCapacityTableBytes) {
    throw Failure(Msg::TableSizeMismatch, {.name = CapacityTableFileName});
  }
  // A table stored compressed does not lie at its offset as the bytes that
  // are read there.
  for (const std::uint16_t code : codes) {
    // Code 0 is a raw block of 65536 bytes, and the table's size is exactly 24 of those, so even
    // its last block has no other valid code.
    if (code != 0) InvalidTable();
  }
  // A table cut short by the end of the archive is no valid table.
  if (entry.offset == NotPresentOffset || entry.offset > archive_size ||
      archive_size - entry.offset < kCapacityTableBytes) {
    InvalidTable();
  }
  CapacityTable table;
  table.image_.assign(kCapacityPairOffset, 0);
  archive.Seek(entry.offset);
  // The table is read as raw bytes whatever its codes say.
  if (archive.Read(table.image_.data(), table.image_.size()) != table.image_.size()) InvalidTable();
  for (std::size_t i = 0; i < sizeof(kMagic); ++i) {
    if (table.image_[i] != kMagic[i]) InvalidTable();
  }
  if (LoadU32(table.image_.data() + kVersionAt) != kVersion) {
    throw Failure(Msg::TableVersion, {.name = CapacityTableFileName});
  }
  // More pairs than the table holds would reach past it.
  if (table.PairCount() > kMaxCapacityPairs) InvalidTable();
  // The count is at most 98302 here, so the image grows to at most 32 + 16 * 98302 = 1572864
  // bytes, the table's whole size.
  table.image_.resize(PairAt(static_cast<std::size_t>(table.PairCount())));
  const std::size_t pairs_bytes = table.image_.size() - kCapacityPairOffset;
  // No seek comes between: this read goes on where the header's read ended, at the first pair.
  if (archive.Read(table.image_.data() + kCapacityPairOffset, pairs_bytes) != pairs_bytes) InvalidTable();
  table.IndexPairs();
  return table;
}

// Files every pair of the image, so a later call would bring back pairs that IgnorePair took out;
// only loading calls it.
void CapacityTable::IndexPairs() {
  pairs_by_offset_.clear();
  for (std::size_t i = 0; i < PairCount(); ++i) pairs_by_offset_[DataOffsetOf(i)].insert(i);
}

void CapacityTable::SetDataStart(std::uint64_t offset) { StoreU64(image_.data() + kDataStartAt, offset); }

std::uint64_t CapacityTable::DataStart() const { return LoadU64(image_.data() + kDataStartAt); }


std::uint64_t CapacityTable::PairCount() const { return LoadU64(image_.data() + kPairCountAt); }

std::uint64_t CapacityTable::DataOffsetOf(std::size_t index) const { return LoadU64(image_.data() + PairAt(index)); }

std::uint64_t CapacityTable::CapacityOf(std::size_t index) const { return LoadU64(image_.data() + PairAt(index) + 8); }

void CapacityTable::IgnorePair(std::size_t index) {
  const auto found = pairs_by_offset_.find(DataOffsetOf(index));
  if (found == pairs_by_offset_.end()) return;
  found->second.erase(index);
  if (found->second.empty()) pairs_by_offset_.erase(found);
}

std::optional<CapacityTable::Pair> CapacityTable::FindCapacityPair(std::uint64_t data_offset) const {
  const auto found = pairs_by_offset_.find(data_offset);
  if (found == pairs_by_offset_.end() || found->second.empty()) return std::nullopt;
  const std::size_t index = *found->second.begin();
  return Pair{index, CapacityOf(index)};
}

// With capacities 4096 and 131072 at one offset this gives 131072, whichever pair comes first;
// pairs set aside do not count.
std::uint64_t CapacityTable::LargestCapacityAt(std::uint64_t data_offset) const {
  const auto found = pairs_by_offset_.find(data_offset);
  std::uint64_t largest = 0;
  if (found == pairs_by_offset_.end()) return largest;
  for (const std::size_t index : found->second) largest = std::max(largest, CapacityOf(index));
  return largest;
}

// An index at or past PairCount is written to the image but stays out of the lookup. Setting a
// pair that was set aside puts it back in.
void CapacityTable::SetCapacityPair(std::size_t index, std::uint64_t data_offset, std::uint64_t capacity) {
  if (image_.size() < PairAt(index) + 16) image_.resize(PairAt(index) + 16, 0);
  if (index < PairCount()) {
    // The old offset is the key the index is filed under, so it must be read before the store
    // below overwrites it.
    const std::uint64_t old_offset = DataOffsetOf(index);
    auto old = pairs_by_offset_.find(old_offset);
    if (old != pairs_by_offset_.end()) {
      old->second.erase(index);
      if (old->second.empty()) pairs_by_offset_.erase(old);
    }
    pairs_by_offset_[data_offset].insert(index);
  }
  StoreU64(image_.data() + PairAt(index), data_offset);
  StoreU64(image_.data() + PairAt(index) + 8, capacity);
}

bool CapacityTable::AppendCapacityPair(std::uint64_t data_offset, std::uint64_t capacity) {
  const std::uint64_t count = PairCount();
  if (count >= kMaxCapacityPairs) return false;
  // The count goes up first because SetCapacityPair files only indexes below it; with the old
  // count the new pair would be stored but never found.
  StoreU64(image_.data() + kPairCountAt, count + 1);
  SetCapacityPair(static_cast<std::size_t>(count), data_offset, capacity);
  return true;
}

std::size_t CapacityTable::DropPairsBelow(std::uint64_t offset) {
  const std::size_t count = static_cast<std::size_t>(PairCount());
  // new_index[i]: where pair i goes, or count when it is dropped.
  std::vector<std::size_t> new_index(count, count);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // For offsets 100, 900, 500 and a limit of 400, new_index becomes 3, 0, 1: the last two pairs
    // move to slots 0 and 1, and 1 is returned.
    if (DataOffsetOf(i) < offset) continue;
    new_index[i] = kept;
    if (kept != i) std::memmove(image_.data() + PairAt(kept), image_.data() + PairAt(i), 16);
    ++kept;
  }
  if (kept == count) return 0;
  StoreU64(image_.data() + kPairCountAt, kept);
  image_.resize(PairAt(kept));
  // The lookup keeps the pairs it held, under their new indexes: a pair set
  // aside is in none of its sets and stays out.
  std::map<std::uint64_t, std::set<std::size_t>> reindexed;
  for (const auto& [data_offset, indexes] : pairs_by_offset_) {
    for (const std::size_t index : indexes) {
      if (new_index[index] != count) reindexed[data_offset].insert(new_index[index]);
    }
  }
  pairs_by_offset_ = std::move(reindexed);
  return count - kept;
}

void CapacityTable::WriteCapacityTable(platform::File& archive, std::uint64_t offset) const {
  WritePairs(archive, offset);
  static constexpr std::uint8_t kZeros[65536] = {};
  // For a table without pairs 1572832 bytes are left: 23 parts of 65536 and one of 65504. They
  // land behind the pairs because these writes follow on from WritePairs.
  for (std::uint64_t left = kCapacityTableBytes - image_.size(); left != 0;) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof(kZeros)));
    archive.Write(kZeros, part);
    left -= part;
  }
}

void CapacityTable::WritePairs(platform::File& archive, std::uint64_t offset) const {
  archive.Seek(offset);
  archive.Write(image_.data(), image_.size());
}

std::uint64_t CapacityTable::BytesWithPairs(std::uint64_t added) const {
  // Limiting added first keeps the sum from wrapping. 10 pairs and 5 more give 32 + 16 * 15 = 272
  // bytes; 98300 and 5 more stop at 98302 pairs.
  const std::uint64_t pairs = std::min<std::uint64_t>(PairCount() + std::min(added, kMaxCapacityPairs), kMaxCapacityPairs);
  return kCapacityPairOffset + 16 * pairs;
}

}  // namespace zra
