/*
 * Turns the front of an archive into an ArchiveDirectory held in memory, lets callers edit that
 * directory, and computes the MD5 that ends the archive. ReadArchiveDirectory pulls the bytes
 * through a DirectoryReader in file order and bounds each count against the file size before
 * allocating for it. In the directory, the records and both digest tables run in parallel, while
 * names and block codes are shared pools that records point into by offset. Edits therefore move
 * records freely and leave the pools alone, at the price of unused codes that PackCodes removes.
 * The remaining functions size and encode the header, move archive bytes and check the digest.
 */
#include "archive/layout.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "failure/failure.hpp"
#include "archive/byte_order.hpp"
#include "archive/byte_source.hpp"
#include "archive/md5.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

// One more than the largest header_size a u32 can record, so a region must stay strictly below it.
constexpr std::uint64_t kMaxHeaderRegion = std::uint64_t{1} << 32;

// A cursor over the directory that starts at offset 0 and only moves forward. The order of the
// read calls is therefore the file layout itself: swapping two of them would decode one table as
// another.
class DirectoryReader {
 public:
  DirectoryReader(ByteSource& archive, Msg message) : archive_(archive), message_(message) {}

  // Fails with the reader's message and what is wrong (`reason`, about the
  // archive's file).
  [[noreturn]] void Fail(Msg reason, std::string name = {}) const {
    // The reason is rendered to text first and then placed inside the caller's message, so one
    // reader can serve operations that word the failure differently.
    throw Failure(message_, {.path = archive_.Name(),
                             .reason = MessageText(reason, {.path = archive_.Name(), .name = std::move(name)})});
  }

  // A check that the directory's tables lie inside the file.
  void Require(bool condition, Msg reason = Msg::ReasonDirectoryPastEnd) const {
    if (!condition) Fail(reason);
  }

  // Reads the next `count` bytes of the directory, from front to back.
  void ReadInto(void* buffer, std::size_t count) {
    // A short read counts as a directory running past the end. The cursor advances only after a
    // full read, so the next one starts exactly where this one stopped.
    if (archive_.ReadAt(at_, buffer, count) != count) Fail(Msg::ReasonDirectoryPastEnd);
    at_ += count;
  }

  // Reads `count` records of `size` bytes each and hands each to `take`,
  // through a buffer of at most 64 KiB: the records are held once, decoded.
  template <typename Take>
  void ReadRecords(std::uint64_t count, std::size_t size, Take&& take) {
    // For 32-byte entry records this gives 2048 per piece, for 2-byte codes 32768. The lower bound
    // of 1 keeps the loop advancing should a record ever exceed 64 KiB.
    const std::size_t per_piece = std::max<std::size_t>(1, (64 * 1024) / size);
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, per_piece)) * size);
    for (std::uint64_t done = 0; done < count;) {
      const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, per_piece));
      ReadInto(piece.data(), records * size);
      // The index handed over counts from the start of the table, not of the piece: with 5000
      // entries, the third piece holds 904 records and starts at index 4096.
      for (std::size_t r = 0; r < records; ++r) take(done + r, piece.data() + r * size);
      done += records;
    }
  }

 private:
  ByteSource& archive_;
  Msg message_;
  std::uint64_t at_ = 0;
};

}  // namespace

ArchiveDirectory::ArchiveDirectory(std::vector<ArchiveEntry> entries, std::vector<NameDigest> digest_table_1,
                                   std::vector<NameDigest> digest_table_2, std::string names,
                                   std::vector<std::uint16_t> codes)
    : entries_(std::move(entries)),
      digest_table_1_(std::move(digest_table_1)),
      digest_table_2_(std::move(digest_table_2)),
      names_(std::move(names)),
      codes_(std::move(codes)) {
  // Codes laid out in entry order, as this tool writes them, are disjoint.
  std::uint64_t next = 0;
  // Reads the member because the parameter has been moved from. Entries without blocks are
  // skipped, whatever their first_block. The test is stricter than disjointness: runs of 3 and 2
  // codes must start at 0 and 3, and a gap or another order clears the flag too, which only costs
  // in-place overwriting.
  for (const ArchiveEntry& entry : entries_) {
    const std::uint64_t count = WideBlockCount(entry.size);
    if (count != 0 && entry.first_block != next) codes_disjoint_ = false;
    next += count;
    block_total_ += count;
  }
}

