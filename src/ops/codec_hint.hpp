// What the jobs say about codecs: a codec's name, and the advice to run
// again with the other one when the archive's blocks are of that one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"

namespace zra {

namespace platform {
class File;
}

// The advice for a run with `codec` whose blocks the other codec decodes.
Msg CodecHint(CodecKind codec);

// The name a listing shows for a codec: "zlib" or "LZ4".
std::string CodecName(CodecKind codec);

// After a run with `codec` failed to decode a block of entry `entry`: the
// advice to use the other codec, when the first compressed block of the
// entry that `codec` does not decode to its length is one that the other
// codec does; nothing otherwise.
std::optional<Msg> HintForEntry(platform::File& archive, const ArchiveDirectory& directory,
                                        std::size_t entry, CodecKind codec);

}  // namespace zra

namespace zra {

// The codec for a run with `chosen` (-l or not) that reads `archive`: the
// one that the archive's first compressed block decodes with to its
// expected length, when exactly one codec does; `chosen` otherwise (an
// archive without compressed blocks, a block neither or both decode). When
// it is not `chosen`, the line that says so is printed (a notice that a
// quiet run prints too). Every job that reads an archive's blocks, or
// writes new ones into it, takes its codec from here.
CodecKind CodecForRun(platform::File& archive, const ArchiveDirectory& directory, CodecKind chosen);

}  // namespace zra
