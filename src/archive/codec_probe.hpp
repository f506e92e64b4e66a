// Telling which codec wrote an archive, which the archive does not record:
// by decoding its compressed blocks with the codecs of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/codec.hpp"
#include "archive/layout.hpp"

namespace zra {

class ByteSource;

// The one codec of the table besides `besides` that decodes a compressed
// block of `length` stored bytes to exactly `expected` bytes; nothing when
// none does, or more than one (which then cannot be told apart).
std::optional<CodecKind> OtherCodecDecoding(CodecKind besides, const std::uint8_t* stored, std::uint32_t length,
                                            std::size_t expected);

// The codec besides `codec` that decodes the first compressed block of entry
// `entry` that `codec` does not decode to its length (OtherCodecDecoding):
// after a run with `codec` failed on that entry, the likely codec.
std::optional<CodecKind> OtherCodecDecodingEntry(ByteSource& archive, const ArchiveDirectory& directory,
                                                 std::size_t entry, CodecKind codec);

// Compressed blocks a run reads to tell the archive's codec.
inline constexpr std::size_t kProbedBlocks = 16;

// What up to `max_blocks` compressed blocks of the archive decode with: the
// first compressed block of each entry that has one, or, when more entries
// have one, of `max_blocks` entries spread evenly over the directory (its
// first and its last among them); of the entries `among` marks only, when
// it is not empty (a run's selection). Only those blocks are read.
struct CodecVotes {
  std::size_t probed = 0;  // blocks read whole
  // For each row of the table, in its order: the blocks that decode with it
  // to their length.
  std::vector<std::size_t> decoding;
};
CodecVotes ProbeCodecs(ByteSource& archive, const ArchiveDirectory& directory, const std::vector<bool>& among = {},
                       std::size_t max_blocks = kProbedBlocks);

// What the probed blocks say about the codec of a run given `chosen`:
// - Unknown: none decodes with any codec (or none was read): `chosen`;
// - Agree: every one decodes with `codec` (`chosen` when that is one such);
// - Disagree: `codec` is the one most of them decode with (`chosen` when
//   it is among the most), `count` of the `probed` blocks.
enum class CodecAgreement { Unknown, Agree, Disagree };
struct CodecVerdict {
  CodecAgreement agreement = CodecAgreement::Unknown;
  CodecKind codec{};
  std::size_t count = 0;
  std::size_t probed = 0;
};
CodecVerdict JudgeCodecVotes(const CodecVotes& votes, CodecKind chosen);

// What the first compressed block of the archive that decodes with any
// codec of the table (tried in the table's order) says about its codec (blocks are tried in directory order, at most
// `max_tries` of them).
struct CodecFound {
  bool any_compressed = false;      // the archive holds a compressed block
  std::optional<CodecKind> codec;   // the codec that decodes one, if found
};
CodecFound FindCodec(ByteSource& archive, const ArchiveDirectory& directory, std::size_t max_tries);

}  // namespace zra