// The view points into names_, so it must not be kept across an Append, which may reallocate that
// string. An offset outside the block gives an empty name, and a name without a NUL ends with the
// block.
std::string_view ArchiveDirectory::NameOf(std::size_t i) const {
  const std::uint64_t start = entries_[i].name_offset;
  if (start >= names_.size()) return {};
  const char* begin = names_.data() + start;
  const void* nul = std::memchr(begin, '\0', names_.size() - start);
  const std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - begin : names_.size() - start;
  return std::string_view(begin, length);
}

std::size_t ArchiveDirectory::Append(std::string_view name, std::uint64_t size, const NameDigest& digest_1,
                                     const NameDigest& digest_2) {
  ArchiveEntry entry;
  // Both this and name_offset are taken before the pools grow, so they mark where the new codes
  // and name will begin.
  entry.first_block = entry.first_block_copy = static_cast<std::uint32_t>(codes_.size());
  entry.size = size;
  entry.name_offset = names_.size();
  const std::uint64_t count = WideBlockCount(size);
  // The codes of a directory the format cannot hold are never read: it is
  // refused before anything is written, so they are not held either.
  if (block_total_ + count < kMaxBlocks) codes_.resize(codes_.size() + static_cast<std::size_t>(count), 0);
  // Counted even when no codes were added, so the total stays past the limit and the size check
  // can refuse the directory.
  block_total_ += count;
  entries_.push_back(entry);
  digest_table_1_.push_back(digest_1);
  digest_table_2_.push_back(digest_2);
  names_.append(name).push_back('\0');
  return entries_.size() - 1;
}

std::size_t ArchiveDirectory::Append(std::string_view name, std::uint64_t size) {
  // One digest of the name goes into both tables.
  const NameDigest digest = DigestOfName(name);
  return Append(name, size, digest, digest);
}

// Copies the three parallel tables by the same indices, so a record never parts from its digests.
// The indices are not checked and must be below EntryCount(). Offsets into names_ and codes_ are
// copied unchanged and stay valid only with those same pools.
ArchiveDirectory::Records ArchiveDirectory::RecordsOf(std::span<const std::size_t> order) const {
  Records records;
  records.entries.reserve(order.size());
  records.digests_1.reserve(order.size());
  records.digests_2.reserve(order.size());
  for (const std::size_t from : order) {
    records.entries.push_back(entries_[from]);
    records.digests_1.push_back(digest_table_1_[from]);
    records.digests_2.push_back(digest_table_2_[from]);
  }
  return records;
}

// With order {2, 0, 1}, old entry 2 becomes entry 0. block_total_ and codes_disjoint_ are not
// recomputed, which is right only because the same entries remain; use Without to leave some out.
void ArchiveDirectory::Reorder(std::span<const std::size_t> order) {
  Records records = RecordsOf(order);
  entries_ = std::move(records.entries);
  digest_table_1_ = std::move(records.digests_1);
  digest_table_2_ = std::move(records.digests_2);
}

ArchiveDirectory ArchiveDirectory::Without(const std::vector<bool>& dropped) const {
  std::vector<std::size_t> kept;
  kept.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!dropped[i]) kept.push_back(i);
  }
  Records records = RecordsOf(kept);
  // The constructor recounts the blocks and tests the layout again. Dropping the middle of runs
  // 0-1, 2-4 and 5 leaves a gap, so the copy is no longer marked disjoint and its edits append
  // codes instead of overwriting them.
  return ArchiveDirectory(std::move(records.entries), std::move(records.digests_1), std::move(records.digests_2),
                          names_, codes_);
}

