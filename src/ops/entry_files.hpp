// The files behind the archive's entries: compressing a source file into
// an entry's place in the archive, and decoding an entry into its output
// file or into memory. The jobs call these with the pipelines they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/block_code.hpp"
#include "archive/codec.hpp"
#include "archive/layout.hpp"

namespace zra {

namespace platform {
class File;
}

class CompressPipeline;
class DecodePipeline;

inline constexpr std::uint64_t kNoCapacityLimit = ~std::uint64_t{0};
// Output chunk of an extraction: decoded bytes are gathered and written in
// chunks of up to this size.
inline constexpr std::size_t kCoalesceBytes = 2097152;

// Told, block by block, how many more bytes of a file a job has handled:
// how a caller shows progress inside a large file.
class BlockProgress {
 public:
  virtual void Advance(std::uint64_t bytes) = 0;

 protected:
  ~BlockProgress() = default;
};

// Where CompressFileInto put a payload.
struct PlacedPayload {
  std::uint64_t offset = 0;  // start of the payload
  bool relocated = false;    // the file did not fit and was written again at the end
};

// Writes the blocks of the pipeline's job `job`, which must be the next one
// it yields, into `archive` at `target_offset`, within `capacity` bytes.
// When the payload would exceed the capacity the whole file is written
// again at the end of the archive, starting 16 bytes before the end (over
// the trailing digest); a target of NotPresentOffset appends there
// directly. `codes` receives one code per block of the copy the result
// points to; the archive's position is left just after that copy. A source
// that cannot be opened or read fails with "Cannot open input file" or
// "Cannot read input file" naming it. `progress`, when given, is told the
// input bytes of each block written.
PlacedPayload CompressFileInto(CompressPipeline& pipeline, std::size_t job, platform::File& archive,
                               std::uint64_t target_offset, std::uint64_t capacity,
                               std::vector<std::uint16_t>& codes, BlockProgress* progress = nullptr);

// Decodes the pipeline's job `job`, which must be the next one it yields,
// into `output`, created already (by the output tree), named `output_path`
// in messages. A block that does not decode fails with "Problem
// decompressing file " + output_path. `progress`, when given, is told the
// decoded bytes of each block. The chunks are gathered in `chunk` when given
// (at least kCoalesceBytes), else in a buffer of its own.
void ExtractFile(DecodePipeline& pipeline, std::size_t job, platform::File output, const std::string& output_path,
                 BlockProgress* progress = nullptr, std::span<std::uint8_t> chunk = {});

// Decodes the pipeline's job `job` (the next one it yields) into chunks as
// ExtractFile gathers them, handing each to `put` instead of writing it.
// Returns the error ExtractFile would fail with for `output_path`, after the
// chunks it would have written by then were handed over; nullptr on success.
std::exception_ptr DecodeInChunks(DecodePipeline& pipeline, std::size_t job, const std::string& output_path,
                                  const std::function<void(std::vector<std::uint8_t> chunk)>& put);

// An entry whose decoded bytes are gathered whole before its first write:
// its blocks, even if each decoded to a full decode capacity, never fill
// the output chunk.
inline constexpr std::uint64_t kWholeEntryLimit = 1048576;
static_assert(((kWholeEntryLimit + kBlockSize - 1) / kBlockSize + 1) * kDecodeCapacity <= kCoalesceBytes);

// Decodes the pipeline's job `job` (at most kWholeEntryLimit bytes; the
// next one it yields) into `out` in memory. Returns the error ExtractFile
// would fail with for `output_path`, after `out` holds what it would have
// gathered by then; nullptr on success.
std::exception_ptr DecodeEntry(DecodePipeline& pipeline, std::size_t job, const std::string& output_path,
                               std::vector<std::uint8_t>& out);

}  // namespace zra
