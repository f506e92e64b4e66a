// Builds ZRA archives for tests from the bytes a test states, with an
// encoder of its own (the format as archive_reader.hpp writes it out, zlib
// and LZ4 called here, the tests' MD5), none of the tool's writer pieces.
//
// By default the result is an archive as create lays it down: header,
// directory, the payloads of the present entries back to back in entry
// order, and the header digest. The overrides replace single values in the
// written directory without changing where anything lies, to craft
// directories that do not match their file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_reader.hpp"

namespace zra::test {

struct EntryRecipe {
  std::string name = {};
  std::string content = {};  // the file's bytes, stored when the entry is present
  bool present = true;  // false: offset kNotPresent, no payload
  // Every block stored raw, compressible or not, as a capacity table's
  // entry is (and without the cost of trying to compress it).
  bool raw = false;
  // The codec of this entry's blocks, when not the archive's (an archive
  // of mixed blocks).
  std::optional<CodecKind> codec = std::nullopt;
  // Recorded size; defaults to the content's length. An entry that is not
  // present owns BlocksOf(size) codes (all 0).
  std::optional<std::uint64_t> size = std::nullopt;
  std::optional<std::uint32_t> first_block = std::nullopt;
  std::optional<std::uint32_t> first_block_copy = std::nullopt;
  std::optional<std::uint64_t> offset = std::nullopt;
  std::optional<std::uint64_t> name_offset = std::nullopt;
};

// A present entry with `content`.
EntryRecipe StoredFile(std::string name, std::string content);
// An entry whose data is not in the archive.
EntryRecipe MissingFile(std::string name, std::uint64_t size);

struct ArchiveRecipe {
  std::vector<EntryRecipe> entries = {};
  CodecKind codec = CodecKind::Zlib;

  // Values written in place of the ones a writer computes.
  std::optional<std::uint32_t> magic = std::nullopt;
  std::optional<std::uint32_t> header_size = std::nullopt;
  std::optional<std::uint64_t> file_count = std::nullopt;
  std::optional<std::uint32_t> name_table_size = std::nullopt;
  // Names block written instead of the packed names (set the entries'
  // name_offset to match).
  std::optional<std::string> names = std::nullopt;
  // Block codes written instead of the computed ones (the payloads stay
  // those of the computed codes).
  std::optional<std::vector<std::uint16_t>> codes = std::nullopt;
  bool scrambled_name_digests = false;  // digest tables filled with junk
  // Blocks compressed at the codecs' fastest level instead of create's
  // (other bytes, as valid), where building many archives must cost little.
  bool fastest = false;

  // Layout of the data area.
  std::size_t gap_before_data = 0;    // filler bytes between directory and data
  bool payloads_reversed = false;     // last entry's payload first
  bool without_header_digest = false;
  // Keep only this many bytes of the finished file.
  std::optional<std::size_t> truncate_to = std::nullopt;
};

struct BuiltArchive {
  std::vector<std::uint8_t> bytes;
  std::uint64_t codes_offset = 0;    // where the block codes start
  std::uint64_t directory_end = 0;   // end of the block codes as written
  std::vector<StoredEntry> entries;   // as written
  std::vector<std::uint16_t> codes;   // as computed for the payloads
};

BuiltArchive BuildArchive(const ArchiveRecipe& plan);

// Builds the archive and writes it to `file`; returns what was built.
BuiltArchive WriteArchive(const std::filesystem::path& file, const ArchiveRecipe& plan);

// Deterministic contents: `RandomBytes` does not compress, so every block of
// it is stored raw; `TextBytes` compresses well with both codecs.
std::string RandomBytes(std::size_t length, std::uint32_t seed);
std::string TextBytes(std::size_t length, std::uint32_t seed);

}  // namespace zra::test
