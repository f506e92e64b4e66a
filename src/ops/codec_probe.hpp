// Telling which codec wrote an archive, which the archive does not record:
// by decoding its compressed blocks with one codec and the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/codec.hpp"
#include "archive/layout.hpp"

namespace zra {

namespace platform {
class File;
}

// Bytes block `index` of `entry` decodes to: 64 KiB, or the rest of the file
// for the last block.
std::size_t ExpectedBlockLength(const ArchiveEntry& entry, std::uint32_t index);

// The codec other than `codec`.
CodecKind OtherCodec(CodecKind codec);

// The advice for a run with `codec` whose blocks the other codec decodes.
std::string CodecHint(CodecKind codec);

// The name a listing shows for a codec: "zlib" or "LZ4".
std::string CodecName(CodecKind codec);

// After a run with `codec` failed to decode a block of entry `entry`: the
// advice to use the other codec, when the first compressed block of the
// entry that `codec` does not decode to its length is one that the other
// codec does; nothing otherwise.
std::optional<std::string> HintForEntry(platform::File& archive, const ArchiveDirectory& directory,
                                        std::size_t entry, CodecKind codec);

// How the archive's first compressed block decodes for a run with a codec:
// with that codec, only with the other, or neither (or there is none).
enum class FirstBlockCodec { Run, Other, Unknown };
FirstBlockCodec ProbeFirstCompressedBlock(platform::File& archive, const ArchiveDirectory& directory, CodecKind codec);

// What the first compressed block of the archive that decodes with either
// codec says about its codec (blocks are tried in directory order, at most
// `max_tries` of them).
struct CodecFound {
  bool any_compressed = false;      // the archive holds a compressed block
  std::optional<CodecKind> codec;   // the codec that decodes one, if found
};
CodecFound FindCodec(platform::File& archive, const ArchiveDirectory& directory, std::size_t max_tries);

}  // namespace zra
