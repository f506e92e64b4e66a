// Lays out and encodes an archive's directory. This is the one place where
// entries get their first_block and name_offset (running sums in entry
// order), where names are packed with their terminators, and where the name
// table's size counts its own 4 bytes; create and replace write their
// directories through it, whatever layout the directory was read with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "archive/layout.hpp"

namespace zra {

// Encodes `directory` as it stands at each call: create builds the
// directory, writes it through the names, and encodes the entries and
// codes again once their offsets and codes are set. The directory must
// outlive the writer.
class DirectoryWriter {
 public:
  explicit DirectoryWriter(const ArchiveDirectory& directory) : directory_(directory) {}

  // header_size of the directory, or nothing when the format cannot hold it.
  std::optional<std::uint32_t> HeaderSize() const;
  // The header for the directory; HeaderSize must have a value.
  ArchiveHeader Header() const;
  // Where the block codes begin: behind the packed names.
  std::uint64_t CodesAt() const;
  // The bytes of the names packed with their terminators.
  std::uint64_t PackedNameBytes() const;
  // Whether the directory as read lies as this writer lays it out: names
  // and codes packed in entry order, each entry's first_block (and its
  // copy) and name_offset their running sums, and `header_size` (the one
  // read) that of this layout.
  bool LaysOutAsRead(std::uint32_t header_size) const;

  // Bytes [0, codes offset): header, both digest tables, entries and name
  // table: what create writes before any block code is known.
  std::vector<std::uint8_t> EncodeThroughNames() const;
  // The entry records, which belong at EntriesOffset(EntryCount()).
  std::vector<std::uint8_t> EncodeEntries() const;
  // The block codes, which belong at CodesAt().
  std::vector<std::uint8_t> EncodeCodes() const;
  // Bytes [16, header_size): digest tables, entries, name table and block
  // codes, what follows the header.
  std::vector<std::uint8_t> EncodeDirectory() const;

  // Bytes [from, to) of the header region (the header and the directory as
  // the calls above lay them out), handed to `sink` in order, in pieces of
  // at most 64 KiB. Nothing of the directory that lies in the region at or
  // past `to` is read, except that the header (from < 16) reads the block
  // total and every name: a part of the region before `to` can be encoded
  // on one thread while another edits what lies behind it.
  using RegionSink = std::function<void(const std::uint8_t* bytes, std::size_t length)>;
  void EncodeRegion(std::uint64_t from, std::uint64_t to, const RegionSink& sink) const;
  // The same bytes in one buffer.
  std::vector<std::uint8_t> EncodeRegion(std::uint64_t from, std::uint64_t to) const;

 private:
  const ArchiveDirectory& directory_;
};

}  // namespace zra
