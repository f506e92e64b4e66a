#include "ops/archive_guard.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "archive/byte_source.hpp"
#include "ops/format.hpp"
#include "ops/operations.hpp"
#include "platform/reason.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"

namespace zra {
namespace {

Failure InUse(const std::string& shown_path) { return Failure(Msg::InUse, {.path = shown_path}); }

// Whether an interrupted replace left anything beside the archive at
// `target`: its journal, or the journal it was still writing.
bool JournalLeft(const std::string& target) {
  return platform::PathExists(JournalPathFor(target)) || platform::PathExists(TemporaryJournalPathFor(target));
}

// Whether the journal at `journal_path` is one that would be applied.
bool StillApplies(const std::string& journal_path) {
  platform::File journal(journal_path, platform::OpenMode::Read);
  if (!journal.IsOpen()) return platform::PathExists(journal_path);
  try {
    return CheckJournal(journal).state == JournalState::Valid;
  } catch (const std::runtime_error&) {
    // Unreadable: it may still be whole.
    return true;
  }
}

// What making a journal void came to.
struct Voiding {
  bool emptied = false;  // it can never be applied again
  bool durable = false;  // and that survives a power loss
  std::string failure;   // what failed on the way there
  std::vector<std::string> after;  // what failed once it was durable
};

// Makes the journal at `journal_path` void, durably: its header marked void
// and synced (a void journal never verifies, and the next run removes it
// without a word), then removed. Its body is neither rewritten nor cut: one
// small write and one sync, whatever its size. Once the mark is durable the
// removal needs no sync of the directory: a void journal that comes back
// after a power loss is harmless. When the mark cannot be synced, the
// journal's removal and the directory's sync make it void as durably.
Voiding VoidJournal(const std::string& journal_path) {
  Voiding voiding;
  {
    platform::File journal(journal_path, platform::OpenMode::ReadWrite);
    if (!journal.IsOpen()) {
      if (platform::PathExists(journal_path)) {
        voiding.failure = MessageText(Msg::CannotOpenJournal, {.path = journal_path, .reason = platform::LastFailureReason()});
        return voiding;
      }
      voiding.emptied = voiding.durable = true;
      return voiding;
    }
    try {
      MarkJournalVoid(journal);
      journal.Sync();
      voiding.emptied = voiding.durable = true;
    } catch (const std::runtime_error& error) {
      // The mark may have reached the file before the failure.
      voiding.failure = error.what();
      journal.Discard();
      voiding.emptied = !StillApplies(journal_path);
      if (!voiding.emptied) return voiding;
    }
    journal.Discard();
  }
  if (!platform::RemoveFile(journal_path)) {
    if (voiding.durable) {
      voiding.after.push_back(MessageText(Msg::CannotRemoveEmptiedJournal, {.path = journal_path}));
    } else {
      voiding.failure = MessageText(Msg::NorRemoved, {.detail = voiding.failure});
    }
    return voiding;
  }
  if (voiding.durable) return voiding;
  if (!platform::SyncDirectoryOf(journal_path)) {
    voiding.failure = MessageText(Msg::NorDirectory, {.detail = voiding.failure});
    return voiding;
  }
  voiding.durable = true;
  return voiding;
}

// Keeps only the bytes [from, to) of the history at `history_path`: written
// whole under another name, synced and renamed over it.
void KeepHistoryPart(const std::string& history_path, std::uint64_t from, std::uint64_t to) {
  if (from == 0) {
    if (!CutHistory(history_path, to)) throw Failure(Msg::CannotWriteFile, {.path = history_path});
    return;
  }
  if (from == to) {
    if (!CutHistory(history_path, 0)) throw Failure(Msg::CannotWriteFile, {.path = history_path});
    return;
  }
  const std::string temporary = history_path + ".tmp";
  if (platform::PathExists(temporary)) platform::RemoveFile(temporary);
  {
    platform::File source(history_path, platform::OpenMode::Read);
    platform::File copy(temporary, platform::OpenMode::CreateNew);
    if (!source.IsOpen() || !copy.IsOpen()) {
      throw Failure(Msg::CannotWriteFile, {.path = history_path, .reason = platform::LastFailureReason()});
    }
    try {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, to - from)));
      source.Seek(from);
      for (std::uint64_t done = from; done < to;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - done));
        if (source.Read(buffer.data(), want) != want) throw Failure(Msg::CannotReadFile, {.path = history_path});
        copy.Write(buffer.data(), want);
        done += want;
      }
      copy.Sync();
      copy.Close();
    } catch (...) {
      copy.Discard();
      platform::RemoveFile(temporary);
      throw;
    }
  }
  if (std::string reason; !platform::RenameFile(temporary, history_path, &reason)) {
    platform::RemoveFile(temporary);
    throw Failure(Msg::CannotWriteFile, {.path = history_path, .reason = reason});
  }
  platform::SyncDirectoryOf(history_path);
}

