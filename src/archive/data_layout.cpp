/*
 * Works out which bytes of an archive belong to which entries, using only the offsets and block
 * codes in the directory. DataLayout sorts the stored ranges once and then answers by binary
 * search whether a slot is clear, which IgnoreUntrustedPairs uses to filter the capacity table.
 * OffsetUsers keeps a count per offset that callers must update as entries move. SharingOf and
 * FirstSharers both sort entries so that those with the same data become neighbours, then link
 * each one to the first of its group.
 */
#include "archive/data_layout.hpp"

#include <algorithm>

#include "archive/capacity_table.hpp"
#include "archive/layout.hpp"

namespace zra {

DataLayout::DataLayout(const std::vector<StoredPayload>& payloads, std::uint32_t header_size,
                       std::uint64_t archive_size, std::optional<std::uint64_t> table_offset) {
  ranges_ = StoredRanges(payloads);
  // MeetsOthers searches by start with std::lower_bound, which needs this order.
  SortMostlyInOrder(ranges_);
  // The extra leading 0 stands for "no ranges before", so a lookup at index 0 needs no special
  // case. For [10, 50), [20, 30), [60, 70) the array is 0, 50, 50, 70.
  furthest_end_.assign(ranges_.size() + 1, 0);
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    furthest_end_[i + 1] = std::max(furthest_end_[i], ranges_[i].second);
  }
  data_start_ = header_size;
  data_end_ = AppendPosition(archive_size);
  // Without a table both bounds stay 0, and TrustsSlot then tests against an empty range, which
  // meets nothing.
  if (table_offset) {
    table_start_ = *table_offset;
    table_end_ = table_start_ + kCapacityTableBytes;
  }
}

bool DataLayout::MeetsOthers(std::uint64_t offset, std::uint64_t length) const {
  const auto by_start = [](const DataRange& range, std::uint64_t at) {
    return range.first < at;
  };
  // Entries that begin before it and reach into it.
  const auto at = std::lower_bound(ranges_.begin(), ranges_.end(), offset, by_start);
  // The index is the number of ranges starting before `offset`. Looking at the nearest one alone
  // would not do: with [10, 50) and [20, 30), offset 40 lies past the second but inside the first,
  // and the running maximum of 50 shows it.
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

std::vector<DataRange> StoredRanges(const std::vector<StoredPayload>& payloads) {
  std::vector<DataRange> ranges;
  ranges.reserve(payloads.size());
  for (const StoredPayload& payload : payloads) {
    if (payload.offset != NotPresentOffset && payload.length != 0) {
      ranges.emplace_back(payload.offset, payload.offset + payload.length);
    }
  }
  return ranges;
}

std::optional<std::size_t> FirstEntryMeeting(const ArchiveDirectory& directory, std::uint64_t start,
                                             std::uint64_t length, std::optional<std::size_t> except) {
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    const std::uint64_t offset = directory.Entry(i).offset;
    // An empty `except` equals no index, so in that case no entry is left out.
    if (i == except || offset == NotPresentOffset) continue;
    if (RangesMeet(offset, PayloadLength(directory.CodesOf(i)), start, length)) return i;
  }
  return std::nullopt;
}

std::uint64_t CoveredBytes(std::vector<DataRange> ranges, std::uint64_t low, std::uint64_t high) {
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t covered = 0;
  // `reached` is the end of what has been counted, so overlapping parts count once. For [0, 10),
  // [5, 20), [18, 19) clipped to [4, 15) it adds 6, then 5, then nothing: 11 in all.
  std::uint64_t reached = low;
  for (const auto& [start, end] : ranges) {
    const std::uint64_t from = std::max(start, reached);
    const std::uint64_t to = std::min(end, high);
    if (to > from) {
      covered += to - from;
      reached = to;
    }
  }
  return covered;
}

OffsetUsers::OffsetUsers(const ArchiveDirectory& directory) {
  std::vector<std::uint64_t> offsets;
  offsets.reserve(directory.EntryCount());
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    // Add and Remove skip entries without codes by the same test, which keeps the counts in step
    // with this starting state.
    if (!directory.CodesOf(i).empty()) offsets.push_back(directory.Entry(i).offset);
  }
  SortMostlyInOrder(offsets);
  // Each run of equal offsets becomes one element: 8, 8, 20 gives offsets 8 and 20 with counts 2
  // and 1.
  for (std::size_t i = 0; i < offsets.size();) {
    std::size_t j = i;
    while (j < offsets.size() && offsets[j] == offsets[i]) ++j;
    offsets_.push_back(offsets[i]);
    count_.push_back(static_cast<std::uint32_t>(j - i));
    i = j;
  }
}

