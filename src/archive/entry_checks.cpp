#include "archive/entry_checks.hpp"

#include <optional>
#include <string_view>

#include "archive/block_code.hpp"
#include "archive/data_layout.hpp"
#include "archive/layout.hpp"
#include "archive/stored_name.hpp"
#include "archive/windows_names.hpp"

namespace zra {

std::vector<EntryProblem> CheckEntries(const ArchiveDirectory& directory, std::uint64_t archive_size,
                                       platform::NameRules rules) {
  return CheckEntries(directory, archive_size, rules, std::vector<bool>(directory.EntryCount(), true));
}

std::vector<EntryProblem> CheckEntries(const ArchiveDirectory& directory, std::uint64_t archive_size,
                                       platform::NameRules rules, const std::vector<bool>& taken) {
  const std::size_t n = directory.EntryCount();
  // The taken entries' names (entry_of tells whose) and, among them, the
  // files: the indexes into `names` of the present entries.
  std::vector<std::string_view> names;
  std::vector<std::size_t> entry_of;
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < n; ++i) {
    if (!taken[i]) continue;
    if (directory.Entry(i).offset != NotPresentOffset) files.push_back(names.size());
    names.push_back(directory.NameOf(i));
    entry_of.push_back(i);
  }
  const std::vector<std::optional<std::size_t>> in_the_way = FindFoldersInTheWay(names, files, rules);
  const DataSharing sharing = SharingOf(directory);

  std::vector<EntryProblem> problems;
  std::size_t next_file = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!taken[i]) continue;
    const ArchiveEntry& entry = directory.Entry(i);
    const std::string_view name = directory.NameOf(i);
    const bool present = entry.offset != NotPresentOffset;
    if (IsUnsafeStoredName(name, rules)) {
      problems.push_back({.entry = i, .kind = EntryProblemKind::UnsafeName});
    } else if (rules == platform::NameRules::Windows) {
      if (std::optional<WindowsNameProblem> windows =
              WindowsCannotHoldStored(name, present ? LevelsJudged::All : LevelsJudged::FoldersOnly)) {
        problems.push_back({.entry = i, .kind = EntryProblemKind::WindowsName, .windows = std::move(*windows)});
      }
    }
    if (!present) continue;
    const std::optional<std::size_t> folder = in_the_way[next_file++];
    switch (ShapeOfStoredName(name)) {
      case NameShape::File:
        if (folder) {
          problems.push_back({.entry = i, .kind = EntryProblemKind::FolderInTheWay, .other = entry_of[*folder]});
        }
        break;
      case NameShape::Empty:
        problems.push_back({.entry = i, .kind = EntryProblemKind::EmptyName});
        break;
      case NameShape::EndsInSeparator:
        problems.push_back({.entry = i, .kind = EntryProblemKind::EndsInSeparator});
        break;
      case NameShape::EndsInDot:
        problems.push_back({.entry = i, .kind = EntryProblemKind::EndsInDot});
        break;
    }
    const std::span<const std::uint16_t> codes = directory.CodesOf(i);
    const std::uint64_t payload = PayloadLength(codes);
    const bool past_end = entry.offset > archive_size || payload > archive_size - entry.offset;
    if (past_end) problems.push_back({.entry = i, .kind = EntryProblemKind::PastEnd});
    // A raw block is copied as stored: its stored length is what it writes.
    const std::uint32_t count = past_end ? 0 : BlockCount(entry.size);
    for (std::uint32_t k = 0; k < count; ++k) {
      if (!IsRawBlock(k, count, codes[k], entry.size)) continue;
      const std::uint32_t stored = StoredLength(codes[k]);
      if (stored != ExpectedBlockLength(entry.size, k)) {
        problems.push_back({.entry = i, .kind = EntryProblemKind::RawBlockLength, .block = k, .stored = stored});
        break;
      }
    }
    if (sharing.overlaps[i]) {
      problems.push_back({.entry = i, .kind = EntryProblemKind::Overlap, .other = *sharing.overlaps[i]});
    }
  }
  return problems;
}

}  // namespace zra
