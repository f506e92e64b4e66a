// Telling which codec wrote an archive, which the archive does not record:
// by decoding its compressed blocks with one codec and the other.
#pragma once

#include <cstddef>
#include <optional>

#include "archive/codec.hpp"
#include "archive/layout.hpp"

namespace zra {

class ByteSource;

// The codec other than `codec`.
CodecKind OtherCodec(CodecKind codec);

// Whether the first compressed block of entry `entry` that `codec` does not
// decode to its length is one that the other codec does: after a run with
// `codec` failed on that entry, whether the other codec is the likely one.
bool OtherCodecDecodesEntry(ByteSource& archive, const ArchiveDirectory& directory, std::size_t entry,
                            CodecKind codec);

// How the archive's first compressed block decodes for a run with a codec:
// with that codec, only with the other, or neither (or there is none).
enum class FirstBlockCodec { Run, Other, Unknown };
FirstBlockCodec ProbeFirstCompressedBlock(ByteSource& archive, const ArchiveDirectory& directory, CodecKind codec);

// What the first compressed block of the archive that decodes with either
// codec says about its codec (blocks are tried in directory order, at most
// `max_tries` of them).
struct CodecFound {
  bool any_compressed = false;      // the archive holds a compressed block
  std::optional<CodecKind> codec;   // the codec that decodes one, if found
};
CodecFound FindCodec(ByteSource& archive, const ArchiveDirectory& directory, std::size_t max_tries);

}  // namespace zra
