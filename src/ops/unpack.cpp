#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "archive/stored_name.hpp"
#include "fs/output_tree.hpp"
#include "fs/stored_path.hpp"
#include "ops/archive_guard.hpp"
#include "ops/codec_hint.hpp"
#include "ops/entry_files.hpp"
#include "ops/format.hpp"
#include "ops/live_progress.hpp"
#include "ops/operations.hpp"
#include "ops/say.hpp"
#include "ops/selection.hpp"
#include "ops/unholdable_names.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "pipeline/ordered_writer.hpp"
#include "platform/console.hpp"
#include "platform/disk_space.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/os_path.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// The unpack's part of the ordered writer: the entries' files are decoded
// by the files behind entries (ops/entry_files), and the lines said in
// each entry's turn are this job's.
class UnpackSteps final : public WriterSteps {
 public:
  UnpackSteps(const ArchiveDirectory& directory, const std::vector<EntryUse>& uses, const Settings& settings)
      : directory_(directory), uses_(uses), settings_(settings) {
    for (std::size_t i = 0; i < directory_.EntryCount(); ++i) {
      if (uses_[i] == EntryUse::Write) total_ += directory_.Entry(i).size;
    }
  }

  std::exception_ptr DecodeWhole(DecodePipeline& pipeline, std::size_t job, const std::string& path,
                                 std::vector<std::uint8_t>& bytes) override {
    return DecodeEntry(pipeline, job, path, bytes);
  }

  std::exception_ptr DecodeInChunks(DecodePipeline& pipeline, std::size_t job, const std::string& path,
                                    const std::function<void(std::vector<std::uint8_t>)>& put) override {
    return zra::DecodeInChunks(pipeline, job, path, put);
  }

  void DecodeInto(DecodePipeline& pipeline, std::size_t job, platform::File output, const std::string& path,
                  std::span<std::uint8_t> chunk) const override {
    ExtractFile(pipeline, job, std::move(output), path, nullptr, chunk);
  }

  // A file whose live count shows is written in its turn, so that the
  // count runs under its line.
  bool WrittenByCaller(std::uint64_t size) const override {
    return LiveProgress::Shows(size, LiveCountThreshold(settings_));
  }

  void WriteInTurn(DecodePipeline& pipeline, std::size_t job, std::size_t entry, platform::File output,
                   const std::string& path) override {
    LiveProgress live(directory_.Entry(entry).size, LiveCountThreshold(settings_), directory_.NameOf(entry));
    ExtractFile(pipeline, job, std::move(output), path, &live);
  }

  void Announce(std::size_t entry, std::uint64_t running) override {
    if (uses_[entry] == EntryUse::Table) {
      Say(settings_, SkippedTableLine());
      return;
    }
    Say(settings_, FormatProgress(running, total_, directory_.NameOf(entry)));
    if (directory_.Entry(entry).offset == NotPresentOffset) PrintLine(NotPresentWarning());
  }

 private:
  const ArchiveDirectory& directory_;
  const std::vector<EntryUse>& uses_;
  const Settings& settings_;
  std::uint64_t total_ = 0;
};

// How the ordered writer runs with the job's settings.
OrderedWriterSettings WriterSettingsOf(const Settings& settings) {
  return {.threads = settings.threads,
          .max_writer_threads = settings.max_writer_threads,
          .decode = settings.decode,
          .whole_entry_limit = std::min(settings.whole_entry_limit, kWholeEntryLimit),
          .held_bytes = settings.held_bytes,
          .held_files = settings.held_files,
          .large_files_at_once = settings.large_files_at_once,
          .chunk_bytes = kCoalesceBytes};
}