void ArchiveDirectory::SetPayload(std::size_t i, std::uint64_t offset, std::uint64_t size,
                                  std::span<const std::uint16_t> codes) {
  ArchiveEntry& entry = entries_[i];
  // Both this and the new total need the old size, so they come before entry.size is overwritten.
  const bool same_count = codes.size() == WideBlockCount(entry.size);
  block_total_ = block_total_ - WideBlockCount(entry.size) + codes.size();
  entry.offset = offset;
  entry.size = size;
  // Overwriting in place needs both conditions: with shared codes it would change another entry,
  // and with a different count it would spill into the next run or leave the wrong number of
  // codes. The span passed in must not point into codes_, which may be reallocated while it is
  // being read.
  if (codes_disjoint_ && same_count) {
    std::copy(codes.begin(), codes.end(), codes_.begin() + entry.first_block);
  } else {
    PutCodes(entry, codes);
  }
}

void ArchiveDirectory::PutCodes(ArchiveEntry& entry, std::span<const std::uint16_t> codes) {
  // The entry's old codes stay where they are, unused; when that leaves no
  // room below the 32-bit first_block, the codes in use are packed first.
  if (codes_.size() + codes.size() > std::numeric_limits<std::uint32_t>::max()) PackCodes();
  // If codes_ holds 10 codes and an entry goes from 2 blocks to 5, its run now starts at 10 and
  // codes_ grows to 15. The new run lies behind all others, so disjoint runs stay disjoint.
  entry.first_block = entry.first_block_copy = static_cast<std::uint32_t>(codes_.size());
  codes_.insert(codes_.end(), codes.begin(), codes.end());
}

void ArchiveDirectory::PackCodes() {
  std::vector<std::uint16_t> packed;
  packed.reserve(static_cast<std::size_t>(block_total_));
  for (ArchiveEntry& entry : entries_) {
    const std::span<const std::uint16_t> own = CodesOf(entry);
    entry.first_block = entry.first_block_copy = static_cast<std::uint32_t>(packed.size());
    packed.insert(packed.end(), own.begin(), own.end());
  }
  // Replaced only after the loop, because the spans from CodesOf read the old vector.
  codes_ = std::move(packed);
  // Entries that shared codes now have a copy each, so overwriting in place is allowed again.
  codes_disjoint_ = true;
}

