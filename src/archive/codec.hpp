// The block codecs: one table with a row per codec (what it is called, the
// option that picks it, what its blocks carry, how fast it decodes, and its
// functions), and the compressor and decoder of one block that read it.
// Adding a codec is its row, its functions and its tests: the probe, the
// jobs' notes and hints, the messages and the command line read the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/block_code.hpp"

namespace zra {

// Which compressor a run uses. The archive does not record it. A value
// that no row of the table has fails with "Unsupported compression format"
// as soon as a block has to be compressed or decompressed.
enum class CodecKind : int { Zlib = 1, Lz4 = 2 };

inline constexpr std::size_t kCompressCapacity = 81920;  // compressor destination
inline constexpr std::size_t kDecodeCapacity = 72101;    // 65536 * 1.1 + 12

// Stored form of one block and its code. `data` points either into the
// caller's scratch buffer (compressed) or at the input (raw).
struct StoredBlock {
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::uint16_t code = 0;
};

// One codec's compression of blocks: its state, set up once and reset for
// every block, so that the output is that of a fresh call on each block.
class CodecCompression {
 public:
  virtual ~CodecCompression() = default;
  // Compresses 1..65536 bytes into `out` (kCompressCapacity bytes); returns
  // the compressed length, or nothing when compression failed.
  virtual std::optional<std::size_t> Compress(const std::uint8_t* input, std::uint32_t length,
                                              std::uint8_t* out) = 0;
};

// One codec's decoding of blocks, with its state as CodecCompression.
class CodecDecoding {
 public:
  virtual ~CodecDecoding() = default;
  // Decodes one stored block into `out` (kDecodeCapacity bytes); returns the
  // decoded length, or nothing unless the block is one complete stream of
  // the codec that fits the decode capacity.
  virtual std::optional<std::size_t> Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out) = 0;
};

// A row of the codec table.
struct CodecRow {
  CodecKind kind;
  // Its name as listings, notes and messages show it.
  std::string_view name;
  // The option of the command line that picks it; empty for the codec a run
  // takes without one (exactly one row).
  std::string_view option;
  // Whether each block carries a check of its own, so that damage that
  // still decodes to the block's length is seen.
  bool blocks_checked;
  // Whether one thread decodes it faster than the system takes one file's
  // bytes: then a large file loses nothing when the thread that writes it
  // decodes it too. Otherwise large files keep the decoding pipeline's many
  // workers.
  bool decoded_where_written;
  // Its functions: a new compression or decoding state, made by the thread
  // that uses it.
  std::unique_ptr<CodecCompression> (*compression)();
  std::unique_ptr<CodecDecoding> (*decoding)();
};

// Every codec, in the order they are tried when an archive's codec is
// looked for.
std::span<const CodecRow> CodecTable();

// The row of `kind`, or nothing when no row has it.
const CodecRow* FindCodecRow(CodecKind kind);

// The row of `kind`; fails with "Unsupported compression format" when no
// row has it.
const CodecRow& CodecRowOf(CodecKind kind);

// Compresses blocks with one codec. It owns the codec's compression state
// and its scratch space, set up at the first block and reused (reset) for
// every later one: the output is that of a fresh compression of each block. One per thread; the thread that uses it owns it and ends it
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
  CodecKind codec_;
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::unique_ptr<CodecCompression> state_;
};

// Decodes blocks with one codec; owns the codec's decoding state, as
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
  // returns the decoded length, or nothing when the block is not one
  // complete stream of the codec that fits the decode capacity. Fails with
  // "Unsupported compression format".
  std::optional<std::size_t> Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out);

 private:
  CodecKind codec_;
  std::unique_ptr<CodecDecoding> state_;
};

// The codecs a run decodes an archive's blocks with: `first`, and, when
// the archive's blocks do not agree on one codec (`per_block`), for each
// block that `first` does not decode to its length, the other rows of the
// table in order, the block taking the first that does. One codec converts
// to the set of that codec alone.
struct BlockCodecs {
  BlockCodecs(CodecKind codec, bool per_block = false) : first(codec), per_block(per_block) {}
  CodecKind first;
  bool per_block;
};

// Decodes blocks with the codecs of a run (BlockCodecs); owns a decoder
// per codec it has tried, each made at its first block. One per thread.
class RunDecoder {
 public:
  explicit RunDecoder(BlockCodecs codecs);

  // Decodes one compressed block that a sound archive decodes to `expected`
  // bytes into `out` (kDecodeCapacity bytes): the length the first codec
  // that decodes it to `expected` gives; when none does, what `first` gave
  // (its length, or nothing when the block is no stream of it). Fails with
  // "Unsupported compression format" for a `first` no row has.
  std::optional<std::size_t> Decode(const std::uint8_t* input, std::uint32_t length, std::size_t expected,
                                    std::uint8_t* out);

 private:
  BlockCodecs codecs_;
  BlockDecoder first_;
  std::vector<BlockDecoder> others_;  // the table's other rows, in order, when per block
};

// Whether a compressed block of `length` stored bytes decodes with `codec`
// to exactly `expected` bytes: how a run tells which codec wrote an archive,
// which the archive does not record.
bool DecodesAs(CodecKind codec, const std::uint8_t* stored, std::uint32_t length, std::size_t expected);

}  // namespace zra
