// src/archive: the format on buffers and streams: records, reading and
// writing the directory, digests, the capacity table, the journal, the codec.
//
// The ZRA archive file: header, directory, data area and trailing digest.
//
//   0                 ArchiveHeader (16 bytes)
//   16                NameDigest table 1 (16 per entry)
//   16 + 16n          NameDigest table 2 (16 per entry)
//   16 + 32n          ArchiveEntry records (32 per entry)
//   16 + 64n          name_table_size (u32, counts itself)
//   20 + 64n          names block: NUL-terminated names, N bytes
//   20 + 64n + N      block codes (u16 per block, B blocks)
//   header_size       data area
//   length - 16       HeaderDigest: MD5 of bytes [0, header_size)
//
// All integers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.hpp"
#include "archive/block_code.hpp"

namespace zra {

class ByteSource;

namespace platform {
class File;
}

inline constexpr std::uint32_t kArchiveMagic = 0x4B595253;  // "SRYK" in file order
inline constexpr std::uint64_t NotPresentOffset = ~std::uint64_t{0};
inline constexpr std::uint64_t kHeaderBytes = 16;
inline constexpr std::uint64_t kDigestBytes = 16;
inline constexpr std::uint64_t kEntryBytes = 32;

struct ArchiveHeader {
  std::uint32_t magic = kArchiveMagic;
  std::uint32_t header_size = 0;
  std::uint64_t file_count = 0;
};

struct ArchiveEntry {
  std::uint32_t first_block = 0;
  std::uint32_t first_block_copy = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t name_offset = 0;
};

using NameDigest = std::array<std::uint8_t, 16>;

// Fewer than this many blocks fit in one archive: the format's readers form
// 2 * B in 32 bits.
inline constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 31;

// The directory as held in memory: everything between header and data. The
// reader fills it as the archive records it (unpack, test and list read it
// so); replace edits it in place and create builds it up, and
// DirectoryWriter encodes it (directory_writer.hpp), laid out afresh.
//
// Entries keep their records as read: first_block is where the entry's codes
// lie in Codes(), name_offset where its name lies in Names(). An edit that
// changes an entry's block count puts its codes behind the others in
// Codes(), so no other entry's codes move; the writer packs names and codes
// in entry order again.
class ArchiveDirectory {
 public:
  ArchiveDirectory() = default;
  // A directory as read: the records, both digest tables, the names block
  // (without name_table_size) and the block codes. The reader has checked
  // that every entry's name and codes lie inside their tables.
  ArchiveDirectory(std::vector<ArchiveEntry> entries, std::vector<NameDigest> digest_table_1,
                   std::vector<NameDigest> digest_table_2, std::string names, std::vector<std::uint16_t> codes);

  std::size_t EntryCount() const { return entries_.size(); }
  const std::vector<ArchiveEntry>& Entries() const { return entries_; }
  const ArchiveEntry& Entry(std::size_t i) const { return entries_[i]; }
  // Name of entry i: the NUL-terminated string at its name_offset.
  std::string_view NameOf(std::size_t i) const;
  // Block codes of entry i, BlockCount(size) of them.
  std::span<const std::uint16_t> CodesOf(std::size_t i) const { return CodesOf(entries_[i]); }
  // Block codes of `entry`, one of this directory's entries.
  std::span<const std::uint16_t> CodesOf(const ArchiveEntry& entry) const {
    return std::span(codes_).subspan(entry.first_block, BlockCount(entry.size));
  }
  const std::vector<NameDigest>& DigestTable1() const { return digest_table_1_; }
  const std::vector<NameDigest>& DigestTable2() const { return digest_table_2_; }
  // The names block and the block codes as held: as read, plus what edits
  // appended. Entries find theirs through name_offset and first_block.
  const std::string& Names() const { return names_; }
  const std::vector<std::uint16_t>& Codes() const { return codes_; }
  // Blocks of all entries: the codes the writer packs.
  std::uint64_t BlockTotal() const { return block_total_; }

  // Appends an entry of `size` bytes named `name`, with the given name
  // digests (replace keeps those it found) or the digests of its name. Its
  // offset is 0 and its codes are 0 (raw full blocks) until set. Past the
  // format's block limit the entry gets no codes: such a directory can only
  // be refused (DirectoryWriter::HeaderSize has no value).
  std::size_t Append(std::string_view name, std::uint64_t size, const NameDigest& digest_1,
                     const NameDigest& digest_2);
  std::size_t Append(std::string_view name, std::uint64_t size);
  void SetOffset(std::size_t i, std::uint64_t offset) { entries_[i].offset = offset; }
  // Puts the entries in a new order: entry k becomes the one that was entry
  // order[k]; `order` names every entry once. Names and codes stay where
  // they are held.
  void Reorder(std::span<const std::size_t> order);
  // The entries of this directory but those `dropped` flags, in their
  // order, each with its record and both name digests as they are; the
  // names and codes are held as here (the writer packs them afresh).
  ArchiveDirectory Without(const std::vector<bool>& dropped) const;
  // Entry i's data is now `size` bytes stored at `offset` as `codes`, which
  // holds BlockCount(size) codes.
  void SetPayload(std::size_t i, std::uint64_t offset, std::uint64_t size, std::span<const std::uint16_t> codes);

