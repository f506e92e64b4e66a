// Lays out and encodes an archive's directory. This is the one place where
// entries get their first_block and name_offset (running sums in entry
// order), where names are packed with their terminators, and where the name
// table's size counts its own 4 bytes; create, replace and every archive a
// test builds write their directories through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/layout.hpp"

namespace zra {

class DirectoryWriter {
 public:
  explicit DirectoryWriter(std::size_t expected_entries = 0);

  // Appends an entry of `size` bytes that owns `block_count` block codes,
  // with the given name digests (replace keeps those it found) or the
  // digests of its name. first_block, its copy and name_offset follow from
  // the entries before it; offset is 0 until set through Entry.
  std::size_t Add(std::string_view name, std::uint64_t size, std::uint64_t block_count, const NameDigest& digest_1,
                  const NameDigest& digest_2);
  std::size_t Add(std::string_view name, std::uint64_t size, std::uint64_t block_count);

  ArchiveEntry& Entry(std::size_t index) { return directory_.entries[index]; }
  // Appends the next entries' block codes, in entry order.
  void AppendCodes(const std::vector<std::uint16_t>& codes);

  std::size_t EntryCount() const { return directory_.entries.size(); }
  const ArchiveDirectory& Directory() const { return directory_; }

  // header_size of this directory, or nothing when the format cannot hold it.
  std::optional<std::uint32_t> HeaderSize() const;
  // The header for this directory; HeaderSize must have a value.
  ArchiveHeader Header() const;

  // Bytes [0, codes offset): header, both digest tables, entries and name
  // table: what create writes before any block code is known.
  std::vector<std::uint8_t> EncodeThroughNames() const;
  // The entry records, which belong at EntriesOffset(EntryCount()).
  std::vector<std::uint8_t> EncodeEntries() const;
  // The block codes, which belong at CodesOffset(EntryCount(), name bytes).
  std::vector<std::uint8_t> EncodeCodes() const;

 private:
  ArchiveDirectory directory_;
  std::uint64_t blocks_ = 0;
};

// Bytes [16, header_size) of a directory held in memory: digest tables,
// entries, name table (its size field counting itself) and block codes.
std::vector<std::uint8_t> EncodeDirectory(const ArchiveDirectory& directory);

}  // namespace zra
