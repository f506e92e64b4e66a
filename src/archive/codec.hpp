// The block codec: stores one file as independently compressed 64 KiB blocks
// and restores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "archive/block_code.hpp"
#include "archive/layout.hpp"

namespace zra {

namespace platform {
class File;
}

// Which compressor a run uses. The archive does not record it. Values other
// than these two fail with "Unsupported compression format" as soon as a
// block has to be compressed or decompressed.
enum class CodecKind : int { Zlib = 1, Lz4 = 2 };

inline constexpr std::size_t kCompressCapacity = 81920;  // compressor destination
inline constexpr std::size_t kDecodeCapacity = 72101;    // 65536 * 1.1 + 12
inline constexpr std::size_t kCoalesceBytes = 2097152;   // output chunk of extraction
inline constexpr std::uint64_t kNoCapacityLimit = ~std::uint64_t{0};

// Stored form of one block and its code. `data` points either into the
// caller's scratch buffer (compressed) or at the input (raw).
struct StoredBlock {
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::uint16_t code = 0;
};

// Compresses blocks with one codec. It owns the compressor's state and its
// scratch space, set up at the first block and reused (reset) for every
// later one: the output is that of a fresh compress2 or LZ4_compress_HC call
// on each block. One per thread; the thread that uses it owns it and ends it
// before the thread returns, so no codec state outlives its thread.
class BlockCompressor {
 public:
  explicit BlockCompressor(CodecKind codec);
  ~BlockCompressor();
  BlockCompressor(BlockCompressor&& other) noexcept;
  BlockCompressor& operator=(BlockCompressor&& other) noexcept;
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // Compresses one block of 1..65536 bytes. The result points into this
  // object's scratch space (compressed, valid until the next call) or at
  // the input (raw). Fails with "Problem compressing file..." or
  // "Unsupported compression format".
  StoredBlock Compress(const std::uint8_t* input, std::uint32_t length);

 private:
  struct State;
  CodecKind codec_;
  std::unique_ptr<State> state_;
};

// Decodes blocks with one codec; owns the decompressor's state, as
// BlockCompressor does. One per thread.
class BlockDecoder {
 public:
  explicit BlockDecoder(CodecKind codec);
  ~BlockDecoder();
  BlockDecoder(BlockDecoder&& other) noexcept;
  BlockDecoder& operator=(BlockDecoder&& other) noexcept;
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // Decodes one compressed block into `out` (kDecodeCapacity bytes) and
  // returns the decoded length. Fails with "Problem decompressing file " +
  // output_path, or "Unsupported compression format".
  std::size_t Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out,
                     const std::string& output_path);

 private:
  struct State;
  CodecKind codec_;
  std::unique_ptr<State> state_;
};

// Whether a compressed block of `length` stored bytes decodes with `codec`
// to exactly `expected` bytes: how a run tells which codec wrote an archive,
// which the archive does not record.
bool DecodesAs(CodecKind codec, const std::uint8_t* stored, std::uint32_t length, std::size_t expected);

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

class CompressPipeline;

// Writes `source_size` bytes of `source_path` into `archive` as blocks at
// `target_offset`, within `capacity` bytes. When the payload would exceed
// the capacity the whole file is written again at the end of the archive,
// starting 16 bytes before the end (over the trailing digest); a target of
// NotPresentOffset appends there directly. `codes` receives one code per
// block of the copy the result points to; the archive's position is left
// just after that copy.
//
// With a pipeline, the file must be the next one submitted to it; without,
// the file is compressed through a pipeline of its own. `progress`, when
// given, is told the input bytes of each block written.
PlacedPayload CompressFileInto(const std::string& source_path, std::uint64_t source_size,
                               platform::File& archive, std::uint64_t target_offset,
                               std::uint64_t capacity, std::vector<std::uint16_t>& codes,
                               CodecKind codec, CompressPipeline* pipeline = nullptr,
                               BlockProgress* progress = nullptr);

class DecodePipeline;

// Creates (or empties) an extraction's output file, open for writing; fails
// with "Cannot create output file". No link is followed at a level after
// the first `base_length` characters of the path (0: links are followed):
// one met fails with "Cannot write through a link" naming that level.
platform::File CreateOutputFile(const std::string& output_path, std::size_t base_length = 0);

// Decodes `entry`'s blocks from `archive` into a file created (or emptied)
// at `output_path` (no link followed past `base_length`, as above). With a
// pipeline, the entry must be the next one submitted. `progress`, when
// given, is told the decoded bytes of each block.
void ExtractFile(platform::File& archive, const std::string& output_path, const ArchiveEntry& entry,
                 const std::vector<std::uint16_t>& block_codes, CodecKind codec,
                 DecodePipeline* pipeline = nullptr, std::size_t base_length = 0,
                 BlockProgress* progress = nullptr);

// An entry whose decoded bytes ExtractFile gathers whole before its first
// write: its blocks, even if each decoded to a full decode capacity, never
// fill the output chunk.
inline constexpr std::uint64_t kWholeEntryLimit = 1048576;
static_assert(((kWholeEntryLimit + kBlockSize - 1) / kBlockSize + 1) * kDecodeCapacity <= kCoalesceBytes);

// Decodes the pipeline's next entry (at most kWholeEntryLimit bytes) into
// `out` in memory. Returns the error ExtractFile would fail with, after
// `out` holds what it would have gathered by then; nullptr on success.
std::exception_ptr DecodeEntry(DecodePipeline& pipeline, const ArchiveEntry& entry, std::vector<std::uint8_t>& out);

}  // namespace zra