 private:
  void PutCodes(ArchiveEntry& entry, std::span<const std::uint16_t> codes);
  // The records and both digests of the entries `order` names, in that order.
  struct Records {
    std::vector<ArchiveEntry> entries;
    std::vector<NameDigest> digests_1;
    std::vector<NameDigest> digests_2;
  };
  Records RecordsOf(std::span<const std::size_t> order) const;
  void PackCodes();

  std::vector<ArchiveEntry> entries_;
  std::vector<NameDigest> digest_table_1_;
  std::vector<NameDigest> digest_table_2_;
  std::string names_;
  std::vector<std::uint16_t> codes_;
  std::uint64_t block_total_ = 0;
  // No two entries' codes overlap in codes_, so an entry's codes can be
  // overwritten where they lie. An archive of another tool may let entries
  // share codes; its edited entries get codes of their own.
  bool codes_disjoint_ = true;
};

struct ArchiveContents {
  ArchiveHeader header;
  ArchiveDirectory directory;
};

// Whether reading a directory also requires every present entry's stored
// data to lie inside the file. A test of the archive reads without it and
// reports each entry that reaches past the end on its own.
enum class PayloadCheck { InsideFile, None };

// Reads header and directory from `archive`, front to back (a FileBytes'
// file is left after the block codes). A wrong magic, or a directory that does not fit the
// file (counts, names or payloads reaching past its end, names without NUL,
// more blocks than the format holds), fails with `bad_format_message`.
ArchiveContents ReadArchiveDirectory(ByteSource& archive, Msg bad_format_message,
                                     PayloadCheck payload_check = PayloadCheck::InsideFile);

// Where appended data begins in an archive of `archive_size` bytes: 16 bytes
// before the end, over the trailing digest.
inline std::uint64_t AppendPosition(std::uint64_t archive_size) {
  return archive_size >= kDigestBytes ? archive_size - kDigestBytes : 0;
}

// Offsets of the directory regions for n entries and N name bytes.
inline std::uint64_t EntriesOffset(std::uint64_t n) { return kHeaderBytes + 32 * n; }
inline std::uint64_t NameTableOffset(std::uint64_t n) { return kHeaderBytes + 64 * n; }
inline std::uint64_t CodesOffset(std::uint64_t n, std::uint64_t name_bytes) {
  return NameTableOffset(n) + 4 + name_bytes;
}

// Where a directory of n entries, N name bytes and B block codes ends: the
// header_size it must record, 20 + 64n + N + 2B.
inline std::uint64_t DirectoryEnd(std::uint64_t n, std::uint64_t name_bytes, std::uint64_t blocks) {
  return CodesOffset(n, name_bytes) + 2 * blocks;
}

// DirectoryEnd as a header_size, or nothing when the directory cannot be
// represented: header region of 4 GiB or more, or 2^31 blocks or more.
std::optional<std::uint32_t> HeaderSizeFor(std::uint64_t n, std::uint64_t name_bytes, std::uint64_t blocks);

// The 16-byte header in file form.
std::vector<std::uint8_t> EncodeHeader(const ArchiveHeader& header);

// NameDigest of a stored name (its bytes, no terminator).
NameDigest DigestOfName(std::string_view name);

// Copies `length` bytes inside the archive from `from` to `to`; the ranges
// may overlap.
void CopyWithinArchive(platform::File& archive, std::uint64_t from, std::uint64_t to, std::uint64_t length);

// MD5 of bytes [0, header_size) of the archive, as it holds them.
NameDigest ComputeHeaderDigest(ByteSource& archive, std::uint32_t header_size);
// The one check of the header digest: whether the archive's last 16 bytes
// are the MD5 of its bytes [0, header_size), or whether it ends before the
// region and a digest behind it.
enum class HeaderDigest { Matches, Differs, Missing };
HeaderDigest CheckHeaderDigest(ByteSource& archive, std::uint32_t header_size);
// The same digest over a header region held in memory: the encoded header
// followed by the rest of the region, as they are written from offset 0.
NameDigest DigestOfHeaderRegion(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& rest);

}  // namespace zra
