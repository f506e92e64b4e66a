// The checks every entry must pass before an archive is unpacked: the one
// set that test reports and unpack refuses with, so that a test that finds
// nothing means an unpack that writes every file, and a refused unpack
// writes nothing. What only decoding shows (a block that does not decode,
// or decodes to another length than its entry's size says) is not here:
// both jobs find it block by block.
#pragma once

#include <cstddef>
#include <cstdint>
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
// Names are judged by the system rules `rules`. A name's shape and the data
// are checked for present entries only (an entry that is not present writes
// no file), the unsafe names and the folders names need for every entry. By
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

// Whether the problem leaves the entry's data unreadable as recorded, so
// that decoding it tells nothing more.
inline bool SpoilsData(EntryProblemKind kind) {
  return kind == EntryProblemKind::PastEnd || kind == EntryProblemKind::RawBlockLength;
}

// Whether the problem is damage of the archive: every kind but a name that
// only this system cannot hold.
inline bool IsDamage(EntryProblemKind kind) { return kind != EntryProblemKind::WindowsName; }

}  // namespace zra
