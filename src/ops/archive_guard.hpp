// What keeps a run's changes to an archive all-or-nothing: the lock that
// keeps runs on one archive apart, the recovery of an archive that an
// interrupted replace left behind, and the journal that lets a replace put
// every byte it overwrote back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/journal.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"

namespace zra {

// The file an archive path finally names, links followed: the archive a run
// works on, and the one its journal belongs to.
inline std::string ArchiveTarget(const std::string& archive_path) { return platform::ResolveLinks(archive_path); }

// Where the journal of the archive at `archive_path` lies: beside it, its
// path plus "-journal".
inline std::string JournalPathFor(const std::string& archive_path) { return archive_path + "-journal"; }

// Takes the run's lock on the archive at `archive_path` (shared for a run
// that only reads it, exclusive for one that writes it), failing with
// "Archive \"PATH\" is in use by another run" when another run holds one.
// When an interrupted replace left its journal, the archive is restored
// first, under an exclusive lock, and "Restored \"PATH\" from an interrupted
// replace." is printed. An archive that cannot be opened is not locked: the
// run's own open reports it.
platform::FileLock LockArchive(const std::string& archive_path, platform::LockKind kind);

// Opens the archive at `archive_path` for reading, or fails with "Cannot
// open input file" (also for a directory, which opens for reading on some
// systems, and only reading it fails).
platform::File OpenArchiveToRead(const std::string& archive_path);

// Fails with the in-use message unless the lock on `path` was taken; a file
// that does not exist needs none.
void LockOrFail(platform::FileLock& lock, const std::string& path, const std::string& shown_path,
                platform::LockKind kind);

// Removes the journal that an interrupted replace left beside the archive
// at `target`, when there is one of this tool's; anything else there stays.
void RemoveStaleJournal(const std::string& target);

// Removes a journal so that it can never be applied again: emptied and
// synced first (an empty journal is one that never verified), then
// removed. Returns false when it could not be emptied.
bool DiscardJournal(const std::string& journal_path);

// The journal of one replace run. Begin() saves the ranges the run will
// overwrite and makes the journal durable before the archive is touched;
// Commit() makes the archive durable and then the journal void; RollBack()
// puts the saved bytes back and cuts the archive to its old length.
class ReplaceJournal {
 public:
  ReplaceJournal(platform::File& archive, const std::string& archive_path);
  ReplaceJournal(const ReplaceJournal&) = delete;
  ReplaceJournal& operator=(const ReplaceJournal&) = delete;
  ~ReplaceJournal();

  void Begin(std::vector<ByteRange> ranges, std::uint64_t archive_length);
  void Commit();
  // Throws when the archive could not be put back; the journal then stays
  // for the next run.
  void RollBack();
  bool Active() const { return active_; }
  const std::string& Path() const { return journal_path_; }

 private:
  platform::File& archive_;
  std::string archive_path_;
  std::string journal_path_;
  bool active_ = false;
};

// Runs `write` (the part of a replace that writes into the archive) under
// `journal`; on any failure puts the archive back and rethrows the failure,
// or, when putting it back failed too, a failure that says so.
template <typename Write>
void RunJournaled(ReplaceJournal& journal, Write&& write);

void RethrowAfterRollback(ReplaceJournal& journal);

template <typename Write>
void RunJournaled(ReplaceJournal& journal, Write&& write) {
  try {
    write();
    journal.Commit();
  } catch (...) {
    RethrowAfterRollback(journal);
  }
}

}  // namespace zra
