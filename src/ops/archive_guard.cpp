#include "ops/archive_guard.hpp"

#include <exception>
#include <stdexcept>

#include "ops/operations.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"

namespace zra {
namespace {

std::runtime_error InUse(const std::string& shown_path) {
  return std::runtime_error("Archive \"" + shown_path + "\" is in use by another run");
}

// Writes the saved ranges of the journal at `journal_path` back into the
// archive at `target`, cuts it to its old length and syncs it.
void PutBack(const std::string& journal_path, const std::string& target, const std::string& shown_path) {
  platform::File journal(journal_path, platform::OpenMode::Read);
  if (!journal.IsOpen()) throw std::runtime_error("Cannot open the journal \"" + journal_path + "\"");
  platform::File archive(target, platform::OpenMode::ReadWrite);
  if (!archive.IsOpen()) throw std::runtime_error("Cannot open input file \"" + shown_path + "\"");
  ApplyJournal(journal, archive);
  archive.Sync();
  archive.Close();
}

// Puts the archive at `target` back from its journal, if it has one that
// verifies; a journal cut short before the archive was touched is removed.
// Returns whether the archive was restored.
bool Recover(const std::string& target, const std::string& shown_path) {
  const std::string journal_path = JournalPathFor(target);
  const std::string kept = "; \"" + shown_path + "\" and \"" + journal_path + "\" were left as they are";
  platform::File journal(journal_path, platform::OpenMode::Read);
  if (!journal.IsOpen()) throw std::runtime_error("Cannot open the journal \"" + journal_path + "\"" + kept);
  JournalCheck check;
  try {
    check = CheckJournal(journal);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string(error.what()) + kept);
  }
  switch (check.state) {
    case JournalState::Foreign:
      throw std::runtime_error("\"" + journal_path + "\" is not a journal of this tool" + kept);
    case JournalState::Incomplete:
      journal.Close();
      if (!DiscardJournal(journal_path)) {
        throw std::runtime_error("Cannot remove the unfinished journal \"" + journal_path + "\"");
      }
      return false;
    case JournalState::Valid:
      break;
  }
  journal.Close();
  try {
    PutBack(journal_path, target, shown_path);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Cannot restore \"" + shown_path + "\" from \"" + journal_path + "\": " + error.what() +
                             kept);
  }
  if (!DiscardJournal(journal_path)) {
    throw std::runtime_error("Cannot remove the journal \"" + journal_path + "\" after restoring \"" + shown_path +
                             "\"");
  }
  return true;
}

}  // namespace

void RequireDirectory(const std::string& source_dir) {
  if (platform::QueryPathKind(source_dir) != platform::PathKind::Directory) {
    throw std::runtime_error("Input directory \"" + source_dir + "\" does not exist or is not a directory");
  }
}

platform::File OpenArchiveToRead(const std::string& archive_path) {
  platform::File archive(archive_path, platform::OpenMode::Read);
  if (!archive.IsOpen() || platform::QueryPathKind(archive_path) == platform::PathKind::Directory) {
    throw std::runtime_error("Cannot open input file \"" + archive_path + "\"");
  }
  return archive;
}

void LockOrFail(platform::FileLock& lock, const std::string& path, const std::string& shown_path,
                platform::LockKind kind) {
  if (lock.Acquire(path, kind) == platform::LockResult::Busy) throw InUse(shown_path);
}

platform::FileLock LockArchive(const std::string& archive_path, platform::LockKind kind) {
  const std::string target = ArchiveTarget(archive_path);
  const bool journal = platform::PathExists(JournalPathFor(target));
  platform::FileLock lock;
  const platform::LockResult result = lock.Acquire(target, journal ? platform::LockKind::Exclusive : kind);
  if (result == platform::LockResult::Busy) throw InUse(archive_path);
  if (result == platform::LockResult::NoFile || !journal) return lock;
  if (Recover(target, archive_path)) {
    platform::PrintLine("Restored \"" + archive_path + "\" from an interrupted replace.");
  }
  if (kind != platform::LockKind::Exclusive) LockOrFail(lock, target, archive_path, kind);
  return lock;
}

void RemoveStaleJournal(const std::string& target) {
  const std::string journal_path = JournalPathFor(target);
  if (!platform::PathExists(journal_path)) return;
  {
    platform::File journal(journal_path, platform::OpenMode::Read);
    if (!journal.IsOpen()) return;
    try {
      if (CheckJournal(journal).state == JournalState::Foreign) return;
    } catch (const std::runtime_error&) {
      return;
    }
  }
  DiscardJournal(journal_path);
}

bool DiscardJournal(const std::string& journal_path) {
  {
    platform::File journal(journal_path, platform::OpenMode::ReadWrite);
    if (!journal.IsOpen()) return !platform::PathExists(journal_path);
    try {
      journal.Truncate(0);
    } catch (const std::runtime_error&) {
      return false;
    }
    // Once empty, the journal can no longer be applied; should the sync
    // fail, a power loss might bring it back, and the next run would put
    // back the old archive: the old state, never a mixed one.
    try {
      journal.Sync();
    } catch (const std::runtime_error&) {
    }
    journal.Discard();
  }
  platform::RemoveFile(journal_path);
  platform::SyncDirectoryOf(journal_path);
  return true;
}

ReplaceJournal::ReplaceJournal(platform::File& archive, const std::string& archive_path)
    : archive_(archive), archive_path_(ArchiveTarget(archive_path)), journal_path_(JournalPathFor(archive_path_)) {}

ReplaceJournal::~ReplaceJournal() = default;

void ReplaceJournal::Begin(std::vector<ByteRange> ranges, std::uint64_t archive_length) {
  ranges = NormalizeRanges(std::move(ranges), archive_length);
  platform::File journal(journal_path_, platform::OpenMode::CreateNew);
  if (!journal.IsOpen()) throw std::runtime_error("Cannot create the journal \"" + journal_path_ + "\"");
  journal.StopOnInterrupt(true);
  try {
    WriteJournal(journal, archive_, archive_length, ranges);
    journal.Sync();
    journal.Close();
    if (!platform::SyncDirectoryOf(journal_path_)) {
      throw std::runtime_error("Cannot write to file \"" + journal_path_ + "\"");
    }
  } catch (...) {
    // The archive is untouched: the unfinished journal only has to go.
    journal.Discard();
    platform::RemoveFile(journal_path_);
    throw;
  }
  active_ = true;
}

void ReplaceJournal::Commit() {
  if (!active_) return;
  archive_.Sync();
  if (!DiscardJournal(journal_path_)) throw std::runtime_error("Cannot write to file \"" + journal_path_ + "\"");
  active_ = false;
}

void ReplaceJournal::RollBack() {
  if (!active_) return;
  // Bytes the run meant to write and that are still buffered must not
  // reach the file after it has been put back.
  archive_.Discard();
  PutBack(journal_path_, archive_path_, archive_path_);
  if (!DiscardJournal(journal_path_)) throw std::runtime_error("Cannot write to file \"" + journal_path_ + "\"");
  active_ = false;
}

void RethrowAfterRollback(ReplaceJournal& journal) {
  const std::exception_ptr failure = std::current_exception();
  if (!journal.Active()) std::rethrow_exception(failure);
  try {
    journal.RollBack();
  } catch (const std::exception& rollback_error) {
    std::string what = "Unknown error";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    throw std::runtime_error(what + ". The archive could not be put back (" + rollback_error.what() +
                             "); the next run restores it from \"" + journal.Path() + "\"");
  }
  std::rethrow_exception(failure);
}

}  // namespace zra