void OffsetUsers::Add(std::uint64_t offset, std::span<const std::uint16_t> codes) {
  if (codes.empty()) return;
  // An offset known from the start is counted in the vector even after its count fell to 0, and
  // others go to the map, so no offset is counted in both places.
  if (const std::optional<std::size_t> at = IndexOf(offset)) {
    ++count_[*at];
  } else {
    ++added_[offset];
  }
}

void OffsetUsers::Remove(std::uint64_t offset, std::span<const std::uint16_t> codes) {
  if (codes.empty()) return;
  if (const std::optional<std::size_t> at = IndexOf(offset)) {
    // A count that reaches 0 stays in place, because removing it would shift `count_` against
    // `offsets_`.
    if (count_[*at] > 0) --count_[*at];
    return;
  }
  auto found = added_.find(offset);
  // The decrement happens inside the condition, and an offset whose last user leaves is erased
  // from the map.
  if (found != added_.end() && --found->second == 0) added_.erase(found);
}

bool OffsetUsers::SharedByOthers(std::uint64_t offset, std::span<const std::uint16_t> own) const {
  std::uint32_t users = 0;
  if (const std::optional<std::size_t> at = IndexOf(offset)) {
    users = count_[*at];
  } else if (const auto found = added_.find(offset); found != added_.end()) {
    users = found->second;
  }
  // An entry with codes is expected to be counted among the users itself, so ask before calling
  // Remove for it: two users mean one other, while one user means only itself. An entry without
  // codes was never counted, so a single user is already another entry.
  return users > (own.empty() ? 0u : 1u);
}

std::optional<std::size_t> OffsetUsers::IndexOf(std::uint64_t offset) const {
  const auto at = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
  if (at == offsets_.end() || *at != offset) return std::nullopt;
  return static_cast<std::size_t>(at - offsets_.begin());
}

void IgnoreUntrustedPairs(CapacityTable& table, const DataLayout& layout) {
  for (std::size_t i = 0; i < table.PairCount(); ++i) {
    if (!layout.TrustsSlot(table.DataOffsetOf(i), table.CapacityOf(i))) table.IgnorePair(i);
  }
}

bool DataLayout::TrustsSlot(std::uint64_t offset, std::uint64_t capacity) const {
  // The order matters: `offset` is checked against `data_end_` before the subtraction, which
  // therefore can't wrap, and offset + capacity is not formed until it is known to fit. With
  // `data_end_` 1000 and offset 900, a capacity of 100 passes and 101 does not.
  if (offset < data_start_ || offset > data_end_ || capacity > data_end_ - offset) return false;
  if (RangesMeet(offset, capacity, table_start_, table_end_ - table_start_)) return false;
  return !MeetsOthers(offset, capacity);
}

}  // namespace zra

