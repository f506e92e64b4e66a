// What the jobs say about codecs, read from the codec table
// (archive/codec.hpp): a codec's name, the advice to run again with the
// codec an archive's blocks are of, test's note on blocks without a check,
// the options that pick a codec, and the codec every job that reads an
// archive's blocks takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"

namespace zra {

namespace platform {
class File;
}

// The advice for a run with `codec` whose blocks are of `found`: "run again
// with" the option that picks `found`, or, for the codec taken without an
// option, "without" the option of `codec`.
Advice CodecHint(CodecKind codec, CodecKind found);

// The name a listing shows for a codec: "zlib" or "LZ4".
std::string CodecName(CodecKind codec);

// The names of every codec, for a line that none of them decodes a block:
// "zlib or LZ4".
std::string EveryCodecName();

// What a test that found nothing wrong could not see: that blocks of
// `codec` carry no check, so damage that still decodes passes; nothing for
// a codec whose blocks carry one.
std::optional<std::string> UncheckedBlocksNote(CodecKind codec);

// The codec a run takes: the one `option` picks (-l), or nothing when no
// codec has that option.
std::optional<CodecKind> CodecChosenBy(std::string_view option);

// The codec a run takes without an option.
CodecKind CodecWithoutOption();

// Every codec that an option picks, for the usage text: the option and the
// codec's name, in the table's order.
struct CodecOption {
  std::string option;
  std::string name;
};
std::vector<CodecOption> CodecOptions();

// After a run with `codec` failed to decode a block of entry `entry`: the
// advice to use the codec that the first compressed block of the entry that
// `codec` does not decode to its length decodes with, when one does;
// nothing otherwise.
std::optional<Advice> HintForEntry(platform::File& archive, const ArchiveDirectory& directory, std::size_t entry,
                                   CodecKind codec);

}  // namespace zra

namespace zra {

// What a job does with an archive's blocks: reads them only (test,
// unpack), or also writes the archive (replace, add and compact).
enum class CodecUse { Reads, Writes };

// The codecs for a run with `chosen` (-l or not) on `archive`, from up to
// kProbedBlocks compressed blocks of different entries (ProbeCodecs; of
// the entries `taken` marks, when it is not empty):
// - when they agree on a codec, that one (when it is not `chosen`, the line
//   that says so is printed: a notice that a quiet run prints too);
// - when they disagree, the line that says so and how many decode with the
//   codec most of them decode with; each block is then decoded with the
//   codec it decodes with, that one tried first. A run that `Writes` goes
//   on only when that codec is `chosen` (its new blocks are of `chosen`),
//   and otherwise fails before it writes anything, with the advice to run
//   with the blocks' codec;
// - `chosen` when no block tells (none compressed, or none decodes).
// Every job that reads an archive's blocks, or writes new ones into it,
// takes its codecs from here.
BlockCodecs CodecForRun(platform::File& archive, const ArchiveDirectory& directory, CodecKind chosen, CodecUse use,
                        const std::vector<bool>& taken = {});

}  // namespace zra
