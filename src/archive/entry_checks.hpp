// The checks every entry must pass before an archive is unpacked: the one
// set that test reports and unpack refuses with, so that a test that finds
// nothing means an unpack that writes every file, and a refused unpack
// writes nothing. What only decoding shows (a block that does not decode,
// or decodes to another length than its entry's size says) is not here:
// both jobs find it block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/windows_names.hpp"
#include "platform/os_path.hpp"

namespace zra {

class ArchiveDirectory;

enum class EntryProblemKind {
  UnsafeName,       // could lead outside the output directory (stored_name.hpp)
  WindowsName,      // by the Windows rules, a name Windows cannot hold (`windows`); not damage
  EmptyName,        // the file would be the output directory
  EndsInSeparator,  // the file would be a folder
  EndsInDot,        // the file would be a folder
  FolderInTheWay,   // `other` needs a folder where this file would be
  SameName,         // the earlier entry `other` has the same name: one file written twice
  SameFile,         // the earlier entry `other` names the same file (letter case, empty or "." levels)
  SecondTable,      // named like the capacity table after `other`, which is the table
  PastEnd,          // the stored data reaches past the end of the archive
  RawBlockLength,   // block `block` is stored raw in `stored` bytes, not its length
  Overlap,          // the stored data partly overlaps `other`'s (data_layout.hpp)
};

struct EntryProblem {
  std::size_t entry = 0;
  EntryProblemKind kind = EntryProblemKind::UnsafeName;
  std::size_t other = 0;
  std::uint32_t block = 0;
  std::uint64_t stored = 0;
  WindowsNameProblem windows = {};
};

// Every problem of `directory`'s entries in an archive of `archive_size`
// bytes, by entry order (an entry's problems in the order of the kinds).
// Names are judged by the system rules `rules`. A name's shape, two names
// of one file and the data are checked for present entries only (an entry
// that is not present writes no file), the unsafe names, the folders names
// need and a second entry named like the capacity table for every entry. By
// the Windows rules a name that is not unsafe is also held to the names
// Windows can hold (windows_names.hpp): all of it when the entry is present,
// its folders when not.
// Linear in the directory's size, up to sorting.
std::vector<EntryProblem> CheckEntries(const ArchiveDirectory& directory, std::uint64_t archive_size,
                                       platform::NameRules rules);

// The same for the entries a run takes (`taken`, one flag per entry): only
// their problems, and a folder in the way only where a name of another
// taken entry needs it (a run that writes "a" and not "a/b" makes no
// folder "a"). Data that partly overlaps another entry's is found against
// every entry all the same: it tells of a damaged directory.
std::vector<EntryProblem> CheckEntries(const ArchiveDirectory& directory, std::uint64_t archive_size,
                                       platform::NameRules rules, const std::vector<bool>& taken);

// A name that, given to an entry, would make the directory one that
// CheckEntries refuses, found before the name is stored: `name`'s entry is
// a file where `other`'s needs a folder (FolderInTheWay), or the later of
// two entries that name one file (SameName, SameFile), as test would
// report it once the names are stored.
struct NameClash {
  EntryProblemKind kind = EntryProblemKind::FolderInTheWay;
  std::string_view name;
  std::string_view other;
};

// A name an entry is to get: `entry` renamed to `name`, or, without an
// entry, a new entry behind the others; `present` tells whether the entry
// holds data afterwards (a file added or replaced does; a renamed entry
// stays as it is). An entry that keeps its name (a file being replaced) is
// given it again.
struct NameChange {
  std::optional<std::size_t> entry;
  std::string_view name;
  bool present = true;
};

// Every clash of the names in `changes` with the directory's other entries
// and with each other, by the system rules `rules`: a file where another
// name needs a folder, or two entries of one name, where at least one of
// the two names is in `changes`. Two entries of one name count whether they
// are present or not: the first is the one an edit would find, the second
// may be the one unpack writes. Clashes among unchanged names (damage the
// directory had before) are not told. The views point into `directory` and
// `changes`.
// O(total name bytes · log n).
std::vector<NameClash> FindNameClashes(const ArchiveDirectory& directory, const std::vector<NameChange>& changes,
                                       platform::NameRules rules);

// Whether the problem leaves the entry's data unreadable as recorded, so
// that decoding it tells nothing more.
inline bool SpoilsData(EntryProblemKind kind) {
  return kind == EntryProblemKind::PastEnd || kind == EntryProblemKind::RawBlockLength;
}

// Whether the problem is damage of the archive: every kind but a name that
// only this system cannot hold.
inline bool IsDamage(EntryProblemKind kind) { return kind != EntryProblemKind::WindowsName; }

}  // namespace zra
