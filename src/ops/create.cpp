#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
#include "ops/new_archive.hpp"
#include "ops/operations.hpp"
#include "ops/say.hpp"
#include "ops/unholdable_names.hpp"
#include "pipeline/compress_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// Takes out of `files` the archive being written, when it lies in the source
// tree: a file whose name ends as the archive's and that is the same file.
void LeaveOutArchive(SourceFileMap& files, const std::string& source_dir, const std::string& archive_path) {
  const platform::EntryStatus archive = platform::QueryEntryStatus(platform::NarrowToNative(archive_path));
  if (archive.type != platform::EntryType::Regular) return;
  const std::string base = archive_path.substr(platform::AfterLastSeparator(archive_path));
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string& name = it->first;
    if (name.size() < base.size() || name.compare(name.size() - base.size(), base.size(), base) != 0) continue;
    if (name.size() > base.size() && name[name.size() - base.size() - 1] != '/') continue;
    const platform::EntryStatus found =
        platform::QueryEntryStatus(platform::NarrowToNative(StoredNamePath(source_dir, name)));
    if (found.type == archive.type && found.id == archive.id) {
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
    Say(settings, ShownName(name) + " (" + FormatKilobytes(size) + "kB)");
    directory.Append(name, size);
  }
  if (table_line_due) print_table_line();
  return directory;
}

// Writes the whole archive into the new file: the directory through its
// names, every file's stored blocks behind it in entry order, then the
// entries (now with offsets) and the codes in their places and the header
// digest at the end; synced.
void WriteArchive(NewArchive& output, ArchiveDirectory& directory, const SourceFileMap& files,
                  CompressPipeline& pipeline, std::uint32_t header_size, const Settings& settings) {
  const DirectoryWriter writer(directory);
  Say(settings, "Writing headers...");
  output.WriteDirectoryStart(writer, header_size);
  platform::File& archive = output.File();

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
  output.FinishDirectory(writer, directory.EntryCount(), header_size);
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
  NewArchive output(archive_path, plan.target);
  WriteArchive(output, directory, plan.files, pipeline, *header_size, settings);
  const std::uint64_t archive_size = output.File().Size();
  output.Commit(nullptr);
  std::uint64_t packed = 0;
  for (const auto& file : plan.files) packed += file.second;
  PrintLine("Packed " + CountOf(plan.files.size(), "file") + ", " + FormatBinarySize(packed) + " into " +
            FormatBinarySize(archive_size) + " (" + FormatPercent(archive_size, packed) + ")");
  // Game archives are unpacked on Windows: every name stored that Windows
  // cannot hold is warned of.
  std::vector<std::string_view> names;
  names.reserve(plan.files.size());
  for (const auto& file : plan.files) names.push_back(file.first);
  WarnOfNamesWindowsCannotHold(names);
  WarnOfControlCharacterNames(names);
  Say(settings, "Done!");
}

}  // namespace zra