// Once an interrupted edit has been put back: a step it recorded before it
// stopped, whole or cut short, is taken out of the history again. A history
// that cannot be read is left to the next edit.
void DropStepsRolledBack(const std::string& target, platform::File& archive) {
  const std::string history_path = HistoryPathFor(target);
  if (!platform::PathExists(history_path)) return;
  try {
    std::uint64_t size = 0;
    std::uint64_t sound_to = 0;
    {
      platform::File history(history_path, platform::OpenMode::Read);
      if (!history.IsOpen()) return;
      const UndoHistory read = ReadUndoHistory(history);
      size = read.file_size;
      sound_to = read.sound_to;
    }
    // What lies behind the steps that verify is the stopped run's own
    // append.
    if (sound_to < size && !CutHistory(history_path, sound_to)) return;
    if (sound_to == 0) return;
    std::optional<UndoHistory> applies;
    {
      platform::File history(history_path, platform::OpenMode::Read);
      if (!history.IsOpen()) return;
      FileBytes bytes(archive);
      applies = StepsThatApply(history, ReadUndoHistory(history), bytes);
    }
    if (applies && applies->kept_from == 0 && applies->kept_to < sound_to) CutHistory(history_path, applies->kept_to);
  } catch (const std::runtime_error&) {
  }
}

// Settles the journal that an interrupted replace left beside the archive
// at `target`: see LockArchive. `archive` is the archive, open and locked
// exclusively (null when there is none), `writable` whether it is open for
// writing; `refuse_foreign` stops the run on a file there that is no
// journal of this tool.
void SettleJournal(platform::File* archive, bool writable, const std::string& target, const std::string& shown_path,
                   bool refuse_foreign) {
  // Only ever a journal that was still being written: the archive was not
  // touched yet.
  const std::string temporary = TemporaryJournalPathFor(target);
  if (platform::PathExists(temporary)) platform::RemoveFile(temporary);

  const std::string journal_path = JournalPathFor(target);
  if (!platform::PathExists(journal_path)) return;
  // A failure here leaves both files as they are, and says so.
  const auto kept = [&](const std::exception& failure) {
    return Failure::Wrapping(Msg::LeftAsTheyAre, failure, {.path = shown_path, .other = journal_path});
  };
  platform::File journal(journal_path, platform::OpenMode::Read);
  if (!journal.IsOpen()) throw kept(Failure(Msg::CannotOpenJournal, {.path = journal_path, .reason = platform::LastFailureReason()}));
  JournalCheck check;
  bool belongs = false;
  try {
    check = CheckJournal(journal);
    if (check.state == JournalState::Valid && archive != nullptr) {
      FileBytes archive_bytes(*archive);
      belongs = JournalBelongsTo(journal, check, archive_bytes);
    }
  } catch (const std::runtime_error& error) {
    throw kept(error);
  }
  switch (check.state) {
    case JournalState::Foreign:
      if (!refuse_foreign) return;
      throw kept(Failure(Msg::NotAJournal, {.path = journal_path}));
    case JournalState::Incomplete:
      journal.Discard();
      if (!VoidJournal(journal_path).emptied) {
        throw Failure(Msg::CannotRemoveUnfinishedJournal, {.path = journal_path});
      }
      return;
    case JournalState::Valid:
      break;
  }
  if (!belongs) {
    // Applied to this file, it would write another archive's directory
    // into it.
    journal.Discard();
    if (!VoidJournal(journal_path).emptied) {
      throw kept(Failure(Msg::CannotRemoveEarlierJournal, {.path = journal_path}));
    }
    platform::PrintLine(MessageText(Msg::RemovedEarlierJournal, {.path = journal_path}));
    return;
  }
  try {
    if (!writable) throw Failure(Msg::CannotOpenInput, {.path = shown_path, .reason = platform::LastFailureReason()});
    ApplyJournal(journal, *archive);
    archive->Sync();
  } catch (const std::runtime_error& error) {
    throw kept(Failure::Wrapping(Msg::CannotRestore, error, {.path = shown_path, .other = journal_path}));
  }
  DropStepsRolledBack(target, *archive);
  journal.Discard();
  // Should the void journal not be durable, a power loss brings back a
  // journal that puts back the same bytes again.
  if (!VoidJournal(journal_path).emptied) {
    throw Failure(Msg::CannotRemoveJournalAfterRestore, {.path = journal_path, .other = shown_path});
  }
  platform::PrintLine(MessageText(Msg::RestoredFromJournal, {.path = shown_path}));
}