// What test reports of the entries before decoding is refused here (all
// but the name digests, which unpack does not need), before anything is
// created: a name that could lead outside the output directory first, then
// the first problem in entry order.
// Only the entries to write count.
void RefuseProblems(const ArchiveDirectory& directory, const std::vector<EntryUse>& uses, std::uint64_t archive_size,
                    const std::string& output_dir) {
  std::vector<bool> written(uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) written[i] = uses[i] == EntryUse::Write;
  const std::vector<EntryProblem> problems = CheckEntries(directory, archive_size, platform::kNameRules, written);
  for (const EntryProblem& problem : problems) {
    if (problem.kind == EntryProblemKind::UnsafeName) {
      throw Failure(Msg::UnsafeName, {.name = std::string(directory.NameOf(problem.entry))});
    }
  }
  if (problems.empty()) return;
  const EntryProblem& problem = problems.front();
  const std::string name(directory.NameOf(problem.entry));
  const auto cannot_unpack = [&](Msg reason, Facts facts = {}) {
    return Failure(Msg::CannotUnpack, {.name = name, .reason = MessageText(reason, facts)});
  };
  switch (problem.kind) {
    case EntryProblemKind::UnsafeName:
      break;
    case EntryProblemKind::WindowsName:
      throw Failure(Msg::CannotUnpackOnThisSystem, {.name = name, .reason = WindowsNameReason(problem.windows)});
    case EntryProblemKind::EmptyName:
      throw cannot_unpack(Msg::ReasonEmptyName);
    case EntryProblemKind::EndsInSeparator:
      throw cannot_unpack(Msg::ReasonEndsInSeparator);
    case EntryProblemKind::EndsInDot:
      throw cannot_unpack(Msg::ReasonEndsInDot);
    case EntryProblemKind::FolderInTheWay:
      throw cannot_unpack(Msg::ReasonFolderNeeded, {.other = std::string(directory.NameOf(problem.other))});
    case EntryProblemKind::SameName:
      throw cannot_unpack(Msg::ReasonSameName);
    case EntryProblemKind::SameFile:
      throw cannot_unpack(Msg::ReasonSameFile, {.other = std::string(directory.NameOf(problem.other))});
    case EntryProblemKind::SecondTable:
      throw cannot_unpack(Msg::ReasonSecondTable);
    case EntryProblemKind::PastEnd:
      throw Failure(Msg::InvalidInputFormat, {.reason = MessageText(Msg::ReasonDataPastEnd, {.name = name})});
    case EntryProblemKind::RawBlockLength:
      throw Failure(Msg::ProblemDecompressing, {.path = StoredNamePath(output_dir, name)});
    case EntryProblemKind::Overlap:
      throw Failure(Msg::EntryOverlaps, {.other = std::string(directory.NameOf(problem.other)), .name = name});
  }
}


// The room a file of `size` bytes takes: whole blocks of the file system.
std::uint64_t RoomOf(std::uint64_t size, std::uint64_t block) {
  const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
}

std::uint64_t AddRoom(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Refuses the run before the first write when the output cannot take it: a
// directory this process may not write in (read-only, no access), with the
// system's reason; then files that would not fit, each file's size rounded
// up to the file system's block and each folder taking a block, against
// the free space of the output directory's file system (of its parent when
// it is not there yet) and the room of the files they overwrite. A system
// that cannot tell is not refused.
void RefuseWhenNoRoom(const ArchiveDirectory& directory, const std::vector<EntryUse>& uses,
                      const std::string& output_dir) {
  const bool exists = platform::QueryPathKind(output_dir) == platform::PathKind::Directory;
  std::string on = output_dir;
  if (!exists) {
    const std::size_t parent = platform::AfterLastSeparator(output_dir);
    on = parent == 0 ? "." : output_dir.substr(0, parent);
  }
  if (std::string reason; !platform::MayCreateIn(on, reason)) {
    // What the first step that makes something would meet.
    if (exists) throw Failure(Msg::CannotWriteInDirectory, {.path = output_dir, .reason = std::move(reason)});
    throw Failure(Msg::CannotCreateDirectory, {.path = output_dir, .reason = std::move(reason)});
  }
  const std::optional<platform::Space> space = platform::SpaceOf(on);
  if (!space) return;
  const std::uint64_t block = std::max<std::uint64_t>(space->block, 1);
  std::uint64_t needed = exists ? 0 : block;  // the output directory itself
  std::uint64_t overwritten = 0;
  // Each folder the names need, once: a name's levels are added from its
  // deepest up, and a level already counted has had its own counted too.
  std::unordered_set<std::string_view> folders;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (uses[i] != EntryUse::Write) continue;
    const std::string_view name = directory.NameOf(i);
    for (std::size_t end = platform::AfterLastSeparator(name); end > 1;
         end = platform::AfterLastSeparator(name.substr(0, end - 1))) {
      if (!folders.insert(name.substr(0, end - 1)).second) break;
      needed = AddRoom(needed, block);
    }
    const ArchiveEntry& entry = directory.Entry(i);
    if (entry.offset != NotPresentOffset) needed = AddRoom(needed, RoomOf(entry.size, block));
  }
  if (needed <= space->free) return;
  if (exists) {
    for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
      if (uses[i] != EntryUse::Write || directory.Entry(i).offset == NotPresentOffset) continue;
      try {
        const platform::EntryStatus status =
            platform::QueryEntryStatus(platform::NarrowToNative(StoredNamePath(output_dir, directory.NameOf(i))));
        if (status.type == platform::EntryType::Regular) overwritten = AddRoom(overwritten, RoomOf(status.size, block));
      } catch (const std::invalid_argument&) {
        // A name the system cannot take: its own check refuses it later.
      }
    }
  }
  if (needed <= AddRoom(space->free, overwritten)) return;
  throw Failure(Msg::NotEnoughSpace, {.path = output_dir,
                                      .detail = FormatBinarySize(needed) + " needed, " +
                                                FormatBinarySize(space->free) + " free"});
}

}  // namespace

