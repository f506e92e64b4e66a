#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/capacity_table.hpp"
#include "archive/directory_writer.hpp"
#include "archive/layout.hpp"
#include "fs/source_scan.hpp"
#include "fs/stored_path.hpp"
#include "ops/archive_guard.hpp"
#include "ops/entry_files.hpp"
#include "ops/format.hpp"
#include "ops/live_progress.hpp"
#include "ops/operations.hpp"
#include "ops/say.hpp"
#include "pipeline/compress_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// Closes and removes the temporary archive unless the run got as far as
// renaming it. (Windows cannot remove a file that is still open.)
class TemporaryFileGuard {
 public:
  TemporaryFileGuard(platform::File& file, std::string path) : file_(file), path_(std::move(path)) {}
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  ~TemporaryFileGuard() {
    if (path_.empty()) return;
    file_.Discard();
    platform::RemoveFile(path_);
  }
  void Keep() { path_.clear(); }

 private:
  platform::File& file_;
  std::string path_;
};

// Takes out of `files` the archive being written, when it lies in the source
// tree: a file whose name ends as the archive's and that is the same file.
void LeaveOutArchive(SourceFileMap& files, const std::string& source_dir, const std::string& archive_path) {
  const platform::EntryStatus archive = platform::QueryEntryStatus(platform::NarrowToNative(archive_path));
  if (archive.type != platform::EntryType::Regular) return;
  const std::size_t cut = archive_path.find_last_of("\\/");
  const std::string base = cut == std::string::npos ? archive_path : archive_path.substr(cut + 1);
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string& name = it->first;
    if (name.size() < base.size() || name.compare(name.size() - base.size(), base.size(), base) != 0) continue;
    if (name.size() > base.size() && name[name.size() - base.size() - 1] != '/') continue;
    const platform::EntryStatus found =
        platform::QueryEntryStatus(platform::NarrowToNative(StoredNamePath(source_dir, name)));
    if (found.type == archive.type && found.device == archive.device && found.inode == archive.inode) {
      files.erase(it);
      return;
    }
  }
}

// What a create packs and where it goes, decided before anything is written.
struct CreatePlan {
  SourceFileMap files;
  // The file the archive path finally names, which the new archive replaces.
  std::string target;
  // A directory at the archive path can never be replaced by the new
  // archive: nothing is compressed for it, and the run stops where an
  // archive that cannot be opened stops it.
  bool output_is_directory = false;
  // A capacity table in the tree, left out: its line is still listed.
  bool skips_table = false;
};

CreatePlan PlanCreate(const std::string& source_dir, const std::string& archive_path, const Settings& settings) {
  CreatePlan plan;
  Say(settings, "Reading directory structure");
  ScanSourceTree(source_dir, plan.files, settings.threads);
  // An archive of the same name inside the source tree (left by an earlier
  // run) is not packed into the new one.
  LeaveOutArchive(plan.files, source_dir, archive_path);
  // A capacity table that unpack wrote into the tree would describe the old
  // archive's offsets, not the new one's: it is left out, and the first
  // replace on the new archive makes its own.
  plan.skips_table = plan.files.erase(CapacityTableFileName) != 0;
  plan.target = ArchiveTarget(archive_path);
  plan.output_is_directory = platform::QueryPathKind(plan.target) == platform::PathKind::Directory;
  return plan;
}

// The pipeline's jobs: every file, in entry order. The pipeline owns the
// only copy of the source paths.
std::vector<CompressJob> JobsOf(const CreatePlan& plan, const std::string& source_dir) {
  std::vector<CompressJob> jobs;
  if (plan.output_is_directory) return jobs;
  jobs.reserve(plan.files.size());
  for (const auto& [name, size] : plan.files) jobs.push_back({StoredNamePath(source_dir, name), size});
  return jobs;
}

// Lists the files and lays out the directory, before compression ends:
// every entry's block count follows from its size; offsets and codes come
// later.
ArchiveDirectory LayOutDirectory(const CreatePlan& plan, const Settings& settings) {
  ArchiveDirectory directory;
  bool table_line_due = plan.skips_table;
  const auto print_table_line = [&] {
    PrintLine(ReservedTableLine());
    table_line_due = false;
  };
  for (const auto& [name, size] : plan.files) {
    // Where the table's listing line would stand.
    if (table_line_due && name > CapacityTableFileName) print_table_line();
    Say(settings, name + " (" + FormatKilobytes(size) + "kB)");
    directory.Append(name, size);
  }
  if (table_line_due) print_table_line();
  return directory;
}

