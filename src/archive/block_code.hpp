// How a file's data is cut into blocks and what a block's 16-bit code says.
//
// A file of S bytes is stored as BlockCount(S) blocks of 65536 bytes (the
// last one 1 to 65536 bytes). Each block is stored compressed when that makes
// it strictly shorter, raw otherwise. Its code is its stored length, except
// that a raw full block (65536 bytes) has code 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zra {

inline constexpr std::uint32_t kBlockSize = 65536;

// Number of blocks of a file of `size` bytes, ceil(size / 65536), without
// truncation; used where totals are checked against the format's limits.
inline std::uint64_t WideBlockCount(std::uint64_t size) { return (size >> 16) + ((size & 0xFFFF) != 0 ? 1 : 0); }

// Number of blocks of a file of `size` bytes, as the format counts them (32 bits).
inline std::uint32_t BlockCount(std::uint64_t size) { return static_cast<std::uint32_t>(WideBlockCount(size)); }

// Bytes block `index` of a file of `size` bytes decodes to: 64 KiB, or the
// rest of the file for the last block.
inline std::size_t ExpectedBlockLength(std::uint64_t size, std::uint32_t index) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - std::uint64_t{index} * kBlockSize));
}

// Bytes a block occupies in the archive.
inline std::uint32_t StoredLength(std::uint16_t code) { return code == 0 ? kBlockSize : code; }

// Reading rule: block `index` of `count` of a file of `size` bytes is raw
// when its code is 0, or when it is the last block and its code equals the
// low 16 bits of the size. Every other block is compressed.
inline bool IsRawBlock(std::uint32_t index, std::uint32_t count, std::uint16_t code, std::uint64_t size) {
  return code == 0 || (index + 1 == count && code == static_cast<std::uint16_t>(size & 0xFFFF));
}

// Bytes a run of blocks occupies: the sum of their stored lengths.
inline std::uint64_t PayloadLength(std::span<const std::uint16_t> codes) {
  std::uint64_t length = 0;
  for (std::uint16_t code : codes) length += StoredLength(code);
  return length;
}

// The code a writer records for a block stored in `stored_length` bytes.
inline std::uint16_t CodeForStoredLength(std::uint32_t stored_length) {
  return stored_length == kBlockSize ? 0 : static_cast<std::uint16_t>(stored_length);
}

}  // namespace zra
