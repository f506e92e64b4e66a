/*
 * Turns what the checks find into lines of text, in two stages. FindProblemsBeforeDecoding works
 * from the header, the capacity table and the directory's entries; TakeCheckedBlocks judges one
 * entry's blocks as the decoding pipeline yields them, through BlockProblem and, for advice,
 * BlockCodecHint. What they find wrong is collected and returned rather than thrown, so that one
 * run can report many problems. No state is kept between calls: the caller hands in the archive,
 * its contents and the selection each time.
 */
#include "ops/problem_lines.hpp"

#include <stdexcept>

#include "archive/byte_source.hpp"
#include "archive/capacity_table.hpp"
#include "archive/codec_probe.hpp"
#include "archive/data_layout.hpp"
#include "archive/stored_name.hpp"
#include "ops/codec_hint.hpp"
#include "ops/format.hpp"
#include "ops/unholdable_names.hpp"
#include "pipeline/entry_blocks.hpp"

namespace zra {
namespace {

// "block K of N" for the block at index `k` of an entry of `size` bytes.
std::string BlockOf(std::uint32_t k, std::uint64_t size) {
  // The count comes from the entry's size, and the index is shown counting from 1: index 0 of an
  // entry with three blocks is block 1 of 3.
  return MessageText(Msg::BlockOfEntry, {.other = std::to_string(BlockCount(size)), .detail = std::to_string(k + 1)});
}

// The line of a name that clashes with `other`'s.
std::string ClashLine(EntryProblemKind kind, const std::string& name, const std::string& other) {
  switch (kind) {
    case EntryProblemKind::SameName:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonSameName)});
    case EntryProblemKind::SameFile:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonSameFile, {.other = other})});
    // Stands for FolderInTheWay, but takes any other kind as well: a new kind of clash would
    // silently get the folder wording unless it has its own case.
    default:
      return MessageText(Msg::ProblemOfName,
                         {.name = name, .reason = MessageText(Msg::ReasonFolderNeeded, {.other = other})});
  }
}

// The line of a name whose digests in the directory are not those of the
// name, or nothing.
std::optional<std::string> NameDigestProblem(const ArchiveDirectory& directory, std::size_t i) {
  const NameDigest digest = DigestOfName(directory.NameOf(i));
  const bool first = directory.DigestTable1()[i] != digest;
  const bool second = directory.DigestTable2()[i] != digest;
  if (!first && !second) return std::nullopt;
  // One line covers both tables when both differ; otherwise the line carries the number of the one
  // that does, so first true and second false gives "1".
  const std::string reason = first && second ? MessageText(Msg::ReasonNameDigests)
                                             : MessageText(Msg::ReasonNameDigest, {.detail = first ? "1" : "2"});
  return MessageText(Msg::ProblemOfName, {.name = std::string(directory.NameOf(i)), .reason = reason});
}

// The header size must be where the directory ends, and the last 16 bytes
// the MD5 of everything before it.
void CheckHeader(platform::File& archive, const ArchiveContents& contents, std::vector<std::string>& lines) {
  const ArchiveDirectory& directory = contents.directory;
  const std::uint32_t header_size = contents.header.header_size;
  // Calculated from the entry count, the bytes of names and the number of codes, independently of
  // the size the header records. A mismatch adds a line and the digest is still checked, at the
  // recorded size.
  const std::uint64_t directory_end =
      DirectoryEnd(directory.EntryCount(), directory.Names().size(), directory.Codes().size());
  if (header_size != directory_end) {
    lines.push_back(MessageText(Msg::ProblemHeaderSize,
                                {.other = std::to_string(directory_end), .detail = std::to_string(header_size)}));
  }
  FileBytes archive_bytes(archive);
  switch (CheckHeaderDigest(archive_bytes, header_size)) {
    case HeaderDigest::Missing:
      lines.push_back(MessageText(Msg::ProblemDigestMissing));
      break;
    case HeaderDigest::Differs:
      lines.push_back(MessageText(Msg::ProblemDigestDiffers));
      break;
    case HeaderDigest::Matches:
      break;
  }
}

