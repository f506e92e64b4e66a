// Which sources of a replace or an add hold the very bytes their entries
// hold already: the run need not write them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "pipeline/pipeline_bounds.hpp"

namespace zra {

namespace platform {
class File;
}

// A source held against the entry it would be written over: its path and
// the entry's index in the directory. The source's size (as scanned) is
// the entry's; sources of another size differ without being read.
struct SourceAndEntry {
  std::string source_path;
  std::size_t entry = 0;
};

// For each of `pairs`, whether the source's bytes equal what its entry's
// blocks decode to with `codecs` (one codec, or per block). The entries'
// blocks are decoded on `threads` threads by the decoding pipeline (as
// test decodes them, within `bounds`); each source is read in step with its entry's blocks into one
// fixed buffer and compared no further than its first difference. The first
// block of every entry is compared before the rest of any, so that an entry
// whose source differs at its start costs one block. An entry not present,
// whose data lies past the archive's end, or whose blocks do not decode to
// their lengths, and a source that does not open or reads short, count as
// changed: the run writes them as it would have.
std::vector<bool> FindUnchanged(platform::File& archive, const ArchiveDirectory& directory,
                                const std::vector<SourceAndEntry>& pairs, BlockCodecs codecs, unsigned threads,
                                const DecodeBounds& bounds);

}  // namespace zra
