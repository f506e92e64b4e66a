// Reads an archive file back with the tests' own reader (archive_reader.hpp,
// apart from the tool's code) and checks what every archive must hold, or
// decodes its entries in memory.
//
//   EXPECT_TRUE(HoldsArchiveInvariants(dir / "a.zra"));                       // any archive
//   EXPECT_TRUE(HoldsArchiveInvariants(dir / "a.zra", Layout::AsCreated));    // written by -c
//   std::map<std::string, std::string> files = DecodeArchive(dir / "a.zra", CodecKind::Zlib);
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_reader.hpp"

namespace zra::test {

enum class Layout {
  // Invariants every archive keeps, also after replace: magic, header_size,
  // first_block / first_block_copy and name_offset running sums, packed
  // names, unique names, both digest tables equal to the names' MD5, every
  // present payload inside the file, the HeaderDigest over
  // [0, header_size) in the last 16 bytes.
  Any,
  // Additionally the data layout of an archive written by create: every
  // entry present, the first entry's data at header_size, the entries' data
  // back to back in entry order, and length = header_size + payloads + 16.
  AsCreated,
};

// Every violated invariant, one readable line each; empty when the archive
// holds them all (or a single line when it cannot be read at all).
std::vector<std::string> ArchiveProblems(const std::filesystem::path& file, Layout layout = Layout::Any);

// Success when ArchiveProblems finds nothing; the failure lists the problems.
::testing::AssertionResult HoldsArchiveInvariants(const std::filesystem::path& file, Layout layout = Layout::Any);

// Decodes every present entry in memory, block by block (zlib or LZ4
// called here), and returns name -> contents. Nothing is written to disk.
// Throws std::runtime_error naming the entry when a block does not decode
// to its expected length (64 KiB, or the rest of the file for the last).
std::map<std::string, std::string> DecodeArchive(const std::filesystem::path& file, CodecKind codec);

}  // namespace zra::test
