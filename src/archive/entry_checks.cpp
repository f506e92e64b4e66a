#include "archive/entry_checks.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/block_code.hpp"
#include "archive/capacity_table.hpp"
#include "archive/data_layout.hpp"
#include "archive/layout.hpp"
#include "archive/stored_name.hpp"
#include "archive/windows_names.hpp"

namespace zra {
namespace {

// The kind of problem two names of one file make: the same bytes, or names
// the system resolves to one file.
EntryProblemKind SameNameKind(std::string_view a, std::string_view b) {
  return a == b ? EntryProblemKind::SameName : EntryProblemKind::SameFile;
}

// Keys and their owners, sorted by key: the names that need a folder F are
// the ones whose key begins with "F/", which sort right after "F/".
using KeyIndex = std::vector<std::pair<std::string_view, std::size_t>>;

KeyIndex SortedKeys(const std::vector<std::string>& keys, const std::vector<std::size_t>& owners) {
  KeyIndex sorted;
  sorted.reserve(owners.size());
  for (const std::size_t i : owners) sorted.emplace_back(keys[i], i);
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The first owner in `sorted` of a key below the folder `key`, if any.
std::optional<std::size_t> FirstBelow(const KeyIndex& sorted, const std::string& key) {
  std::string folder = key;
  folder.push_back('/');
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string_view, std::size_t>(folder, 0));
  if (at != sorted.end() && at->first.starts_with(folder)) return at->second;
  return std::nullopt;
}

bool IsAsciiLevel(std::string_view level) {
  return std::all_of(level.begin(), level.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first level of the key of the name that `rest` begins with (up to its
// NUL), as SystemKey makes it: empty and "." levels skipped, by the Windows
// rules a level's trailing dots and spaces dropped and its ASCII letters
// upper-cased (into `buffer`). Nothing when that level is not ASCII by the
// Windows rules, whose key this does not make; an empty view for a name
// whose key is empty.
std::optional<std::string_view> FirstKeyLevel(std::string_view rest, platform::NameRules rules, std::string& buffer) {
  const bool windows_rule = rules == platform::NameRules::Windows;
  std::size_t start = 0;
  while (start < rest.size() && rest[start] != '\0') {
    std::size_t end = start;
    while (end < rest.size() && rest[end] != '\0' && rest[end] != '/' && rest[end] != '\\') ++end;
    std::string_view level = rest.substr(start, end - start);
    if (windows_rule) {
      while (!level.empty() && (level.back() == '.' || level.back() == ' ') && level != ".") level.remove_suffix(1);
    }
    if (!level.empty() && level != ".") {
      if (!windows_rule) return level;
      if (!IsAsciiLevel(level)) return std::nullopt;
      buffer.assign(level);
      for (char& c : buffer) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return std::string_view(buffer);
    }
    if (end == rest.size() || rest[end] == '\0') break;
    start = end + 1;
  }
  return std::string_view();
}

}  // namespace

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
  // The first entry named like the capacity table is the table; a later one
  // would be taken for it once the first is gone, so it is no file either.
  const std::optional<std::size_t> table = FindCapacityTableEntry(directory);
  const auto second_table = [&](std::size_t i) {
    return table && i != *table && directory.NameOf(i) == CapacityTableFileName;
  };
  // Taken files of one key: each after the first is written over it. (A
  // name that names no file has its own problem.)
  std::vector<std::optional<std::size_t>> same_as(n);
  {
    std::vector<std::string> keys(names.size());
    std::vector<std::size_t> owners;
    for (const std::size_t f : files) {
      if (second_table(entry_of[f]) || ShapeOfStoredName(names[f]) != NameShape::File) continue;
      keys[f] = SystemKey(names[f], rules);
      if (!keys[f].empty()) owners.push_back(f);
    }
    const KeyIndex sorted = SortedKeys(keys, owners);
    // The first of a run of equal keys is its lowest entry, as sorted.
    std::size_t first = 0;
    for (std::size_t k = 1; k < sorted.size(); ++k) {
      if (sorted[k].first != sorted[first].first) {
        first = k;
      } else {
        same_as[entry_of[sorted[k].second]] = entry_of[sorted[first].second];
      }
    }
  }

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
    if (second_table(i)) problems.push_back({.entry = i, .kind = EntryProblemKind::SecondTable, .other = *table});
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
    if (same_as[i]) {
      problems.push_back(
          {.entry = i, .kind = SameNameKind(name, directory.NameOf(*same_as[i])), .other = *same_as[i]});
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

std::vector<NameClash> FindNameClashes(const ArchiveDirectory& directory, const std::vector<NameChange>& changes,
                                       platform::NameRules rules) {
  // Two names clash only when one's key is the other's or lies below it:
  // both keys begin with the same level. So only the entries whose key
  // begins with a level that a changed key begins with are looked at
  // closely, and a replace of one file costs little more than a pass over
  // the first level of every name, whatever the directory's size.
  const std::size_t n = directory.EntryCount();
  std::vector<std::optional<std::string_view>> renamed(n);
  std::vector<std::optional<bool>> present_after(n);
  std::vector<std::string> first_levels;
  bool look_at_all = false;
  std::string key;
  for (const NameChange& change : changes) {
    if (change.entry) {
      renamed[*change.entry] = change.name;
      present_after[*change.entry] = change.present;
    }
    key = SystemKey(change.name, rules);
    const std::string_view level = std::string_view(key).substr(0, key.find('/'));
    // A key past ASCII by the Windows rules is the system's upper case,
    // which the quick look below does not make.
    if (!IsAsciiLevel(level) && rules == platform::NameRules::Windows) look_at_all = true;
    first_levels.emplace_back(level);
  }
  std::sort(first_levels.begin(), first_levels.end());
  first_levels.erase(std::unique(first_levels.begin(), first_levels.end()), first_levels.end());

  // The entries looked at closely, in entry order, then the new ones: their
  // names as they would be, whether they hold data, whether changed.
  std::vector<std::string_view> names;
  std::vector<bool> present;
  std::vector<bool> changed;
  const std::string& stored = directory.Names();
  std::string level_key;
  for (std::size_t i = 0; i < n; ++i) {
    if (!renamed[i] && !look_at_all) {
      const std::uint64_t at = directory.Entry(i).name_offset;
      if (at >= stored.size()) continue;
      const std::optional<std::string_view> level = FirstKeyLevel(std::string_view(stored).substr(at), rules, level_key);
      if (level && !std::binary_search(first_levels.begin(), first_levels.end(), *level)) continue;
    }
    names.push_back(renamed[i] ? *renamed[i] : directory.NameOf(i));
    present.push_back(present_after[i] ? *present_after[i] : directory.Entry(i).offset != NotPresentOffset);
    changed.push_back(renamed[i].has_value());
  }
  for (const NameChange& change : changes) {
    if (change.entry) continue;
    names.push_back(change.name);
    present.push_back(change.present);
    changed.push_back(true);
  }

  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string_view name : names) keys.push_back(SystemKey(name, rules));
  std::vector<std::size_t> all;
  std::vector<std::size_t> changed_only;
  for (std::size_t i = 0; i < names.size(); ++i) {
    all.push_back(i);
    if (changed[i]) changed_only.push_back(i);
  }
  const KeyIndex by_key = SortedKeys(keys, all);
  const KeyIndex changed_by_key = SortedKeys(keys, changed_only);

  std::vector<NameClash> clashes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (keys[i].empty()) continue;
    // A file that a name below it needs as a folder: any name, when the
    // file's own name changes, else a changed one.
    if (present[i] && ShapeOfStoredName(names[i]) == NameShape::File) {
      if (const std::optional<std::size_t> below = FirstBelow(changed[i] ? by_key : changed_by_key, keys[i])) {
        clashes.push_back({.kind = EntryProblemKind::FolderInTheWay, .name = names[i], .other = names[*below]});
      }
    }
    // The same for two files of one key, told at the later one.
    if (!changed[i] || ShapeOfStoredName(names[i]) != NameShape::File) continue;
    const auto first = std::lower_bound(by_key.begin(), by_key.end(),
                                        std::pair<std::string_view, std::size_t>(keys[i], 0));
    for (auto at = first; at != by_key.end() && at->first == keys[i]; ++at) {
      const std::size_t j = at->second;
      if (j == i || ShapeOfStoredName(names[j]) != NameShape::File) continue;
      // A pair of changed names is told once, at the later of the two.
      if (changed[j] && j > i) continue;
      const std::size_t later = std::max(i, j);
      const std::size_t earlier = std::min(i, j);
      clashes.push_back({.kind = SameNameKind(names[later], names[earlier]), .name = names[later],
                         .other = names[earlier]});
      break;
    }
  }
  return clashes;
}

}  // namespace zra
