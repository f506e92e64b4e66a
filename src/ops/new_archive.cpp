#include "ops/new_archive.hpp"

#include <stdexcept>
#include <vector>

#include "failure/failure.hpp"
#include "archive/byte_source.hpp"
#include "ops/archive_guard.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"

namespace zra {

NewArchive::NewArchive(const std::string& archive_path, const std::string& target)
    : archive_path_(archive_path), target_(target) {
  std::string reason;
  file_ = platform::File::CreateTemporaryBeside(target_, temporary_path_, &reason);
  if (!file_.IsOpen()) throw Failure(Msg::CannotOpenOutput, {.path = archive_path_, .reason = reason});
  file_.StopOnInterrupt(true);
  // The user knows the archive by its own name, not the temporary one.
  file_.ShowAs(archive_path_);
}

NewArchive::~NewArchive() {
  if (renamed_) return;
  // Windows cannot remove a file that is still open.
  file_.Discard();
  platform::RemoveFile(temporary_path_);
}

void NewArchive::WriteDirectoryStart(const DirectoryWriter& writer, std::uint32_t header_size) {
  {
    // Released once written: it is as large as the directory.
    const std::vector<std::uint8_t> region = writer.EncodeThroughNames();
    file_.Write(region.data(), region.size());
  }
  file_.Seek(header_size);
}

void NewArchive::FinishDirectory(const DirectoryWriter& writer, std::uint64_t entry_count,
                                 std::uint32_t header_size) {
  const std::vector<std::uint8_t> entries = writer.EncodeEntries();
  file_.Seek(EntriesOffset(entry_count));
  file_.Write(entries.data(), entries.size());
  const std::vector<std::uint8_t> codes = writer.EncodeCodes();
  file_.Seek(writer.CodesAt());
  file_.Write(codes.data(), codes.size());

  FileBytes written(file_);
  const NameDigest digest = ComputeHeaderDigest(written, header_size);
  file_.Seek(file_.Size());
  file_.Write(digest.data(), digest.size());
  file_.Sync();
}

// No replace or unpack may be working on the old archive while the new one
// takes its place, and what an interrupted replace left beside it is
// settled first, while the old archive is still there: restored from its
// journal (so that a rename that fails leaves it whole) or the journal
// voided, durably either way, so that no journal of the old archive is
// ever found beside the new one.
void NewArchive::Commit(platform::File* locked_old, Msg history_line) {
  std::string reason;
  if (!platform::CopyPermissions(target_, temporary_path_, &reason)) {
    throw Failure(Msg::CannotOpenOutput, {.path = archive_path_, .reason = reason});
  }
  platform::ThrowIfInterrupted();
  platform::File own_lock;
  if (locked_old == nullptr) {
    own_lock = LockArchive(archive_path_, ArchiveUse::Overwrite);
    locked_old = &own_lock;
  }
  locked_old->ReadyForReplacement();
  if (!platform::RenameFile(temporary_path_, target_, &reason)) {
    throw Failure(Msg::CannotOpenOutput, {.path = archive_path_, .reason = reason});
  }
  renamed_ = true;
  if (!platform::SyncDirectoryOf(target_)) {
    throw Failure(Msg::CannotSyncDirectoryOfNewArchive, {.path = archive_path_});
  }
  // The old archive's recorded edits do not apply to the new one.
  RemoveUndoHistory(target_, history_line);
  try {
    file_.Close();
  } catch (const std::runtime_error& error) {
    // Synced before the rename: nothing of it is lost.
    platform::PrintLine(MessageText(Msg::NewArchiveInPlaceWarning, {.detail = error.what()}));
  }
}

}  // namespace zra