// The table replace would use must load, and each of its pairs must name
// room that replace could trust. Only a selected table is read.
void CheckCapacityTable(platform::File& archive, const ArchiveContents& contents, const std::vector<bool>& selected,
                        std::vector<std::string>& lines) {
  const ArchiveDirectory& directory = contents.directory;
  const std::optional<std::size_t> table_index = FindCapacityTableEntry(directory);
  // An archive without a table has no problem here.
  if (!table_index || !selected[*table_index]) return;
  const std::uint64_t archive_size = archive.Size();
  const ArchiveEntry& table_entry = directory.Entry(*table_index);
  std::optional<CapacityTable> table;
  // Only std::runtime_error and its subclasses become a line; std::bad_alloc, for one, still ends
  // the run. Without a loaded table there are no pairs to judge, hence the return.
  try {
    table = CapacityTable::LoadCapacityTable(archive, archive_size, table_entry, directory.CodesOf(table_entry));
  } catch (const std::runtime_error& error) {
    lines.push_back(MessageText(Msg::ProblemTableLoad, {.reason = error.what()}));
    return;
  }
  const DataLayout layout(PayloadsOf(directory), contents.header.header_size, archive_size, table_entry.offset);
  for (std::size_t i = 0; i < table->PairCount(); ++i) {
    const std::uint64_t offset = table->DataOffsetOf(i);
    const std::uint64_t capacity = table->CapacityOf(i);
    if (!layout.TrustsSlot(offset, capacity)) {
      // The pair is named by its index from 0, unlike blocks, which BlockOf counts from 1.
      lines.push_back(MessageText(Msg::ProblemTablePair, {.other = FormatHex(offset), .reason = std::to_string(capacity),
                                                          .detail = std::to_string(i)}));
    }
  }
}

}  // namespace

std::string NameClashLine(const NameClash& clash) {
  return ClashLine(clash.kind, std::string(clash.name), std::string(clash.other));
}

ProblemsFound FindProblemsBeforeDecoding(platform::File& archive, const ArchiveContents& contents,
                                         const std::vector<bool>& selected) {
  const ArchiveDirectory& directory = contents.directory;
  ProblemsFound found;
  CheckHeader(archive, contents, found.archive);
  CheckCapacityTable(archive, contents, selected, found.archive);
  const std::vector<EntryProblem> problems = CheckEntries(directory, archive.Size(), platform::kNameRules, selected);
  // A cursor that walks `problems` alongside the entries. It needs them in ascending entry order
  // and about selected entries only: one for a skipped entry would hold the cursor there and drop
  // all that follow. With problems of entries 2, 2 and 5, it moves from 0 to 2 at entry 2 and to 3
  // at entry 5.
  std::size_t next = 0;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    if (!selected[i]) continue;
    const std::string name(directory.NameOf(i));
    if (std::optional<std::string> reason = NameTooLongReason(name, 0, platform::kPathLimits)) {
      found.entries.push_back({.entry = i, .line = MessageText(Msg::ProblemOfName, {.name = name, .reason = *reason})});
    }
    if (std::optional<std::string> line = NameDigestProblem(directory, i)) {
      // Keeps FoundProblem's defaults: a wrong name digest counts as damage but does not spoil the
      // entry's data.
      found.entries.push_back({.entry = i, .line = std::move(*line)});
    }
    for (; next < problems.size() && problems[next].entry == i; ++next) {
      const EntryProblem& problem = problems[next];
      found.entries.push_back({.entry = i, .line = EntryProblemLine(directory, problem),
                               .damage = IsDamage(problem.kind), .spoils_data = SpoilsData(problem.kind)});
    }
  }
  return found;
}

