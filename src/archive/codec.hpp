// The block codec on buffers: compresses one 64 KiB block into its stored
// form and decodes a stored block back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "archive/block_code.hpp"

namespace zra {

// Which compressor a run uses. The archive does not record it. Values other
// than these two fail with "Unsupported compression format" as soon as a
// block has to be compressed or decompressed.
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
  // returns the decoded length, or nothing when the block is not one
  // complete stream of the codec that fits the decode capacity. Fails with
  // "Unsupported compression format".
  std::optional<std::size_t> Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t* out);

 private:
  struct State;
  CodecKind codec_;
  std::unique_ptr<State> state_;
};

// Whether a compressed block of `length` stored bytes decodes with `codec`
// to exactly `expected` bytes: how a run tells which codec wrote an archive,
// which the archive does not record.
bool DecodesAs(CodecKind codec, const std::uint8_t* stored, std::uint32_t length, std::size_t expected);

}  // namespace zra
