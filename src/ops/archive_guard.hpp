// What keeps a run's changes to an archive all-or-nothing: the lock that
// keeps runs on one archive apart, taken on the descriptor the run reads and
// writes the archive through; the settling of what an interrupted run left
// beside the archive (a replace's journal, a create's temporary files); the
// journal that lets a replace put every byte it overwrote back; and the
// step each committed edit adds to the archive's undo history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/journal.hpp"
#include "archive/layout.hpp"
#include "archive/undo_history.hpp"
#include "failure/failure.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"

namespace zra {

// The file an archive path finally names, links followed: the archive a run
// works on, and the one its journal belongs to.
inline std::string ArchiveTarget(const std::string& archive_path) { return platform::ResolveLinks(archive_path); }

// Where the journal of the archive at `archive_path` lies: beside it, its
// path plus "-journal".
inline std::string JournalPathFor(const std::string& archive_path) { return archive_path + "-journal"; }

// Where a replace writes its journal before it renames it into place: the
// journal's path plus ".tmp". A file there is always the tool's own, left by
// a run that stopped before its journal was complete.
inline std::string TemporaryJournalPathFor(const std::string& archive_path) {
  return JournalPathFor(archive_path) + ".tmp";
}

// Where the undo history of the archive at `archive_path` lies: beside it,
// its path plus "-undo".
inline std::string HistoryPathFor(const std::string& archive_path) { return archive_path + "-undo"; }

// "3 recorded edits", "1 recorded edit".
std::string RecordedEdits(std::uint64_t count);

// Removes the undo history of the archive at `archive_path` (links
// followed) when there is one, saying so in one line of message `line`
// ({path}: the history, {detail}: how many edits it held). Used once a new
// archive has taken the old one's place.
void RemoveUndoHistory(const std::string& archive_path, Msg line);

// Cuts the history file at `history_path` to `length` (removing it at 0)
// and makes that durable; false when it could not.
bool CutHistory(const std::string& history_path, std::uint64_t length);

// How a run uses its archive.
enum class ArchiveUse {
  Read,       // unpack: shared lock; what an interrupted run left is settled first
  Write,      // replace: exclusive lock, opened for writing; settled first
  Inspect,    // test, list: shared lock; nothing is written, what is left is only reported
  Overwrite,  // create, about to rename a new archive over it: exclusive lock; a journal settled first
};

// Opens the archive at `archive_path` (links followed) and takes the run's
// lock on the descriptor it returns, through which the run then reads and
// writes it, failing with "Archive \"PATH\" is in use by another run" when
// another run holds a lock that excludes it; positioned at 0. An archive
// that cannot be
// opened comes back not open and unlocked: the run's own check reports it
// (RequireOpenArchive).
//
// Before the archive is returned, a journal beside it is settled (Read,
// Write, Overwrite) under an exclusive lock: a temporary journal is removed
// without a word; a journal that belongs to this archive is applied
// ("Restored \"PATH\" from an interrupted replace.", and a step the run
// had recorded in the undo history taken out again); one of another file
// is voided and removed ("Removed \"JOURNAL\": it belongs to an earlier
// archive"); a file there that is no journal of this tool stops the run and
// stays (Overwrite leaves it and goes on). Read and Write then remove the
// archive's stale temporary files (RemoveStaleTemporaries). Inspect only
// reports a journal that would be applied ("\"JOURNAL\" is from an
// interrupted replace: -u or -r restores the archive first") and stale
// temporary files.
platform::File LockArchive(const std::string& archive_path, ArchiveUse use);

// Fails with "Cannot open input file" unless `archive` is open and no
// directory (which opens for reading on some systems, and only reading it
// fails).
void RequireOpenArchive(const platform::File& archive, const std::string& archive_path);

// Removes the temporary files that creates of the archive at `archive_path`
// left behind when they were stopped (a crash, a kill, a power cut): in the
// archive's directory, named as the archive plus ".tmp" and 8 letters and
// digits, and locked by no running create. Says so in one line when it
// removed any.
void RemoveStaleTemporaries(const std::string& archive_path);

// The journal of one run that edits an archive in place. Begin() saves the
// ranges the run will overwrite and makes the journal durable before the
// archive is touched; RecordNewDigest() tells it the digest the archive is
// about to end with; Commit() makes the archive durable, records the edit
// as a step of the undo history and then makes the journal void; RollBack()
// puts the saved bytes back, cuts the archive to its old length and takes
// the step out of the history again.
//
// `step` describes the edit for its history (its time is taken at the
// commit); without one (an undo) the run records nothing. Begin() first
// brings the history in line with the archive: a history that no longer
// applies is removed, damaged steps are dropped, steps already taken back
// are cut off, each said in one line.
class ReplaceJournal {
 public:
  ReplaceJournal(platform::File& archive, const std::string& archive_path,
                 std::optional<StepFacts> step = StepFacts{"edit", "", 0, 0});
  ReplaceJournal(const ReplaceJournal&) = delete;
  ReplaceJournal& operator=(const ReplaceJournal&) = delete;
  ~ReplaceJournal();

  void Begin(std::vector<ByteRange> ranges, std::uint64_t archive_length);
  // Called just before the digest is written: from then on, recovery knows
  // the archive by it as well. Synced before it returns.
  void RecordNewDigest(const NameDigest& digest);
  // The commit point: the archive synced and the journal void, durably.
  // A failure before it throws, and the archive is rolled back; one after
  // it is kept in Warnings(). When the void journal cannot be made durable
  // (neither synced nor removed with its directory synced), throws a
  // failure that says so, and the archive is not rolled back.
  void Commit();
  // Throws when the archive could not be put back; the journal then stays
  // for the next run.
  void RollBack();
  bool Active() const { return active_; }
  const std::string& Path() const { return journal_path_; }
  // What failed after the commit point, each a message of its own.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  void PrepareHistory();
  void RecordStep();

  platform::File& archive_;
  std::string archive_path_;
  std::string journal_path_;
  std::string history_path_;
  std::optional<StepFacts> step_;
  bool active_ = false;
  // The history's length before this run's step: where a roll back cuts it.
  std::optional<std::uint64_t> history_before_;
  bool step_appended_ = false;
  std::vector<std::string> warnings_;
};

// Runs `write` (the part of a replace that writes into the archive) under
// `journal`; on any failure before the commit point puts the archive back
// and rethrows the failure, saying that the archive is unchanged, or, when
// putting it back failed too, a failure that says so.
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