// Tells of a journal beside the archive without touching either.
void ReportJournal(platform::File& archive, const std::string& target) {
  const std::string journal_path = JournalPathFor(target);
  if (!platform::PathExists(journal_path)) return;
  platform::File journal(journal_path, platform::OpenMode::Read);
  if (!journal.IsOpen()) return;
  try {
    const JournalCheck check = CheckJournal(journal);
    if (check.state != JournalState::Valid) return;
    FileBytes archive_bytes(archive);
    if (JournalBelongsTo(journal, check, archive_bytes)) {
      platform::PrintLine(MessageText(Msg::JournalOfInterruptedReplace, {.path = journal_path}));
    } else {
      platform::PrintLine(MessageText(Msg::JournalOfEarlierArchive, {.path = journal_path}));
    }
  } catch (const std::runtime_error&) {
  }
}

// The temporary files of creates of the archive at `target` that no running
// create holds, each locked by `locks` while it is looked at.
std::vector<std::string> StaleTemporaries(const std::string& target, std::vector<platform::FileLock>& locks) {
  const std::string directory = target.substr(0, platform::AfterLastSeparator(target));
  platform::NativeString native;
  try {
    native = platform::NarrowToNative(directory.empty() ? std::string(".") : directory);
  } catch (const std::invalid_argument&) {
    return {};
  }
  std::vector<std::string> stale;
  platform::DirectoryListing listing(native);
  for (platform::NativeString name = listing.Next(); !name.empty(); name = listing.Next()) {
    std::string narrow;
    try {
      narrow = platform::NativeToNarrow(name);
    } catch (const std::invalid_argument&) {
      continue;
    }
    if (!platform::IsTemporaryNameOf(target, narrow)) continue;
    // A running create holds its temporary file locked from its creation
    // on.
    platform::FileLock lock;
    if (lock.Acquire(directory + narrow, platform::LockKind::Exclusive) != platform::LockResult::Locked) continue;
    stale.push_back(directory + narrow);
    locks.push_back(std::move(lock));
  }
  std::sort(stale.begin(), stale.end());
  return stale;
}

// The paths in quotes, each as a line shows a path.
std::string Quoted(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "\"" : ", \"") + ShownName(path) + "\"";
  return text;
}

void ReportStaleTemporaries(const std::string& target) {
  std::vector<platform::FileLock> locks;
  const std::vector<std::string> stale = StaleTemporaries(target, locks);
  if (stale.empty()) return;
  platform::PrintLine(
      MessageText(stale.size() == 1 ? Msg::StaleTemporary : Msg::StaleTemporaries, {.detail = Quoted(stale)}));
}

}  // namespace

std::string RecordedEdits(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " recorded edit" : " recorded edits");
}