ArchiveContents ReadArchiveDirectory(ByteSource& archive, Msg bad_format_message,
                                     PayloadCheck payload_check) {
  DirectoryReader reader(archive, bad_format_message);
  const std::uint64_t file_size = archive.Size();
  ArchiveContents contents;
  ArchiveHeader& header = contents.header;

  std::uint8_t raw_header[kHeaderBytes];
  // The empty file is tested first to get its own reason; the size test after it would otherwise
  // report a missing header.
  reader.Require(file_size != 0, Msg::ReasonArchiveEmpty);
  reader.Require(file_size >= kHeaderBytes, Msg::ReasonNoZraHeader);
  reader.ReadInto(raw_header, sizeof(raw_header));
  header.magic = LoadU32(raw_header);
  header.header_size = LoadU32(raw_header + 4);
  header.file_count = LoadU64(raw_header + 8);
  // Checked before file_count is used, so another kind of file is reported as such and not as a
  // damaged directory. The tables are then located from the counts; header_size is only passed on
  // to the caller.
  reader.Require(header.magic == kArchiveMagic, Msg::ReasonNoZraHeader);

  // The fixed-size tables and the name table size must lie inside the file
  // before anything is allocated for them.
  const std::uint64_t n = header.file_count;
  // Each entry takes 64 bytes: two digests of 16 and a record of 32. Dividing avoids the overflow
  // that 64 * n could have, and the first half keeps the subtraction from wrapping. A 1000-byte
  // file can hold at most (1000 - 20) / 64 = 15 entries.
  reader.Require(file_size >= NameTableOffset(0) + 4 && n <= (file_size - NameTableOffset(0) - 4) / 64);

  std::vector<NameDigest> digest_table_1(static_cast<std::size_t>(n));
  std::vector<NameDigest> digest_table_2(static_cast<std::size_t>(n));
  reader.ReadInto(digest_table_1.data(), static_cast<std::size_t>(16 * n));
  reader.ReadInto(digest_table_2.data(), static_cast<std::size_t>(16 * n));
  std::vector<ArchiveEntry> entries(static_cast<std::size_t>(n));
  reader.ReadRecords(n, kEntryBytes, [&](std::uint64_t i, const std::uint8_t* p) {
    ArchiveEntry& e = entries[static_cast<std::size_t>(i)];
    e.first_block = LoadU32(p);
    e.first_block_copy = LoadU32(p + 4);
    e.size = LoadU64(p + 8);
    e.offset = LoadU64(p + 16);
    e.name_offset = LoadU64(p + 24);
  });

  std::uint8_t raw_size[4];
  reader.ReadInto(raw_size, sizeof(raw_size));
  const std::uint32_t name_table_size = LoadU32(raw_size);
  // The size counts its own 4 bytes, so 4 means no names, and anything less would wrap in the
  // subtraction below.
  reader.Require(name_table_size >= 4, Msg::ReasonDirectoryInconsistent);
  const std::uint64_t name_bytes = name_table_size - 4;
  // CodesOffset(n, 0) is 20 + 64n, which the check on n has already placed inside the file, so the
  // difference cannot wrap.
  reader.Require(name_bytes <= file_size - CodesOffset(n, 0));
  std::string names(static_cast<std::size_t>(name_bytes), '\0');
  reader.ReadInto(names.data(), names.size());

  std::uint64_t blocks = 0;
  for (const ArchiveEntry& e : entries) {
    blocks += WideBlockCount(e.size);
    // The file does not record the number of codes; it follows from the entry sizes. Testing
    // inside the loop stops at the first entry that reaches the limit, before the sum is used to
    // size anything.
    reader.Require(blocks < kMaxBlocks, Msg::ReasonDirectoryInconsistent);
  }
  const std::uint64_t codes_offset = CodesOffset(n, name_bytes);
  reader.Require(2 * blocks <= file_size - codes_offset);
  std::vector<std::uint16_t> codes(static_cast<std::size_t>(blocks));
  reader.ReadRecords(blocks, 2, [&](std::uint64_t i, const std::uint8_t* p) { codes[static_cast<std::size_t>(i)] = LoadU16(p); });

  // Every entry's name and codes must lie inside their tables, and every
  // present payload inside the file.
  for (const ArchiveEntry& e : entries) {
    // Must precede the search for the NUL, whose length would wrap for an offset past the block.
    reader.Require(e.name_offset < name_bytes, Msg::ReasonDirectoryInconsistent);
    reader.Require(std::memchr(names.data() + e.name_offset, '\0', name_bytes - e.name_offset) != nullptr,
                   Msg::ReasonDirectoryInconsistent);
    const std::uint64_t count = WideBlockCount(e.size);
    // The sum is formed in 64 bits, so a large first_block cannot wrap around. The subspan taken
    // below relies on this check.
    reader.Require(e.first_block + count <= blocks, Msg::ReasonDirectoryInconsistent);
    // An absent entry has no position to test; its name and codes have been checked all the same.
    if (e.offset == NotPresentOffset || payload_check == PayloadCheck::None) continue;
    const std::uint64_t payload =
        PayloadLength(std::span(codes).subspan(e.first_block, static_cast<std::size_t>(count)));
    // The offset is compared first so that the subtraction cannot wrap. A payload ending exactly
    // at the end of the file passes.
    if (e.offset > file_size || payload > file_size - e.offset) {
      reader.Fail(Msg::ReasonDataPastEnd, std::string(names.data() + e.name_offset));
    }
  }
  contents.directory = ArchiveDirectory(std::move(entries), std::move(digest_table_1), std::move(digest_table_2),
                                        std::move(names), std::move(codes));
  return contents;
}

