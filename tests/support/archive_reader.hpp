// The archive format as the tests know it, written out here apart from the
// tool's code in src/archive/: the byte order, where the directory's parts
// lie, the block rules, a reader of archive bytes and a decoder of stored
// blocks that calls zlib and LZ4 itself. The tests' checks and fixtures use
// these, so that a fault made alike in the tool's writer and in its reader
// (two fields swapped in both, say) cannot pass them.
//
//   0                 header: u32 magic "SRYK", u32 header_size, u64 file_count
//   16                name digests, table 1 (16 bytes per entry)
//   16 + 16n          name digests, table 2
//   16 + 32n          entries: u32 first_block, u32 first_block_copy,
//                     u64 size, u64 offset, u64 name_offset (32 bytes each)
//   16 + 64n          u32 name_table_size (counting its own 4 bytes)
//   20 + 64n          names, each NUL-terminated (N bytes)
//   20 + 64n + N      block codes, u16 each (B of them)
//   header_size       data area
//   length - 16       MD5 of bytes [0, header_size)
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/codec.hpp"  // CodecKind only: which codec a check decodes with
#include "support/md5.hpp"

namespace zra::test {

inline constexpr std::uint32_t kZraMagic = 0x4B595253;   // "SRYK" in file order
inline constexpr std::uint64_t kNotPresent = ~std::uint64_t{0};  // offset of an entry without data
inline constexpr std::uint64_t kBlockBytes = 65536;

// Little-endian integers of `width` bytes.
inline std::uint64_t GetLE(std::string_view bytes, std::uint64_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes.at(static_cast<std::size_t>(at) + i));
  }
  return value;
}
inline void PutLE(std::uint8_t* at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void AppendLE(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Where the name table's size field and the block codes lie for n entries
// and N name bytes.
inline std::uint64_t NameTableAt(std::uint64_t n) { return 16 + 64 * n; }
inline std::uint64_t CodesAt(std::uint64_t n, std::uint64_t name_bytes) { return 20 + 64 * n + name_bytes; }

// Blocks of a file of `size` bytes: 64 KiB each, the last one 1 to 64 KiB.
inline std::uint64_t BlocksOf(std::uint64_t size) { return size / kBlockBytes + (size % kBlockBytes != 0 ? 1 : 0); }
// Bytes a block with `code` occupies: the code, or 64 KiB for code 0.
inline std::uint64_t StoredBytesOf(std::uint16_t code) { return code == 0 ? kBlockBytes : code; }
// Block k of `count` of a file of `size` bytes is raw when its code is 0,
// or when it is the last block and its code is the low 16 bits of the size.
inline bool IsRawStoredBlock(std::uint64_t k, std::uint64_t count, std::uint16_t code, std::uint64_t size) {
  return code == 0 || (k + 1 == count && code == static_cast<std::uint16_t>(size & 0xFFFF));
}

struct StoredHeader {
  std::uint32_t magic = 0;
  std::uint32_t header_size = 0;
  std::uint64_t file_count = 0;
};

struct StoredEntry {
  std::uint32_t first_block = 0;
  std::uint32_t first_block_copy = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t name_offset = 0;
};

struct StoredDirectory {
  std::vector<Digest16> digest_table_1;
  std::vector<Digest16> digest_table_2;
  std::vector<StoredEntry> entries;
  std::string names;  // the names block, without name_table_size
  std::vector<std::uint16_t> codes;

  // Name of entry i: the NUL-terminated string at its name_offset.
  std::string_view NameOf(std::size_t i) const;
};

struct StoredArchive {
  StoredHeader header;
  StoredDirectory directory;
};

// Reads the header and directory from an archive's bytes. Throws
// std::runtime_error naming what does not fit: a wrong magic, counts, names
// or codes that pass the end, a name without its NUL, an entry whose codes
// lie outside the codes. Payloads are not looked at.
StoredArchive ParseArchive(std::string_view bytes);
// The same for a file; throws std::runtime_error when it cannot be read.
StoredArchive ReadArchiveFile(const std::filesystem::path& file);

// Stored length of every entry's payload, from its codes, in entry order.
std::vector<std::uint64_t> PayloadLengths(const StoredArchive& archive);

// Decodes entry i of `archive` from the archive's `bytes`, block by block.
// Throws std::runtime_error naming the entry and the block when a block
// passes the end of the bytes, a raw block is not its expected length (64
// KiB, or the rest of the file for the last), or a compressed one does not
// decode with `codec` to that length.
std::string DecodeStoredEntry(const StoredArchive& archive, std::string_view bytes, std::size_t i, CodecKind codec);

}  // namespace zra::test
