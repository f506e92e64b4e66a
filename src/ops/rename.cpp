// Rename (-m): an entry, or every entry below a folder, takes a new name;
// the renamed entries go to their places in name order, as add puts new
// entries, and the directory is written anew in place through the journal.
// Every stored byte stays where it lies.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
#include "archive/edit_plan.hpp"
#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "ops/archive_guard.hpp"
#include "ops/directory_edit.hpp"
#include "ops/format.hpp"
#include "ops/operations.hpp"
#include "ops/say.hpp"
#include "ops/unholdable_names.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/letter_case.hpp"
#include "platform/names.hpp"
#include "platform/os_path.hpp"

namespace zra {
namespace {

// A name of the command line as a stored name: levels divided by '/' (on
// Windows a backslash divides them too), no separator at its end.
std::string AsStoredName(std::string name) {
  if constexpr (platform::kNameRules == platform::NameRules::Windows) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// Two names are one name to the system exactly when their keys are equal.
std::string KeyOf(std::string_view name) {
  if constexpr (platform::kNamesIgnoreCase) {
    return platform::LetterCaseKey(name);
  } else {
    return std::string(name);
  }
}

// How much of `name` the rename of `old_name` replaces: all of it (the
// entry is named so), its first levels (the entry lies below a folder so
// named), or nothing.
std::optional<std::size_t> RenamedPart(std::string_view name, std::string_view old_name) {
  if constexpr (platform::kNamesIgnoreCase) {
    // As many levels of the name as the old name has, compared by key.
    const auto levels = static_cast<std::size_t>(std::count(old_name.begin(), old_name.end(), '/')) + 1;
    std::size_t end = 0;
    std::size_t level_start = 0;
    for (std::size_t level = 0; level < levels; ++level) {
      const std::size_t slash = name.find('/', level_start);
      if (slash == std::string_view::npos) {
        if (level + 1 < levels) return std::nullopt;
        end = name.size();
        break;
      }
      end = slash;
      level_start = slash + 1;
    }
    if (KeyOf(name.substr(0, end)) != KeyOf(old_name)) return std::nullopt;
    return end;
  } else {
    if (!name.starts_with(old_name)) return std::nullopt;
    if (name.size() == old_name.size() || name[old_name.size()] == '/') return old_name.size();
    return std::nullopt;
  }
}

// One entry the run renames: its index in the directory as read and the
// name it gets.
struct Renaming {
  std::size_t entry = 0;
  std::string new_name;
};

Failure CannotRename(const ArchiveDirectory& directory, const Renaming& renaming, Msg reason, Facts reason_facts = {}) {
  return Failure(Msg::CannotRename, {.name = renaming.new_name,
                                     .reason = MessageText(reason, reason_facts),
                                     .detail = std::string(directory.NameOf(renaming.entry))});
}

// Refuses the first new name that an entry has already, that needs a folder
// where an entry is a file, or that is a file where an entry needs a
// folder, by the system's rules (FindNameClashes, the one finder add and
// replace refuse by too; letter case by the system's key).
void RefuseClashingNames(const ArchiveDirectory& directory, const std::vector<Renaming>& renamings) {
  std::vector<NameChange> changes;
  changes.reserve(renamings.size());
  for (const Renaming& renaming : renamings) {
    changes.push_back({renaming.entry, renaming.new_name, directory.Entry(renaming.entry).offset != NotPresentOffset});
  }
  const std::vector<NameClash> clashes = FindNameClashes(directory, changes, platform::kNameRules);
  if (clashes.empty()) return;
  const NameClash& clash = clashes.front();
  // The clash's names are views of the new names or of the directory's.
  const auto renaming_of = [&](std::string_view name) -> const Renaming* {
    for (const Renaming& renaming : renamings) {
      if (renaming.new_name.data() == name.data()) return &renaming;
    }
    return nullptr;
  };
  const Renaming* named = renaming_of(clash.name);
  const Renaming* other = renaming_of(clash.other);
  if (clash.kind == EntryProblemKind::FolderInTheWay) {
    // `name` is the file where `other` needs a folder.
    if (named) throw CannotRename(directory, *named, Msg::ReasonFolderNeeded, {.other = std::string(clash.other)});
    if (other) throw CannotRename(directory, *other, Msg::ReasonFileInTheWay, {.other = std::string(clash.name)});
  } else if (named || other) {
    // Two names of one file: the one that is not new is taken.
    throw CannotRename(directory, named ? *named : *other, Msg::ReasonNameTaken,
                       {.other = std::string(named ? clash.other : clash.name)});
  }
  throw std::logic_error(MessageText(Msg::ClashOfUnchangedNames));
}

// Refuses the first renamed entry whose new name breaks the stored-name
// rule or names no file, by the rules of the system the tool runs on: the
// entry checks, run on the renamed entries alone (with their stored data,
// so that each is judged as the present or absent entry it is).
void RefuseUnstorableNames(const ArchiveDirectory& directory, const std::vector<Renaming>& renamings,
                           std::uint64_t archive_size) {
  ArchiveDirectory renamed;
  for (const Renaming& renaming : renamings) {
    const ArchiveEntry& entry = directory.Entry(renaming.entry);
    const std::size_t k = renamed.Append(renaming.new_name, entry.size);
    renamed.SetPayload(k, entry.offset, entry.size, directory.CodesOf(renaming.entry));
  }
  for (const EntryProblem& problem : CheckEntries(renamed, archive_size, platform::kNameRules)) {
    const Renaming& renaming = renamings[problem.entry];
    switch (problem.kind) {
      case EntryProblemKind::UnsafeName: throw CannotRename(directory, renaming, Msg::ReasonUnsafeName);
      case EntryProblemKind::EmptyName: throw CannotRename(directory, renaming, Msg::ReasonEmptyName);
      case EntryProblemKind::EndsInSeparator: throw CannotRename(directory, renaming, Msg::ReasonEndsInSeparator);
      case EntryProblemKind::EndsInDot: throw CannotRename(directory, renaming, Msg::ReasonEndsInDot);
      case EntryProblemKind::FolderInTheWay:
        throw CannotRename(directory, renaming, Msg::ReasonFolderNeeded,
                           {.other = renamings[problem.other].new_name});
      case EntryProblemKind::WindowsName:
        throw Failure(Msg::CannotRename, {.name = renaming.new_name,
                                          .reason = WindowsNameReason(problem.windows),
                                          .detail = std::string(directory.NameOf(renaming.entry))});
      // Found among the renamed entries by the clash check before.
      case EntryProblemKind::SameName:
      case EntryProblemKind::SameFile:
      case EntryProblemKind::SecondTable:
      // What the stored data holds is not the rename's concern.
      case EntryProblemKind::PastEnd:
      case EntryProblemKind::RawBlockLength:
      case EntryProblemKind::Overlap: break;
    }
  }
}

}  // namespace

void RenameEntries(const std::string& archive_path, const std::string& old_name, const std::string& new_name,
                   const Settings& settings) {
  const std::string from = AsStoredName(old_name);
  const std::string to = AsStoredName(new_name);
  // An interrupt no longer ends the process: the run stops at its next
  // write and puts the archive back.
  const platform::InterruptScope interrupts;
  platform::File archive = LockArchive(archive_path, ArchiveUse::Write);
  Say(settings, "Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidZraFormat);
  const ArchiveDirectory& old_directory = contents.directory;

  // The entries the old name names, with their new names.
  const std::optional<std::size_t> table = FindCapacityTableEntry(old_directory);
  std::vector<Renaming> renamings;
  std::vector<bool> renamed(old_directory.EntryCount(), false);
  for (std::size_t i = 0; i < old_directory.EntryCount(); ++i) {
    const std::string_view name = old_directory.NameOf(i);
    const std::optional<std::size_t> part = from.empty() ? std::nullopt : RenamedPart(name, from);
    if (!part) continue;
    if (i == table) throw Failure(Msg::CannotRenameTable, {.name = CapacityTableFileName});
    renamed[i] = true;
    renamings.push_back({i, to + std::string(name.substr(*part))});
  }
  if (renamings.empty()) throw Failure(Msg::NoFileMatches, {.name = old_name});
  for (const Renaming& renaming : renamings) {
    if (renaming.new_name == CapacityTableFileName) throw CannotRename(old_directory, renaming, Msg::ReasonTableName);
    // (A new name that differs in letter case only is a rename where the
    // system ignores case: the entry gets the new spelling.)
    if (renaming.new_name == old_directory.NameOf(renaming.entry)) {
      throw CannotRename(old_directory, renaming, Msg::ReasonNameTaken, {.other = renaming.new_name});
    }
  }
  RefuseClashingNames(old_directory, renamings);
  RefuseUnstorableNames(old_directory, renamings, archive.Size());

  // The kept entries as they are, then the renamed ones in name order
  // among them, as add inserts new entries; each takes its stored data along.
  ArchiveDirectory directory = old_directory.Without(renamed);
  std::map<std::string_view, std::size_t> by_new_name;  // the renaming
  for (std::size_t r = 0; r < renamings.size(); ++r) by_new_name.emplace(renamings[r].new_name, r);
  std::vector<std::pair<std::string_view, std::uint64_t>> names;
  names.reserve(by_new_name.size());
  for (const auto& [name, r] : by_new_name) names.emplace_back(name, old_directory.Entry(renamings[r].entry).size);
  const std::vector<bool> added = AddEntriesInNameOrder(directory, names);
  for (std::size_t k = 0; k < directory.EntryCount(); ++k) {
    if (!added[k]) continue;
    const std::size_t r = by_new_name.at(directory.NameOf(k));
    const std::size_t old_entry = renamings[r].entry;
    directory.SetPayload(k, old_directory.Entry(old_entry).offset, old_directory.Entry(old_entry).size,
                         old_directory.CodesOf(old_entry));
  }

  for (const Renaming& renaming : renamings) {
    Say(settings, "Renaming " + platform::StoredNameAsSystemName(old_directory.NameOf(renaming.entry)) + " to " +
                      renaming.new_name);
  }
  DirectoryRewrite(archive, archive_path, contents.header, directory, settings,
                   StepFacts{.job = "rename", .what = "\"" + from + "\" to \"" + to + "\"", .files = renamings.size(), .when = 0})
      .Run();
  platform::PrintLine("Renamed \"" + from + "\" to \"" + to + "\" (" + CountOf(renamings.size(), "file") + ")");
  // Game archives are unpacked on Windows: every new name Windows cannot
  // hold is warned of, in name order.
  std::vector<std::string_view> stored;
  for (const auto& [name, r] : by_new_name) stored.push_back(name);
  WarnOfNamesWindowsCannotHold(stored);
  Say(settings, "Done!");
}

}  // namespace zra
