#include "ops/problem_lines.hpp"

#include "archive/codec_probe.hpp"
#include "ops/codec_hint.hpp"
#include "ops/unholdable_names.hpp"
#include "pipeline/entry_blocks.hpp"

namespace zra {
namespace {

// "block K of N" for the block at index `k` of an entry of `size` bytes.
std::string BlockOf(std::uint32_t k, std::uint64_t size) {
  return MessageText(Msg::BlockOfEntry, {.other = std::to_string(BlockCount(size)), .detail = std::to_string(k + 1)});
}

}  // namespace

std::string EntryProblemLine(const ArchiveDirectory& directory, const EntryProblem& problem) {
  const ArchiveEntry& entry = directory.Entry(problem.entry);
  const std::string name(directory.NameOf(problem.entry));
  const std::string other(directory.NameOf(problem.other));
  switch (problem.kind) {
    case EntryProblemKind::UnsafeName:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonUnsafeName)});
    case EntryProblemKind::WindowsName:
      return MessageText(Msg::CannotUnpackOnThisSystem, {.name = name, .reason = WindowsNameReason(problem.windows)});
    case EntryProblemKind::EmptyName:
      return MessageText(Msg::ProblemOfEntry,
                         {.reason = MessageText(Msg::ReasonEmptyName), .detail = std::to_string(problem.entry + 1)});
    case EntryProblemKind::EndsInSeparator:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonEndsInSeparator)});
    case EntryProblemKind::EndsInDot:
      return MessageText(Msg::ProblemOfName, {.name = name, .reason = MessageText(Msg::ReasonEndsInDot)});
    case EntryProblemKind::FolderInTheWay:
      return MessageText(Msg::ProblemOfName,
                         {.name = name, .reason = MessageText(Msg::ReasonFolderNeeded, {.other = other})});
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
  return name;
}

std::optional<std::string> BlockProblem(const DecodePipeline::Item& item, std::uint64_t size, std::uint32_t k,
                                        BlockCodecs codecs) {
  if (item.kind != DecodePipeline::ItemKind::CompressedBlock) return std::nullopt;
  const std::size_t expected = ExpectedBlockLength(size, k);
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
    if (!finding.problem) {
      finding.problem = BlockProblem(item, size, k, codecs);
      if (finding.problem && want_hint && !codecs.per_block) finding.hint = BlockCodecHint(item, size, k, codecs.first);
    }
    each(item, k, finding.problem.has_value());
  });
  return finding;
}

}  // namespace zra
