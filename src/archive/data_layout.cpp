#include "archive/data_layout.hpp"

#include <algorithm>

#include "archive/capacity_table.hpp"
#include "archive/layout.hpp"

namespace zra {

DataLayout::DataLayout(const std::vector<StoredPayload>& payloads, std::uint32_t header_size,
                       std::uint64_t archive_size, std::optional<std::uint64_t> table_offset) {
  for (const StoredPayload& payload : payloads) {
    if (payload.offset != NotPresentOffset && payload.length != 0) {
      ranges_.emplace_back(payload.offset, payload.offset + payload.length);
    }
  }
  std::sort(ranges_.begin(), ranges_.end());
  furthest_end_.assign(ranges_.size() + 1, 0);
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    furthest_end_[i + 1] = std::max(furthest_end_[i], ranges_[i].second);
  }
  data_start_ = header_size;
  data_end_ = AppendPosition(archive_size);
  if (table_offset) {
    table_start_ = *table_offset;
    table_end_ = table_start_ + kCapacityTableBytes;
  }
}

bool DataLayout::MeetsOthers(std::uint64_t offset, std::uint64_t length) const {
  const auto by_start = [](const std::pair<std::uint64_t, std::uint64_t>& range, std::uint64_t at) {
    return range.first < at;
  };
  // Entries that begin before it and reach into it.
  const auto at = std::lower_bound(ranges_.begin(), ranges_.end(), offset, by_start);
  if (furthest_end_[static_cast<std::size_t>(at - ranges_.begin())] > offset) return true;
  // Entries that begin inside it, after its start.
  const auto after = std::lower_bound(at, ranges_.end(), offset + 1, by_start);
  return after != ranges_.end() && after->first < offset + length;
}

std::vector<StoredPayload> PayloadsOf(const ArchiveDirectory& directory) {
  std::vector<StoredPayload> payloads;
  payloads.reserve(directory.EntryCount());
  for (const ArchiveEntry& entry : directory.Entries()) {
    payloads.push_back({entry.offset, PayloadLength(directory.CodesOf(entry))});
  }
  return payloads;
}

void IgnoreUntrustedPairs(CapacityTable& table, const DataLayout& layout) {
  for (std::size_t i = 0; i < table.PairCount(); ++i) {
    if (!layout.TrustsSlot(table.DataOffsetOf(i), table.CapacityOf(i))) table.IgnorePair(i);
  }
}

bool DataLayout::TrustsSlot(std::uint64_t offset, std::uint64_t capacity) const {
  if (offset < data_start_ || offset > data_end_ || capacity > data_end_ - offset) return false;
  if (capacity != 0 && offset < table_end_ && table_start_ < offset + capacity) return false;
  return !MeetsOthers(offset, capacity);
}

}  // namespace zra
