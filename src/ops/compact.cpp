// Compact (-k): a new archive of the present entries' stored blocks, copied
// as they are, back to back behind a fresh directory: the room replace
// left behind (moved files' old places, spare room, the capacity table) is
// given back without recompressing anything.
#include <optional>
#include <string>
#include <vector>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
#include "archive/directory_writer.hpp"
#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "ops/archive_guard.hpp"
#include "ops/codec_hint.hpp"
#include "ops/format.hpp"
#include "ops/new_archive.hpp"
#include "ops/operations.hpp"
#include "ops/say.hpp"
#include "ops/problem_lines.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"

namespace zra {
namespace {

using platform::PrintLine;

// Stored bytes gathered before each write to the new archive.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// Whether two paths name one file (links followed).
bool SameFile(const std::string& a, const std::string& b) {
  const std::string target_a = ArchiveTarget(a);
  const std::string target_b = ArchiveTarget(b);
  if (target_a == target_b) return true;
  const platform::EntryStatus status_a = platform::QueryEntryStatus(platform::NarrowToNative(target_a));
  const platform::EntryStatus status_b = platform::QueryEntryStatus(platform::NarrowToNative(target_b));
  return status_a.type == platform::EntryType::Regular && status_b.type == status_a.type && status_a.id == status_b.id;
}

// Stored blocks on their way into the new archive, written in large pieces.
class BlockCopier {
 public:
  BlockCopier(platform::File& file, std::uint64_t start) : file_(file), position_(start) {
    buffer_.reserve(kCopyChunk + kDecodeCapacity);
  }
  std::uint64_t Position() const { return position_; }
  void Add(const std::uint8_t* bytes, std::size_t length) {
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    position_ += length;
    if (buffer_.size() >= kCopyChunk) Flush();
  }
  void Flush() {
    if (buffer_.empty()) return;
    file_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  platform::File& file_;
  std::uint64_t position_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

void CompactArchive(const std::string& archive_path, const std::string& output_path, CodecKind given,
                    const Settings& settings) {
  // An interrupt no longer ends the process: the run stops at its next
  // write, and the new archive goes.
  const platform::InterruptScope interrupts;
  const bool in_place = output_path.empty() || SameFile(archive_path, output_path);
  const std::string out_path = in_place ? archive_path : output_path;
  // Over the archive itself the run holds its exclusive lock from the read
  // to the rename (what an interrupted replace left restored first), so no
  // replace changes what is being copied.
  platform::File archive = LockArchive(archive_path, in_place ? ArchiveUse::Write : ArchiveUse::Read);
  Say(settings, "Reading file structure...");
  RequireOpenArchive(archive, archive_path);
  // Entries whose data reaches past the end are problems of their own below.
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidZraFormat, PayloadCheck::None);
  const ArchiveDirectory& old = contents.directory;
  // The blocks are checked with the codec the archive holds (each with its
  // own, when they disagree and most are of the run's).
  const BlockCodecs codec = CodecForRun(archive, old, given, CodecUse::Writes);
  const std::uint64_t old_size = archive.Size();

  // What the new archive holds: every entry whose data is present, but the
  // capacity table, whose offsets would describe the old archive.
  const std::optional<std::size_t> table = FindCapacityTableEntry(old);
  std::vector<std::size_t> kept;
  ArchiveDirectory directory;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < old.EntryCount(); ++i) {
    if (old.Entry(i).offset == NotPresentOffset || i == table) continue;
    kept.push_back(i);
    directory.Append(old.NameOf(i), old.Entry(i).size, old.DigestTable1()[i], old.DigestTable2()[i]);
    total += old.Entry(i).size;
  }
  const DirectoryWriter writer(directory);
  const std::optional<std::uint32_t> header_size = writer.HeaderSize();
  if (!header_size) throw Failure(Msg::TooManyFiles);

