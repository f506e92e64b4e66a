/*
 * Answers questions about codecs by scanning the codec table or indexing it by kind, and settles
 * which codec a run decodes an archive's blocks with. An empty option in a row marks the codec
 * taken when no option is given, and the advice, option lookup and usage list all turn on that.
 * CodecForRun probes the archive, has the votes judged against the run's codec and acts on the
 * verdict; its failure carries the same CodecHint advice that HintForEntry gives after a block
 * fails to decode.
 */
#include "ops/codec_hint.hpp"

#include "archive/byte_source.hpp"
#include "archive/codec_probe.hpp"

namespace zra {

Advice CodecHint(CodecKind codec, CodecKind found) {
  const CodecRow& row = CodecRowOf(found);
  // A codec without an option can't be asked for by name, so the advice then is to drop the option
  // of `codec` instead.
  if (!row.option.empty()) {
    return Advice(Msg::HintRunWithOption, {.name = std::string(row.name), .detail = std::string(row.option)});
  }
  return Advice(Msg::HintRunWithoutOption,
                {.name = std::string(row.name), .detail = std::string(CodecRowOf(codec).option)});
}

std::string CodecName(CodecKind codec) { return std::string(CodecRowOf(codec).name); }

std::string EveryCodecName() {
  const auto table = CodecTable();
  std::string names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The last name is joined with " or ", earlier ones with a comma: two rows give "A or B",
    // three give "A, B or C".
    if (i != 0) names += i + 1 == table.size() ? " or " : ", ";
    names += table[i].name;
  }
  return names;
}

std::optional<std::string> UncheckedBlocksNote(CodecKind codec) {
  const CodecRow& row = CodecRowOf(codec);
  if (row.blocks_checked) return std::nullopt;
  return MessageText(Msg::UncheckedBlocksNote, {.name = std::string(row.name)});
}

std::optional<CodecKind> CodecChosenBy(std::string_view option) {
  for (const CodecRow& row : CodecTable()) {
    // Without the emptiness test, an empty `option` would match the row that has none and count as
    // a choice.
    if (!row.option.empty() && row.option == option) return row.kind;
  }
  return std::nullopt;
}

CodecKind CodecWithoutOption() {
  for (const CodecRow& row : CodecTable()) {
    if (row.option.empty()) return row.kind;
  }
  return CodecTable().front().kind;  // not reached: the table has one row without an option
}

std::vector<CodecOption> CodecOptions() {
  std::vector<CodecOption> options;
  for (const CodecRow& row : CodecTable()) {
    if (!row.option.empty()) options.push_back({std::string(row.option), std::string(row.name)});
  }
  return options;
}

std::optional<Advice> HintForEntry(platform::File& archive, const ArchiveDirectory& directory, std::size_t entry,
                                   CodecKind codec) {
  FileBytes bytes(archive);
  const std::optional<CodecKind> found = OtherCodecDecodingEntry(bytes, directory, entry, codec);
  if (!found) return std::nullopt;
  return CodecHint(codec, *found);
}

}  // namespace zra

#include "platform/console.hpp"

namespace zra {

BlockCodecs CodecForRun(platform::File& archive, const ArchiveDirectory& directory, CodecKind chosen, CodecUse use,
                        const std::vector<bool>& taken) {
  FileBytes bytes(archive);
  const CodecVerdict verdict = JudgeCodecVotes(ProbeCodecs(bytes, directory, taken), chosen);
  switch (verdict.agreement) {
    case CodecAgreement::Unknown:
      return chosen;
    case CodecAgreement::Agree:
      if (verdict.codec != chosen) {
        platform::PrintLine(MessageText(Msg::ReadingBlocksAs, {.name = CodecName(verdict.codec)}));
      }
      return verdict.codec;
    case CodecAgreement::Disagree:
      break;
  }
  // Printed before the check below, so a run that is refused still shows the counts behind the
  // refusal.
  platform::PrintLine(MessageText(Msg::BlocksDisagree, {.other = std::to_string(verdict.probed),
                                                       .name = CodecName(verdict.codec),
                                                       .detail = std::to_string(verdict.count)}));
  // New blocks of another codec than most of the archive's would leave it
  // still more mixed.
  if (use == CodecUse::Writes && verdict.codec != chosen) {
    // A run that only reads gets past this even when most blocks are of another codec than
    // `chosen`.
    throw Failure(Msg::RunCodecNotTheArchives, {.other = CodecName(verdict.codec), .name = CodecName(chosen)},
                  CodecHint(chosen, verdict.codec));
  }
  return BlockCodecs(verdict.codec, true);
}

}  // namespace zra
