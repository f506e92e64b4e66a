// Helpers for replace's end-to-end tests: the capacity table as it lies in an
// archive, crafted table images, the layout checks that an archive must pass
// after replace has written it, console lines, and a source file that the
// scan lists but that cannot be opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive_reader.hpp"

namespace zra::test {

inline constexpr std::uint64_t kTableBytes = 1572864;   // size of a capacity table
inline constexpr std::uint64_t kTablePairRoom = 98302;  // pairs a table holds
inline constexpr std::uint64_t kSpareRoom = 131072;     // zeros behind a moved file
inline constexpr std::uint64_t kMiB = 1048576;

struct CapacityPair {
  std::uint64_t data_offset = 0;
  std::uint64_t capacity = 0;
  bool operator==(const CapacityPair&) const = default;
};
void PrintTo(const CapacityPair& pair, std::ostream* os);

// The fields of a capacity-table image; `pairs` holds the pairs in use (no
// more than the image has room for).
struct TableFields {
  std::string magic;
  std::uint32_t version = 0;
  std::uint64_t pair_count = 0;
  std::uint64_t data_start = 0;
  std::uint64_t reserved = 0;
  std::vector<CapacityPair> pairs;
};
TableFields ReadTableFields(std::string_view image);

// A table image as a later run would find it in an archive. The bytes past
// the pairs in use are incompressible filler (a loaded table may hold
// anything there), so that a writer stores every block of it raw; with
// `zero_filler` they are zeros, as in a new table, and the image compresses.
struct TableImageRecipe {
  std::vector<CapacityPair> pairs = {};
  std::uint64_t data_start = 0;
  std::string magic = "ZRAE";
  std::uint32_t version = 1;
  std::optional<std::uint64_t> pair_count = std::nullopt;  // default: pairs.size()
  bool zero_filler = false;
};
std::string TableImage(const TableImageRecipe& recipe);

// `count` pairs whose offsets no archive of a test reaches (top bit set),
// with random bits, so that an image full of them does not compress.
std::vector<CapacityPair> UnreachablePairs(std::size_t count, std::uint32_t seed);

// The capacity table of an archive: its first entry named "zra_extra.bin"
// and the bytes stored at that entry's offset. Throws std::runtime_error when
// there is no such entry or its bytes pass the end of the file.
struct StoredTable {
  std::size_t index = 0;
  StoredEntry entry;
  std::string image;
};
StoredTable ReadStoredTable(const StoredArchive& contents, std::string_view bytes);

// Everything an archive written by replace must hold: the invariants of any
// archive (header_size, running sums, digests, HeaderDigest); a capacity
// table entry of 1,572,864 bytes with 24 raw codes, magic "ZRAE", version 1
// and at most 98,302 pairs; present payloads inside the data area, clear of
// the directory, of the last 16 bytes and of each other; and the slot of
// every capacity pair that belongs to an entry's data location clear of every
// other entry's payload.
::testing::AssertionResult HoldsReplaceInvariants(const std::filesystem::path& file);

// The listing line replace prints for a source file.
std::string ListedSource(std::string_view name, std::uint64_t size);
// An archive offset as the console shows it: lowercase hex, no leading zeros.
std::string Hex(std::uint64_t value);

// Bytes [at, at + length) of `bytes` are all zero.
bool AllZero(std::string_view bytes, std::uint64_t at, std::uint64_t length);

// Turns `file` into an entry that the source scan lists as a regular file
// but that cannot be opened for reading. Mode bits 000 do that for an
// ordinary user; root reads through them, so for root the file becomes a
// link to a write-only kernel attribute (a regular file that refuses every
// reader). Returns how it was done, or an empty string when this machine
// offers neither.
std::string MakeUnreadableFile(const std::filesystem::path& file);

}  // namespace zra::test