  // Every check test makes that finds damage: one problem makes the archive
  // one that is not copied; the data of the present entries is still
  // decoded, so that every problem is told. A name this system cannot hold
  // is no damage: compact writes no file of it.
  const ProblemsFound found =
      FindProblemsBeforeDecoding(archive, contents, std::vector<bool>(old.EntryCount(), true));
  std::uint64_t problems = found.archive.size();
  std::vector<bool> spoiled(old.EntryCount(), false);
  for (const FoundProblem& problem : found.entries) {
    if (!problem.damage) continue;
    if (problem.spoils_data) spoiled[problem.entry] = true;
    ++problems;
  }
  std::vector<ArchiveEntry> jobs;
  for (std::size_t i : kept) {
    if (!spoiled[i]) jobs.push_back(old.Entry(i));
  }

  std::optional<NewArchive> output;
  std::optional<BlockCopier> copier;
  if (problems == 0) {
    if (!in_place) {
      RemoveStaleTemporaries(out_path);
      if (platform::QueryPathKind(ArchiveTarget(out_path)) == platform::PathKind::Directory) {
        throw Failure(Msg::CannotOpenOutput, {.path = out_path, .reason = MessageText(Msg::ReasonIsDirectory)});
      }
    }
    output.emplace(out_path, ArchiveTarget(out_path));
    output->WriteDirectoryStart(writer, *header_size);
    copier.emplace(output->File(), *header_size);
  }

  Say(settings, "Compacting " + CountOf(kept.size(), "file"));
  for (const std::string& line : found.archive) PrintLine(line);
  std::optional<Advice> hint;
  {
    // Every block is read once: decoded on all CPUs to check that it comes
    // out at its length, and its stored bytes copied as they are. The
    // pipeline is gone before the archive is let go for the rename.
    DecodePipeline pipeline(archive, std::move(jobs), old.Codes(), codec, settings.threads, settings.decode);
    std::uint64_t running = 0;
    std::size_t job = 0;  // the pipeline's job of the next entry it reads
    std::size_t next_problem = 0;
    std::size_t k = 0;  // the new archive's entry of the next kept one
    for (std::size_t i = 0; i < old.EntryCount(); ++i) {
      // The problems of every entry are told, kept or not, in test's order.
      for (; next_problem < found.entries.size() && found.entries[next_problem].entry == i; ++next_problem) {
        if (found.entries[next_problem].damage) PrintLine(found.entries[next_problem].line);
      }
      if (k == kept.size() || kept[k] != i) continue;
      const ArchiveEntry& entry = old.Entry(i);
      const std::string name(old.NameOf(i));
      platform::ThrowIfInterrupted();
      const std::uint64_t offset = copier ? copier->Position() : 0;
      std::optional<std::string> block_problem;
      if (!spoiled[i]) {
        EntryBlocksFinding finding = TakeCheckedBlocks(
            pipeline, job++, codec, archive_path, !hint,
            [&](const DecodePipeline::Item& item, std::uint32_t, bool damaged) {
              // Nothing more is written once a block is found damaged: the
              // new archive goes.
              if (damaged && output) {
                copier.reset();
                output.reset();
              }
              if (copier) copier->Add(item.input.get(), item.length);
            });
        block_problem = std::move(finding.problem);
        if (!hint) hint = finding.hint;
      }
      running += entry.size;
      Say(settings, FormatProgress(running, total, name));
      if (block_problem) {
        PrintLine(ShownName(name) + ": " + *block_problem);
        ++problems;
      }
      if (copier) directory.SetPayload(k, offset, entry.size, old.CodesOf(i));
      ++k;
    }
  }
  if (problems != 0) {
    PrintLine(MessageText(Msg::CompactRebuildAdvice));
    throw Failure(Msg::ArchiveDamaged, {.path = archive_path, .detail = std::to_string(problems)}, hint);
  }

  copier->Flush();
  output->FinishDirectory(writer, directory.EntryCount(), *header_size);
  const std::uint64_t new_size = output->File().Size();
  output->Commit(in_place ? &archive : nullptr, in_place ? Msg::RemovedHistoryCompact : Msg::RemovedHistoryNew);
  PrintLine("Freed " + FormatBinarySize(old_size > new_size ? old_size - new_size : 0) + " (" +
            FormatBinarySize(old_size) + " -> " + FormatBinarySize(new_size) + ")");
  Say(settings, "Done!");
}

}  // namespace zra
