// The lines test prints for what is wrong with an archive and its entries,
// which compact refuses a damaged archive with too, and the one set of
// checks both run before decoding (FindProblemsBeforeDecoding), so that the
// two jobs cannot come to judge an archive differently.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/codec.hpp"
#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "platform/file.hpp"

namespace zra {

// The line for one problem CheckEntries found in `directory`.
std::string EntryProblemLine(const ArchiveDirectory& directory, const EntryProblem& problem);

// The line test would give for a name clash once the names are stored.
std::string NameClashLine(const NameClash& clash);

// A problem found before decoding, with its line.
struct FoundProblem {
  std::size_t entry = 0;
  std::string line;
  // False for a name that only this system cannot hold: not damage.
  bool damage = true;
  // The entry's data cannot be read as recorded: decoding it tells nothing.
  bool spoils_data = false;
};

// What the checks before decoding find in an archive.
struct ProblemsFound {
  // Of the archive as a whole: its header size, its header digest, the
  // capacity table (when selected).
  std::vector<std::string> archive;
  // Of the selected entries, by entry order: names past the system's
  // limits, name digests that do not match the name, and everything
  // CheckEntries finds.
  std::vector<FoundProblem> entries;
};

// Every check test runs before it decodes the blocks of `contents`, read
// from `archive`, for the entries `selected`: the checks compact refuses an
// archive by too.
ProblemsFound FindProblemsBeforeDecoding(platform::File& archive, const ArchiveContents& contents,
                                         const std::vector<bool>& selected);

// What is wrong with block `k` of an entry of `size` bytes as the decoding
// pipeline handed it out (decoded with `codecs`): nothing when it is raw or
// decodes to its length. The entry's line is its name, ": " and this; a
// block that no codec tried decodes is said not to decode with them (all
// of them, when each block is decoded with the codec it decodes with).
std::optional<std::string> BlockProblem(const DecodePipeline::Item& item, std::uint64_t size, std::uint32_t k,
                                        BlockCodecs codecs);

// The advice to run with another codec, when the block `BlockProblem`
// found wrong decodes with it to its length.
std::optional<Advice> BlockCodecHint(const DecodePipeline::Item& item, std::uint64_t size, std::uint32_t k,
                                  CodecKind codec);

// What taking one entry's blocks found: what is wrong with its first block
// that does not come out at its length, and the advice to run with another
// codec when that block decodes with it (never when every codec was tried
// on it).
struct EntryBlocksFinding {
  std::optional<std::string> problem;
  std::optional<Advice> hint;
};

// Takes the pipeline's job `job` (the next one it yields) through
// TakeEntryBlocks, calling `each` with every block and its index before the
// block is released; `each` is told whether a problem has been found in this
// entry so far. A block the archive `archive_path` ends before fails the
// run. The hint is looked for only when `want_hint`.
EntryBlocksFinding TakeCheckedBlocks(
    DecodePipeline& pipeline, std::size_t job, BlockCodecs codecs, const std::string& archive_path, bool want_hint,
    const std::function<void(const DecodePipeline::Item&, std::uint32_t, bool)>& each);

}  // namespace zra