std::optional<std::uint32_t> HeaderSizeFor(std::uint64_t n, std::uint64_t name_bytes, std::uint64_t blocks) {
  if (blocks >= kMaxBlocks) return std::nullopt;
  // Guard each term so the sum cannot wrap before it is compared.
  if (n >= kMaxHeaderRegion / 64 || name_bytes >= kMaxHeaderRegion) return std::nullopt;
  const std::uint64_t total = DirectoryEnd(n, name_bytes, blocks);
  if (total >= kMaxHeaderRegion) return std::nullopt;
  return static_cast<std::uint32_t>(total);
}

std::vector<std::uint8_t> EncodeHeader(const ArchiveHeader& header) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes);
  AppendU32(out, header.magic);
  AppendU32(out, header.header_size);
  AppendU64(out, header.file_count);
  return out;
}

NameDigest DigestOfName(std::string_view name) {
  NameDigest digest{};
  Md5Digest(name).digest(digest.data());
  return digest;
}

void CopyWithinArchive(platform::File& archive, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  if (from == to || length == 0) return;
  constexpr std::uint64_t kChunk = 1 << 20;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(kChunk, length)));
  // When the destination starts inside the source, copying from the front would overwrite bytes
  // not yet read, so the chunks go from the back. Moving 2.5 MiB up by 1 MiB copies the chunks at
  // 1.5 MiB, 0.5 MiB and finally the 0.5 MiB at 0.
  const bool backwards = to > from && to < from + length;
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), length - done);
    const std::uint64_t at = backwards ? length - done - n : done;
    archive.Seek(from + at);
    // Chunks copied before a failed read stay written; nothing is undone here.
    if (archive.Read(buffer.data(), static_cast<std::size_t>(n)) != n) {
      throw Failure(Msg::CannotReadFile, {.path = archive.Path()});
    }
    archive.Seek(to + at);
    archive.Write(buffer.data(), static_cast<std::size_t>(n));
    done += n;
  }
}

NameDigest DigestOfHeaderRegion(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& rest) {
  Md5Digest md5;
  // Two updates give the same MD5 as one over the joined bytes. The lengths are cast to 32 bits,
  // so each part must be under 4 GiB, as in any region HeaderSizeFor accepts.
  md5.update(header.data(), static_cast<std::uint32_t>(header.size()));
  md5.update(rest.data(), static_cast<std::uint32_t>(rest.size()));
  NameDigest digest{};
  md5.finalize().digest(digest.data());
  return digest;
}

NameDigest ComputeHeaderDigest(ByteSource& archive, std::uint32_t header_size) {
  // Read back in chunks: the digest is the same as over one buffer, and the
  // memory stays bounded for large directories.
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(kChunk, header_size));
  Md5Digest md5;
  for (std::uint64_t at = 0; at < header_size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(header_size - at, buffer.size()));
    // A short read fails instead of yielding the digest of a partial region. A header_size of 0
    // never gets here and gives the MD5 of no bytes.
    if (archive.ReadAt(at, buffer.data(), want) != want) {
      throw Failure(Msg::CannotReadFile, {.path = archive.Name()});
    }
    md5.update(buffer.data(), static_cast<std::uint32_t>(want));
    at += want;
  }
  NameDigest digest{};
  md5.finalize().digest(digest.data());
  return digest;
}

HeaderDigest CheckHeaderDigest(ByteSource& archive, std::uint32_t header_size) {
  const std::uint64_t size = archive.Size();
  // The first test keeps the subtraction from wrapping. In a 100-byte archive, a header_size up to
  // 84 leaves room for the digest; a larger one is Missing without any read.
  if (size < kDigestBytes || header_size > size - kDigestBytes) return HeaderDigest::Missing;
  const NameDigest computed = ComputeHeaderDigest(archive, header_size);
  NameDigest stored{};
  if (archive.ReadAt(size - kDigestBytes, stored.data(), stored.size()) != stored.size()) {
    throw Failure(Msg::CannotReadFile, {.path = archive.Name()});
  }
  return computed == stored ? HeaderDigest::Matches : HeaderDigest::Differs;
}

}  // namespace zra