void UnpackArchive(const std::string& archive_path, const std::string& output_dir, CodecKind codec,
                   const Settings& settings) {
  // An interrupt no longer ends the process: the run stops at its next
  // write, and the file it was writing is removed.
  const platform::InterruptScope interrupts;
  // No replace may change the archive while it is read, through the one
  // descriptor locked; one that was interrupted is undone first.
  platform::File archive = LockArchive(archive_path, ArchiveUse::Read);
  Say(settings, "Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidInputFormat);
  const ArchiveDirectory& directory = contents.directory;

  // The header digest is not needed to unpack; one that does not match is
  // told of, and the entries are held to the checks below all the same.
  if (CheckHeaderDigest(archive_bytes, contents.header.header_size) != HeaderDigest::Matches) {
    PrintLine(MessageText(Msg::HeaderDigestWarning));
  }
  // Which entries are written: those selected, but never the capacity
  // table, which is replace's own (create leaves it out of a new archive
  // anyway).
  const std::vector<bool> selected = SelectEntries(directory, settings.patterns);
  const std::optional<std::size_t> table = FindCapacityTableEntry(directory);
  std::vector<EntryUse> uses(directory.EntryCount(), EntryUse::Leave);
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (!selected[i]) continue;
    uses[i] = table == i ? EntryUse::Table : EntryUse::Write;
    if (uses[i] == EntryUse::Write) names.push_back(directory.NameOf(i));
  }
  RefuseProblems(directory, uses, archive.Size(), output_dir);
  // A name that the system could not create below the output directory.
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (uses[i] != EntryUse::Write) continue;
    if (auto reason = NameTooLongReason(directory.NameOf(i), output_dir.size(), platform::kPathLimits)) {
      throw Failure(Msg::CannotUnpack, {.name = std::string(directory.NameOf(i)), .reason = std::move(*reason)});
    }
  }
  const BlockCodecs archive_codecs = CodecForRun(archive, directory, codec, CodecUse::Reads, selected);
  RefuseWhenNoRoom(directory, uses, output_dir);

  Say(settings, "Creating directory structure. Please wait, it may take a while");
  const OutputTree tree(
      output_dir, names, [&](const std::string& level) { Say(settings, "Creating: " + ShownName(level)); }, settings.threads);

  Say(settings, "");
  Say(settings, "Collecting size data...");
  Say(settings, "");
  Say(settings, "Extracting files...");
  UnpackSteps steps(directory, uses, settings);
  OrderedWriter writer(archive, directory, uses, tree, output_dir, archive_codecs, WriterSettingsOf(settings), steps);
  try {
    writer.Run();
  } catch (const Failure& error) {
    // Blocks decoded per block were tried with every codec already.
    if (error.Id() != Msg::ProblemDecompressing || archive_codecs.per_block) throw;
    // A block that this codec cannot decode may be one of another codec:
    // an entry that the probed blocks did not tell of.
    std::optional<Advice> hint = HintForEntry(archive, directory, writer.FailingEntry(), archive_codecs.first);
    if (hint) throw Failure(error.Id(), error.GetFacts(), std::move(hint));
    throw;
  }
  PrintLine("Unpacked " + CountOf(writer.Written(), "file") + ", " + FormatBinarySize(writer.WrittenBytes()));
  Say(settings, "Done!");
}

}  // namespace zra
