// The lines test prints for what is wrong with an archive's entries, which
// compact refuses a damaged archive with too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/codec.hpp"
#include "archive/entry_checks.hpp"
#include "archive/layout.hpp"
#include "pipeline/decode_pipeline.hpp"

namespace zra {

// The line for one problem CheckEntries found in `directory`.
std::string EntryProblemLine(const ArchiveDirectory& directory, const EntryProblem& problem);

// What is wrong with block `k` of an entry of `size` bytes as the decoding
// pipeline handed it out (decoded with `codec`): nothing when it is raw or
// decodes to its length. The entry's line is its name, ": " and this.
std::optional<std::string> BlockProblem(const DecodePipeline::Item& item, std::uint64_t size, std::uint32_t k,
                                        CodecKind codec);

// The advice to run with the other codec, when the block `BlockProblem`
// found wrong decodes with it to its length.
std::optional<Msg> BlockCodecHint(const DecodePipeline::Item& item, std::uint64_t size, std::uint32_t k,
                                  CodecKind codec);

}  // namespace zra