std::string EntryProblemLine(const ArchiveDirectory& directory, const EntryProblem& problem) {
  const ArchiveEntry& entry = directory.Entry(problem.entry);
  const std::string name(directory.NameOf(problem.entry));
  // Looked up for every kind, so `problem.other` must be an index NameOf accepts even where the
  // kind involves no second entry.
  const std::string other(directory.NameOf(problem.other));
  switch (problem.kind) {
    case EntryProblemKind::UnsafeName:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonUnsafeName)});
    case EntryProblemKind::WindowsName:
      return MessageText(Msg::CannotUnpackOnThisSystem, {.name = name, .reason = WindowsNameReason(problem.windows)});
    case EntryProblemKind::EmptyName:
      // There is no name to print, so the entry is told by its number from 1: index 4 is shown as
      // 5.
      return MessageText(Msg::ProblemOfEntry,
                         {.reason = MessageText(Msg::ReasonEmptyName), .detail = std::to_string(problem.entry + 1)});
    case EntryProblemKind::EndsInSeparator:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonEndsInSeparator)});
    case EntryProblemKind::EndsInDot:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonEndsInDot)});
    case EntryProblemKind::FolderInTheWay:
    case EntryProblemKind::SameName:
    case EntryProblemKind::SameFile:
      return ClashLine(problem.kind, name, other);
    case EntryProblemKind::SecondTable:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonSecondTable)});
    case EntryProblemKind::PastEnd:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonStoredPastEnd)});
    case EntryProblemKind::RawBlockLength:
      return MessageText(
          Msg::ProblemOfName,
          {.name = name,
           .reason = MessageText(Msg::ReasonRawBlockLength,
                                 {.other = std::to_string(problem.stored),
                                  .reason = std::to_string(ExpectedBlockLength(entry.size, problem.block)),
                                  .detail = BlockOf(problem.block, entry.size)})});
    case EntryProblemKind::Overlap:
      return MessageText(Msg::EntryOverlaps, {.other = other, .name = name});
  }
  // Reached only by a value outside the cases above. The switch has no default, so that a compiler
  // warning about unhandled enumerators can point out a newly added kind.
  return name;
}

std::optional<std::string> BlockProblem(const DecodePipeline::Item& item, std::uint64_t size, std::uint32_t k,
                                        BlockCodecs codecs) {
  // Raw blocks are not decoded, so there is no decoded length to judge; their stored length is
  // reported as RawBlockLength by the checks before decoding.
  if (item.kind != DecodePipeline::ItemKind::CompressedBlock) return std::nullopt;
  const std::size_t expected = ExpectedBlockLength(size, k);
  // `decoded` counts only when neither failure flag is set. A block that decodes without error but
  // to another length is still a problem, with its own line below.
  if (!item.error && !item.undecodable && item.decoded == expected) return std::nullopt;
  const std::string block = BlockOf(k, size);
  if (item.error || item.undecodable) {
    const std::string tried = codecs.per_block ? EveryCodecName() : CodecName(codecs.first);
    return MessageText(Msg::ReasonBlockDoesNotDecode, {.name = tried, .detail = block});
  }
  return MessageText(Msg::ReasonBlockLength,
                     {.other = std::to_string(item.decoded), .reason = std::to_string(expected), .detail = block});
}

std::optional<Advice> BlockCodecHint(const DecodePipeline::Item& item, std::uint64_t size, std::uint32_t k,
                                     CodecKind codec) {
  // The stored bytes are tried again with other codecs, so `item.input` must still be held:
  // TakeCheckedBlocks calls this before the block is released.
  const std::optional<CodecKind> found =
      OtherCodecDecoding(codec, item.input.get(), item.length, ExpectedBlockLength(size, k));
  if (!found) return std::nullopt;
  return CodecHint(codec, *found);
}

EntryBlocksFinding TakeCheckedBlocks(
    DecodePipeline& pipeline, std::size_t job, BlockCodecs codecs, const std::string& archive_path, bool want_hint,
    const std::function<void(const DecodePipeline::Item&, std::uint32_t, bool)>& each) {
  const std::uint64_t size = pipeline.Job(job).size;
  EntryBlocksFinding finding;
  TakeEntryBlocks(pipeline, job, archive_path, [&](const DecodePipeline::Item& item, std::uint32_t k) {
    // Only the entry's first problem is kept. Later blocks are no longer judged, yet they are
    // still taken and passed on.
    if (!finding.problem) {
      finding.problem = BlockProblem(item, size, k, codecs);
      // Looked for at most once per entry, as it costs further decoding, and not at all with
      // `per_block`, where no other codec is left to suggest.
      if (finding.problem && want_hint && !codecs.per_block) finding.hint = BlockCodecHint(item, size, k, codecs.first);
    }
    // Runs after the judgement, so the flag already covers this block: with three blocks and the
    // second one bad, `each` gets false, true, true.
    each(item, k, finding.problem.has_value());
  });
  return finding;
}

}  // namespace zra