// Writes the whole archive into the temporary file `archive`: the
// directory through its names, every file's stored blocks behind it in
// entry order, then the entries (now with offsets) and the codes in their
// places and the header digest at the end; synced.
void WriteArchive(platform::File& archive, ArchiveDirectory& directory, const SourceFileMap& files,
                  CompressPipeline& pipeline, std::uint32_t header_size, const Settings& settings) {
  const DirectoryWriter writer(directory);
  Say(settings, "Writing headers...");
  {
    // Released once written: it is as large as the directory, and
    // compression runs meanwhile.
    const std::vector<std::uint8_t> region = writer.EncodeThroughNames();
    archive.Write(region.data(), region.size());
  }
  // The block codes are not known yet: their room is skipped.
  archive.Seek(header_size);

  Say(settings, "Compressing files...");
  std::uint64_t total_size = 0;
  for (const auto& file : files) total_size += file.second;
  std::vector<std::uint16_t> file_codes;
  std::uint64_t size_done = 0;
  std::size_t index = 0;
  for (const auto& [name, size] : files) {
    const std::uint64_t offset = archive.Tell();
    LiveProgress live(size, LiveCountThreshold(settings), name);
    const PlacedPayload placed =
        CompressFileInto(pipeline, index, archive, offset, kNoCapacityLimit, file_codes, &live);
    if (placed.offset != offset) throw Failure(Msg::CouldNotCompress);
    directory.SetPayload(index, offset, size, file_codes);
    size_done += size;
    Say(settings, FormatProgress(size_done, total_size, name));
    ++index;
  }

  const std::vector<std::uint8_t> entries = writer.EncodeEntries();
  archive.Seek(EntriesOffset(directory.EntryCount()));
  archive.Write(entries.data(), entries.size());
  const std::vector<std::uint8_t> codes = writer.EncodeCodes();
  archive.Seek(writer.CodesAt());
  archive.Write(codes.data(), codes.size());

  const NameDigest digest = ComputeHeaderDigest(archive, header_size);
  archive.Seek(archive.Size());
  archive.Write(digest.data(), digest.size());
  archive.Sync();
}

// Puts the complete, synced temporary archive in the old one's place.
//
// No replace or unpack may be working on the old archive while the new
// one takes its place, and what an interrupted replace left beside it is
// settled first, while the old archive is still there: restored from its
// journal (so that a rename that fails leaves it whole) or the journal
// voided, durably either way, so that no journal of the old archive is
// ever found beside the new one. The temporary file stays open and
// locked: once renamed, it is the archive, locked until this run ends.
void CommitArchive(platform::File& archive, TemporaryFileGuard& guard, const std::string& temporary_path,
                   const std::string& target, const std::string& archive_path) {
  platform::File old_archive = LockArchive(archive_path, ArchiveUse::Overwrite);
  old_archive.ReadyForReplacement();
  std::string reason;
  if (!platform::RenameFile(temporary_path, target, &reason)) {
    throw Failure(Msg::CannotOpenOutput, {.path = archive_path, .reason = reason});
  }
  guard.Keep();
  if (!platform::SyncDirectoryOf(target)) {
    throw Failure(Msg::CannotSyncDirectoryOfNewArchive, {.path = archive_path});
  }
  try {
    archive.Close();
  } catch (const std::runtime_error& error) {
    // Synced before the rename: nothing of it is lost.
    PrintLine(MessageText(Msg::NewArchiveInPlaceWarning, {.detail = error.what()}));
  }
}

}  // namespace

void CreateArchive(const std::string& source_dir, const std::string& archive_path, CodecKind codec,
                   const Settings& settings) {
  // An interrupt no longer ends the process: the run stops at its next
  // write, and the temporary archive goes.
  const platform::InterruptScope interrupts;
  RequireDirectory(source_dir);
  // What earlier creates of this archive left when they were stopped.
  RemoveStaleTemporaries(archive_path);
  const CreatePlan plan = PlanCreate(source_dir, archive_path, settings);
  // Reading and compressing start at once, while the listing is printed and
  // the headers are written; the stored blocks are taken back in order when
  // the archive is written, and a source that fails reports that when its
  // turn comes.
  CompressPipeline pipeline(JobsOf(plan, source_dir), codec, settings.threads, settings.compress);
  ArchiveDirectory directory = LayOutDirectory(plan, settings);
  const std::optional<std::uint32_t> header_size = DirectoryWriter(directory).HeaderSize();
  if (!header_size) throw Failure(Msg::TooManyFiles);

  // The archive is built under a temporary name beside its final path and
  // renamed over it only when complete and durable, so a failed run leaves
  // whatever was at the path before untouched. An archive path that is a
  // link stays one: the file it leads to is the one replaced.
  platform::ThrowIfInterrupted();
  if (plan.output_is_directory) {
    throw Failure(Msg::CannotOpenOutput, {.path = archive_path, .reason = MessageText(Msg::ReasonIsDirectory)});
  }
  // Locked from its creation on: a run that removes what stopped creates
  // left leaves it alone.
  std::string temporary_path;
  std::string reason;
  platform::File archive = platform::File::CreateTemporaryBeside(plan.target, temporary_path, &reason);
  if (!archive.IsOpen()) throw Failure(Msg::CannotOpenOutput, {.path = archive_path, .reason = reason});
  TemporaryFileGuard guard(archive, temporary_path);
  archive.StopOnInterrupt(true);
  // The user knows the archive by its own name, not the temporary one.
  archive.ShowAs(archive_path);

  WriteArchive(archive, directory, plan.files, pipeline, *header_size, settings);
  const std::uint64_t archive_size = archive.Size();
  // The new archive keeps the access rights of the one it replaces.
  if (!platform::CopyPermissions(plan.target, temporary_path, &reason)) {
    throw Failure(Msg::CannotOpenOutput, {.path = archive_path, .reason = reason});
  }
  platform::ThrowIfInterrupted();

  CommitArchive(archive, guard, temporary_path, plan.target, archive_path);
  std::uint64_t packed = 0;
  for (const auto& file : plan.files) packed += file.second;
  PrintLine("Packed " + CountOf(plan.files.size(), "file") + ", " + FormatBinarySize(packed) + " into " +
            FormatBinarySize(archive_size) + " (" + FormatPercent(archive_size, packed) + ")");
  Say(settings, "Done!");
}

}  // namespace zra