namespace zra {

DataSharing SharingOf(const ArchiveDirectory& directory) {
  const std::size_t n = directory.EntryCount();
  DataSharing result{std::vector<std::optional<std::size_t>>(n), std::vector<std::optional<std::size_t>>(n)};

  // The present entries with stored bytes, by offset, then codes, then entry
  // order: entries sharing data come together, the first of them first.
  struct Stored {
    std::uint64_t start;
    std::uint64_t end;  // clipped at the top of the offsets, so a range never wraps
    std::size_t entry;
  };
  std::vector<Stored> stored;
  for (std::size_t i = 0; i < n; ++i) {
    const ArchiveEntry& entry = directory.Entry(i);
    const std::uint64_t length = PayloadLength(directory.CodesOf(i));
    if (entry.offset == NotPresentOffset || length == 0) continue;
    // The length is cut to what is left above the offset, so the addition can't wrap to a small
    // end that would hide an overlap.
    stored.push_back({entry.offset, entry.offset + std::min(length, ~std::uint64_t{0} - entry.offset), i});
  }
  const auto same_data = [&](const Stored& a, const Stored& b) {
    if (a.start != b.start) return false;
    const auto codes_a = directory.CodesOf(a.entry);
    const auto codes_b = directory.CodesOf(b.entry);
    return std::equal(codes_a.begin(), codes_a.end(), codes_b.begin(), codes_b.end());
  };
  std::sort(stored.begin(), stored.end(), [&](const Stored& a, const Stored& b) {
    if (a.start != b.start) return a.start < b.start;
    const auto codes_a = directory.CodesOf(a.entry);
    const auto codes_b = directory.CodesOf(b.entry);
    if (!std::equal(codes_a.begin(), codes_a.end(), codes_b.begin(), codes_b.end())) {
      return std::lexicographical_compare(codes_a.begin(), codes_a.end(), codes_b.begin(), codes_b.end());
    }
    // The entry index as last key puts the lowest entry at the head of its group, which `shares`
    // relies on to point to an earlier entry.
    return a.entry < b.entry;
  });

  // One group per distinct data: its range and its entries. Two groups
  // whose ranges meet overlap.
  struct Group {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t first;        // its first entry
    std::size_t begin, stop;  // its entries in `stored`
  };
  std::vector<Group> groups;
  for (std::size_t k = 0; k < stored.size(); ++k) {
    // Comparing with the group's first member is enough, as all members have the same start and
    // codes.
    if (!groups.empty() && same_data(stored[groups.back().begin], stored[k])) {
      groups.back().stop = k + 1;
      result.shares[stored[k].entry] = groups.back().first;
      continue;
    }
    groups.push_back({stored[k].start, stored[k].end, stored[k].entry, k, k + 1});
  }
  // Groups are in order of their start. A group meets an earlier one when
  // the furthest end before it passes its start, and a later one when the
  // next group starts before its own end.
  std::optional<std::size_t> furthest;  // the group reaching furthest so far
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::optional<std::size_t> other;
    // The strict comparison lets data that merely touches pass: an end of 100 does not meet a
    // start of 100. For [0, 100), [10, 20), [30, 40) the third group is caught through the first,
    // although its direct neighbour ends at 20.
    if (furthest && groups[*furthest].end > groups[g].start) other = *furthest;
    // An earlier overlap takes precedence, and one partner is recorded even when several groups
    // meet this one.
    if (!other && g + 1 < groups.size() && groups[g + 1].start < groups[g].end) other = g + 1;
    if (other) {
      for (std::size_t k = groups[g].begin; k < groups[g].stop; ++k) {
        result.overlaps[stored[k].entry] = groups[*other].first;
      }
    }
    // Updated after the tests so that a group is not compared with itself. On equal ends the
    // earlier group stays.
    if (!furthest || groups[g].end > groups[*furthest].end) furthest = g;
  }
  return result;
}

std::vector<std::optional<std::size_t>> FirstSharers(const ArchiveDirectory& directory,
                                                     const std::vector<bool>& taken) {
  const std::size_t n = directory.EntryCount();
  std::vector<std::optional<std::size_t>> first(n);
  std::vector<std::size_t> stored;
  for (std::size_t i = 0; i < n; ++i) {
    // A `taken` shorter than the directory leaves the remaining entries untaken.
    if (i < taken.size() && taken[i] && directory.Entry(i).offset != NotPresentOffset &&
        PayloadLength(directory.CodesOf(i)) != 0) {
      stored.push_back(i);
    }
  }
  // By offset, size, then codes, then entry order: entries of the same
  // bytes come together, the first of them first. Codes that are equal,
  // the common case among sharers, are told so by one comparison of their
  // bytes.
  const auto same_bytes = [&](std::size_t a, std::size_t b) {
    const ArchiveEntry& ea = directory.Entry(a);
    const ArchiveEntry& eb = directory.Entry(b);
    // Equal offsets and codes are not enough here: a different size changes the length expected of
    // a block, so the decoded bytes would differ.
    if (ea.offset != eb.offset || ea.size != eb.size) return false;
    const auto codes_a = directory.CodesOf(a);
    const auto codes_b = directory.CodesOf(b);
    return std::equal(codes_a.begin(), codes_a.end(), codes_b.begin(), codes_b.end());
  };
  std::sort(stored.begin(), stored.end(), [&](std::size_t a, std::size_t b) {
    const ArchiveEntry& ea = directory.Entry(a);
    const ArchiveEntry& eb = directory.Entry(b);
    if (ea.offset != eb.offset) return ea.offset < eb.offset;
    if (ea.size != eb.size) return ea.size < eb.size;
    const auto codes_a = directory.CodesOf(a);
    const auto codes_b = directory.CodesOf(b);
    if (!std::equal(codes_a.begin(), codes_a.end(), codes_b.begin(), codes_b.end())) {
      return std::lexicographical_compare(codes_a.begin(), codes_a.end(), codes_b.begin(), codes_b.end());
    }
    // Makes the lowest index lead its group, so the links below point backwards.
    return a < b;
  });
  // `group` is the position of the current group's first entry. If the sorted list is 2, 5, 7 and
  // only 2 and 5 match, first[5] becomes 2 and 7 starts a new group, leaving first[2] and first[7]
  // empty. Lists of no or one entry skip the loop.
  for (std::size_t k = 1, group = 0; k < stored.size(); ++k) {
    if (!same_bytes(stored[group], stored[k])) {
      group = k;
      continue;
    }
    first[stored[k]] = stored[group];
  }
  return first;
}

}  // namespace zra
