// Telling which codec wrote an archive, which the archive does not record:
// by decoding its compressed blocks with the codecs of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

// The codec the archive's first compressed block decodes with, for a run
// with `codec`: `codec` when it does, else the one other codec that does;
// nothing when there is no compressed block or no codec tells.
std::optional<CodecKind> ProbeFirstCompressedBlock(ByteSource& archive, const ArchiveDirectory& directory,
                                                   CodecKind codec);

// What the first compressed block of the archive that decodes with any
// codec of the table (tried in the table's order) says about its codec (blocks are tried in directory order, at most
// `max_tries` of them).
struct CodecFound {
  bool any_compressed = false;      // the archive holds a compressed block
  std::optional<CodecKind> codec;   // the codec that decodes one, if found
};
CodecFound FindCodec(ByteSource& archive, const ArchiveDirectory& directory, std::size_t max_tries);

}  // namespace zra