bool CutHistory(const std::string& history_path, std::uint64_t length) {
  try {
    if (length == 0) return platform::RemoveFile(history_path) && platform::SyncDirectoryOf(history_path);
    platform::File history(history_path, platform::OpenMode::ReadWrite);
    if (!history.IsOpen()) return false;
    history.Truncate(length);
    history.Sync();
    history.Close();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void RemoveUndoHistory(const std::string& archive_path, Msg line) {
  const std::string history_path = HistoryPathFor(ArchiveTarget(archive_path));
  if (!platform::PathExists(history_path)) return;
  std::uint64_t steps = 0;
  {
    platform::File history(history_path, platform::OpenMode::Read);
    if (history.IsOpen()) {
      try {
        const UndoHistory read = ReadUndoHistory(history);
        steps = read.steps.size() + read.damaged;
      } catch (const std::runtime_error&) {
      }
    }
  }
  if (CutHistory(history_path, 0)) {
    platform::PrintLine(MessageText(line, {.path = history_path, .detail = RecordedEdits(steps)}));
  }
}

void RequireOpenArchive(const platform::File& archive, const std::string& archive_path) {
  // (Read right away: the reason is that of the failed open.)
  const std::string reason = archive.IsOpen() ? std::string() : platform::LastFailureReason();
  if (platform::QueryPathKind(archive_path) == platform::PathKind::Directory) {
    throw Failure(Msg::CannotOpenInput, {.path = archive_path, .reason = MessageText(Msg::ReasonIsDirectory)});
  }
  if (!archive.IsOpen()) throw Failure(Msg::CannotOpenInput, {.path = archive_path, .reason = reason});
}

platform::File LockArchive(const std::string& archive_path, ArchiveUse use) {
  const std::string target = ArchiveTarget(archive_path);
  const bool settles = use != ArchiveUse::Inspect;
  const platform::LockKind kind = use == ArchiveUse::Write || use == ArchiveUse::Overwrite
                                      ? platform::LockKind::Exclusive
                                      : platform::LockKind::Shared;
  bool left = settles && JournalLeft(target);
  for (;;) {
    // What is left is settled under an exclusive lock, through the archive
    // opened for writing where it can be.
    const bool writes = use == ArchiveUse::Write || left;
    platform::LockResult result = platform::LockResult::NoFile;
    platform::File archive = platform::OpenLocked(target, writes ? platform::OpenMode::ReadWrite : platform::OpenMode::Read,
                                                  left ? platform::LockKind::Exclusive : kind, result);
    bool writable = writes && result == platform::LockResult::Locked;
    if (result == platform::LockResult::NoFile && left) {
      // Not writable here: a journal of another file can still be voided.
      archive = platform::OpenLocked(target, platform::OpenMode::Read, platform::LockKind::Exclusive, result);
    }
    if (result == platform::LockResult::Busy) throw InUse(archive_path);
    if (result == platform::LockResult::NoFile) {
      // A journal beside no archive belongs to none; create puts one there.
      if (use == ArchiveUse::Overwrite && left) SettleJournal(nullptr, false, target, archive_path, false);
      return platform::File();
    }
    // A replace that stopped just before this run took its lock.
    if (settles && !left && JournalLeft(target)) {
      left = true;
      continue;
    }
    if (left) {
      SettleJournal(&archive, writable, target, archive_path, use != ArchiveUse::Overwrite);
      if (use == ArchiveUse::Write && !writable) return platform::File();
      if (kind != platform::LockKind::Exclusive && archive.TryLock(kind) != platform::LockResult::Locked) {
        throw InUse(archive_path);
      }
    }
    if (use == ArchiveUse::Read || use == ArchiveUse::Write) RemoveStaleTemporaries(archive_path);
    if (use == ArchiveUse::Inspect) {
      ReportJournal(archive, target);
      ReportStaleTemporaries(target);
    }
    // Where a fresh open would stand.
    archive.Seek(0);
    return archive;
  }
}

void RemoveStaleTemporaries(const std::string& archive_path) {
  std::vector<platform::FileLock> locks;
  std::vector<std::string> removed;
  for (const std::string& path : StaleTemporaries(ArchiveTarget(archive_path), locks)) {
    if (platform::RemoveFile(path)) removed.push_back(path);
  }
  if (removed.empty()) return;
  platform::PrintLine(MessageText(removed.size() == 1 ? Msg::RemovedStaleTemporary : Msg::RemovedStaleTemporaries,
                                  {.detail = Quoted(removed)}));
}

ReplaceJournal::ReplaceJournal(platform::File& archive, const std::string& archive_path,
                               std::optional<StepFacts> step)
    : archive_(archive),
      archive_path_(archive_path),
      journal_path_(JournalPathFor(ArchiveTarget(archive_path))),
      history_path_(HistoryPathFor(ArchiveTarget(archive_path))),
      step_(std::move(step)) {}

void ReplaceJournal::PrepareHistory() {
  history_before_.reset();
  if (!step_) return;
  if (!platform::PathExists(history_path_)) {
    history_before_ = 0;
    return;
  }
  try {
    UndoHistory read;
    std::optional<UndoHistory> applies;
    {
      platform::File history(history_path_, platform::OpenMode::Read);
      if (!history.IsOpen()) throw Failure(Msg::CannotOpenInput, {.path = history_path_});
      read = ReadUndoHistory(history);
      FileBytes bytes(archive_);
      applies = StepsThatApply(history, read, bytes);
    }
    if (!applies) {
      if (!CutHistory(history_path_, 0)) throw Failure(Msg::CannotWriteFile, {.path = history_path_});
      platform::PrintLine(MessageText(Msg::RemovedStaleHistory, {.path = history_path_}));
      history_before_ = 0;
      return;
    }
    if (applies->damaged > 0) {
      platform::PrintLine(
          MessageText(Msg::DroppedDamagedSteps, {.path = history_path_, .detail = CountOf(applies->damaged, "step")}));
    }
    if (applies->kept_from != 0 || applies->kept_to != read.file_size) {
      KeepHistoryPart(history_path_, applies->kept_from, applies->kept_to);
    }
    history_before_ = applies->kept_to - applies->kept_from;
  } catch (const std::runtime_error&) {
    platform::PrintLine(MessageText(Msg::HistoryNotReadWarning, {.path = history_path_}));
  }
}

// Appends the edit's step, taken from its journal, and makes it durable:
// before the journal is void, so that a run stopped in between is put back
// and its step dropped again (DropStepsRolledBack).
void ReplaceJournal::RecordStep() {
  if (!step_ || !history_before_) return;
  StepFacts facts = *step_;
  facts.when = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  FileBytes archive_bytes(archive_);
  const bool created = *history_before_ == 0;
  if (created && platform::PathExists(history_path_)) platform::RemoveFile(history_path_);
  platform::File history(history_path_, created ? platform::OpenMode::CreateNew : platform::OpenMode::ReadWrite);
  if (!history.IsOpen()) {
    throw Failure(Msg::CannotRecordStep, {.path = history_path_, .reason = platform::LastFailureReason()});
  }
  platform::File journal(journal_path_, platform::OpenMode::Read);
  if (!journal.IsOpen()) {
    throw Failure(Msg::CannotOpenJournal, {.path = journal_path_, .reason = platform::LastFailureReason()});
  }
  step_appended_ = true;
  try {
    if (history.Size() != *history_before_) history.Truncate(*history_before_);
    AppendUndoStep(history, journal, facts, archive_bytes);
    history.Sync();
    history.Close();
  } catch (...) {
    history.Discard();
    throw;
  }
  if (created && !platform::SyncDirectoryOf(history_path_)) {
    throw Failure(Msg::CannotSyncDirectory, {.path = history_path_});
  }
}

ReplaceJournal::~ReplaceJournal() = default;

void ReplaceJournal::Begin(std::vector<ByteRange> ranges, std::uint64_t archive_length) {
  PrepareHistory();
  ranges = NormalizeRanges(std::move(ranges), archive_length);
  // Written whole under another name and renamed into place only once it is
  // durable, the journal is never found cut short or torn.
  const std::string temporary = journal_path_ + ".tmp";
  try {
    if (platform::PathExists(temporary)) platform::RemoveFile(temporary);
    platform::File journal(temporary, platform::OpenMode::CreateNew);
    if (!journal.IsOpen()) throw Failure(Msg::CannotCreateJournal, {.path = journal_path_, .reason = platform::LastFailureReason()});
    journal.StopOnInterrupt(true);
    try {
      WriteJournal(journal, archive_, archive_length, ranges);
      journal.Sync();
      journal.Close();
    } catch (...) {
      journal.Discard();
      platform::RemoveFile(temporary);
      throw;
    }
    if (std::string reason; !platform::RenameFile(temporary, journal_path_, &reason)) {
      platform::RemoveFile(temporary);
      throw Failure(Msg::CannotCreateJournal, {.path = journal_path_, .reason = reason});
    }
    if (!platform::SyncDirectoryOf(journal_path_)) {
      // The journal might be gone after a power loss: the archive is not
      // touched without it.
      platform::RemoveFile(journal_path_);
      platform::SyncDirectoryOf(journal_path_);
      throw Failure(Msg::CannotSyncDirectory, {.path = journal_path_});
    }
  } catch (const std::runtime_error& error) {
    throw Failure::Wrapping(Msg::ArchiveUnchanged, error);
  }
  active_ = true;
}

void ReplaceJournal::RecordNewDigest(const NameDigest& digest) {
  if (!active_) return;
  platform::File journal(journal_path_, platform::OpenMode::ReadWrite);
  if (!journal.IsOpen()) throw Failure(Msg::CannotWriteFile, {.path = journal_path_, .reason = platform::LastFailureReason()});
  zra::RecordNewDigest(journal, digest);
  journal.Sync();
  journal.Close();
}

void ReplaceJournal::Commit() {
  if (!active_) return;
  archive_.Sync();
  RecordStep();
  const Voiding voiding = VoidJournal(journal_path_);
  // Still whole: the archive can be put back, and is.
  if (!voiding.emptied) throw Failure(Msg::NotVoided, {.detail = voiding.failure});
  active_ = false;
  if (!voiding.durable) {
    throw Failure(Msg::NotDurable, {.detail = voiding.failure});
  }
  warnings_ = voiding.after;
  if (step_appended_) {
    try {
      const std::uint64_t history_size = platform::File(history_path_, platform::OpenMode::Read).Size();
      if (history_size > archive_.Size() / 2) {
        platform::PrintLine(MessageText(Msg::HistoryLarge, {.path = history_path_, .other = archive_path_,
                                                            .detail = FormatBinarySize(history_size)}));
      }
    } catch (const std::runtime_error&) {
    }
  }
}

void ReplaceJournal::RollBack() {
  if (!active_) return;
  // Bytes the run meant to write and that are still buffered must not
  // reach the file after it has been put back; nor may an interrupt stop
  // putting it back.
  archive_.DropBuffered();
  archive_.StopOnInterrupt(false);
  {
    platform::File journal(journal_path_, platform::OpenMode::Read);
    if (!journal.IsOpen()) throw Failure(Msg::CannotOpenJournal, {.path = journal_path_, .reason = platform::LastFailureReason()});
    ApplyJournal(journal, archive_);
    archive_.Sync();
  }
  // The step goes before the journal does, so that a stop in between
  // leaves the journal, whose settling takes the step out again.
  if (step_appended_ && history_before_) {
    CutHistory(history_path_, *history_before_);
    step_appended_ = false;
  }
  // The archive is the old one now; a journal that stays would put back
  // the same bytes again.
  if (!VoidJournal(journal_path_).emptied) {
    throw Failure(Msg::CannotRemoveJournal, {.path = journal_path_});
  }
  active_ = false;
}

void RethrowAfterRollback(ReplaceJournal& journal) {
  const std::exception_ptr failure = std::current_exception();
  if (!journal.Active()) std::rethrow_exception(failure);
  try {
    journal.RollBack();
  } catch (const std::exception& rollback_error) {
    std::string what = MessageText(Msg::UnknownError);
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    throw Failure(Msg::NotPutBack, {.path = journal.Path(), .reason = rollback_error.what(), .detail = what});
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& error) {
    throw Failure::Wrapping(Msg::ArchiveUnchanged, error);
  }
}

}  // namespace zra
