#include "archive/journal.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "failure/failure.hpp"
#include "archive/byte_order.hpp"
#include "archive/byte_source.hpp"
#include "archive/checksum.hpp"
#include "archive/layout.hpp"
#include "archive/md5.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

// The journal's checksum (Checksum) covers the header's fields and the body.

constexpr char kMagic[8] = {'Z', 'R', 'A', 'J', 'R', 'N', 'L', '\0'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kFirstVersion = 1;
constexpr std::uint64_t kFirstVersionHeaderBytes = 48;
constexpr std::uint64_t kRangeHeaderBytes = 16;
constexpr std::size_t kChunk = 1 << 20;

// Where the fields of a version 2 header lie (see journal.hpp).
constexpr std::size_t kChecksumAt = 32;
constexpr std::size_t kOldHeaderSizeAt = 36;
constexpr std::size_t kOldTailAt = 40;
constexpr std::size_t kOldRegionAt = 56;
constexpr std::size_t kWitnessDigestAt = 72;
constexpr std::size_t kWitnessCountAt = 88;
constexpr std::size_t kWitnessPiecesAt = 96;
constexpr std::size_t kNewDigestAt = 224;
constexpr std::size_t kCheckedEnd = kNewDigestAt;  // the checksum covers [0, 32) and [36, 224)
constexpr std::size_t kNewDigestBytes = 32;
constexpr std::uint32_t kWitnessPieces = 8;
constexpr std::uint64_t kWitnessPieceBytes = 4096;

[[noreturn]] void ReadFailed(const platform::File& file) {
  throw Failure(Msg::CannotReadFile, {.path = file.Path()});
}

void ReadExactly(platform::File& file, void* buffer, std::size_t count) {
  if (file.Read(buffer, count) != count) ReadFailed(file);
}

// Reads `count` bytes of the archive at `offset`, or fails as ReadFailed does.
void ReadExactlyAt(ByteSource& archive, std::uint64_t offset, void* buffer, std::size_t count) {
  if (archive.ReadAt(offset, buffer, count) != count) throw Failure(Msg::CannotReadFile, {.path = archive.Name()});
}

std::uint64_t HeaderBytesOf(std::uint32_t version) {
  return version == kFirstVersion ? kFirstVersionHeaderBytes : kJournalHeaderBytes;
}

struct Header {
  std::uint32_t version = 0;
  std::uint32_t range_count = 0;
  std::uint64_t archive_length = 0;
  std::uint64_t body_length = 0;
};

void EncodeHeaderFields(std::uint8_t* out, const Header& header) {
  std::memcpy(out, kMagic, sizeof(kMagic));
  StoreU32(out + 8, header.version);
  StoreU32(out + 12, header.range_count);
  StoreU64(out + 16, header.archive_length);
  StoreU64(out + 24, header.body_length);
}

void UpdateWithHeader(Checksum& checksum, const std::uint8_t* head, std::uint32_t version) {
  checksum.update(head, kChecksumAt);
  if (version != kFirstVersion) checksum.update(head + kChecksumAt + 4, kCheckedEnd - kChecksumAt - 4);
}

// The pieces of [0, length) outside every saved range that tell the
// archive by its own bytes: up to 8 of up to 4 KiB, their starts spread
// evenly over the bytes outside the ranges.
std::vector<ByteRange> PiecesOutside(const std::vector<ByteRange>& saved, std::uint64_t length) {
  std::vector<ByteRange> gaps;
  std::uint64_t at = 0;
  for (const ByteRange& range : saved) {
    if (range.offset > at) gaps.push_back({at, range.offset - at});
    at = std::max(at, range.offset + range.length);
  }
  if (at < length) gaps.push_back({at, length - at});
  std::uint64_t total = 0;
  for (const ByteRange& gap : gaps) total += gap.length;
  std::vector<ByteRange> pieces;
  if (total == 0) return pieces;
  std::size_t gap = 0;
  std::uint64_t gap_first = 0;  // bytes outside the ranges before gaps[gap]
  for (std::uint32_t i = 0; i < kWitnessPieces; ++i) {
    const std::uint64_t target = total / (2 * kWitnessPieces) * (2 * i + 1) + (total < 2 * kWitnessPieces ? i : 0);
    if (target >= total) break;
    while (target >= gap_first + gaps[gap].length) gap_first += gaps[gap++].length;
    std::uint64_t start = gaps[gap].offset + (target - gap_first);
    if (!pieces.empty()) start = std::max(start, pieces.back().offset + pieces.back().length);
    const std::uint64_t gap_end = gaps[gap].offset + gaps[gap].length;
    if (start >= gap_end) continue;
    pieces.push_back({start, std::min(kWitnessPieceBytes, gap_end - start)});
  }
  return pieces;
}

JournalDigest DigestOf(ByteSource& archive, const std::vector<ByteRange>& pieces) {
  Md5Digest md5;
  std::uint8_t buffer[kWitnessPieceBytes];
  for (const ByteRange& piece : pieces) {
    const std::size_t want = static_cast<std::size_t>(piece.length);
    ReadExactlyAt(archive, piece.offset, buffer, want);
    md5.update(buffer, static_cast<std::uint32_t>(want));
  }
  JournalDigest digest{};
  md5.finalize().digest(digest.data());
  return digest;
}

// header_size of the archive whose first 16 bytes are `header`, or 0 when
// they are no archive header or the region would pass `length`.
std::uint32_t HeaderSizeIn(const std::uint8_t* header, std::uint64_t length) {
  if (LoadU32(header) != kArchiveMagic) return 0;
  const std::uint32_t header_size = LoadU32(header + 4);
  return header_size <= length ? header_size : 0;
}

// What tells the old archive of a journal from other files.
struct Identity {
  std::uint64_t length = 0;
  std::optional<JournalDigest> old_region;
  std::optional<JournalDigest> old_tail;
  std::vector<ByteRange> witness;
  JournalDigest witness_digest{};
  std::optional<JournalDigest> new_digest;
};

JournalDigest DigestAt(const std::uint8_t* bytes) {
  JournalDigest digest;
  std::memcpy(digest.data(), bytes, digest.size());
  return digest;
}

// The saved old bytes [offset, offset + length) of a valid journal when one
// saved range holds them all; `sink` receives them chunk by chunk.
template <typename Sink>
bool ReadSaved(platform::File& journal, std::uint32_t version, std::uint32_t range_count, std::uint64_t offset,
               std::uint64_t length, Sink&& sink) {
  std::uint64_t position = HeaderBytesOf(version);
  for (std::uint32_t r = 0; r < range_count; ++r) {
    std::uint8_t range_head[kRangeHeaderBytes];
    journal.Seek(position);
    ReadExactly(journal, range_head, sizeof(range_head));
    const std::uint64_t range_offset = LoadU64(range_head);
    const std::uint64_t range_length = LoadU64(range_head + 8);
    position += kRangeHeaderBytes;
    if (offset >= range_offset && offset - range_offset <= range_length &&
        length <= range_length - (offset - range_offset)) {
      journal.Seek(position + (offset - range_offset));
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length)));
      for (std::uint64_t done = 0; done < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        ReadExactly(journal, buffer.data(), want);
        sink(buffer.data(), want);
        done += want;
      }
      return true;
    }
    position += range_length;
  }
  return false;
}

Identity ReadIdentity(platform::File& journal, const JournalCheck& check) {
  std::uint8_t head[kJournalHeaderBytes] = {};
  journal.Seek(0);
  ReadExactly(journal, head, static_cast<std::size_t>(HeaderBytesOf(check.version)));
  Identity identity;
  identity.length = LoadU64(head + 16);
  if (check.version != kFirstVersion) {
    // Zero since the field is no longer filled in; a journal of an earlier
    // build of this version may hold the old region's digest there.
    if (std::any_of(head + kOldRegionAt, head + kOldRegionAt + 16, [](std::uint8_t b) { return b != 0; })) {
      identity.old_region = DigestAt(head + kOldRegionAt);
    }
    if (identity.length >= kDigestBytes) identity.old_tail = DigestAt(head + kOldTailAt);
    identity.witness_digest = DigestAt(head + kWitnessDigestAt);
    const std::uint32_t pieces = LoadU32(head + kWitnessCountAt);
    for (std::uint32_t i = 0; i < pieces; ++i) {
      const std::uint8_t* piece = head + kWitnessPiecesAt + 16 * i;
      identity.witness.push_back({LoadU64(piece), LoadU64(piece + 8)});
    }
    const std::uint8_t* slot = head + kNewDigestAt;
    Checksum slot_checksum;
    slot_checksum.update(slot, 16);
    if (LoadU32(slot + 20) == 1 && LoadU32(slot + 16) == slot_checksum.value()) identity.new_digest = DigestAt(slot);
    return identity;
  }
  // A journal of the previous release records no identity, but the old
  // header region and the old last 16 bytes are always among its ranges.
  const std::uint32_t range_count = LoadU32(head + 12);
  std::uint8_t archive_header[kHeaderBytes];
  std::uint32_t header_size = 0;
  if (ReadSaved(journal, check.version, range_count, 0, kHeaderBytes, [&](const std::uint8_t* bytes, std::size_t n) {
        std::memcpy(archive_header, bytes, n);
      })) {
    header_size = HeaderSizeIn(archive_header, identity.length);
  }
  Md5Digest md5;
  if (ReadSaved(journal, check.version, range_count, 0, header_size, [&](const std::uint8_t* bytes, std::size_t n) {
        md5.update(bytes, static_cast<std::uint32_t>(n));
      })) {
    JournalDigest digest{};
    md5.finalize().digest(digest.data());
    identity.old_region = digest;
  }
  if (identity.length >= kDigestBytes) {
    JournalDigest tail{};
    if (ReadSaved(journal, check.version, range_count, identity.length - kDigestBytes, kDigestBytes,
                  [&](const std::uint8_t* bytes, std::size_t n) { std::memcpy(tail.data(), bytes, n); })) {
      identity.old_tail = tail;
    }
  }
  return identity;
}

}  // namespace

std::vector<ByteRange> NormalizeRanges(std::vector<ByteRange> ranges, std::uint64_t limit) {
  std::vector<ByteRange> cut;
  for (const ByteRange& range : ranges) {
    if (range.offset >= limit || range.length == 0) continue;
    cut.push_back({range.offset, std::min(range.length, limit - range.offset)});
  }
  std::sort(cut.begin(), cut.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  std::vector<ByteRange> merged;
  for (const ByteRange& range : cut) {
    if (!merged.empty() && range.offset <= merged.back().offset + merged.back().length) {
      ByteRange& last = merged.back();
      last.length = std::max(last.offset + last.length, range.offset + range.length) - last.offset;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

void WriteJournal(platform::File& journal, platform::File& archive, std::uint64_t archive_length,
                  const std::vector<ByteRange>& ranges) {
  Header header;
  header.version = kVersion;
  header.range_count = static_cast<std::uint32_t>(ranges.size());
  header.archive_length = archive_length;
  for (const ByteRange& range : ranges) header.body_length += kRangeHeaderBytes + range.length;

  // What tells this archive from other files, read before anything else.
  std::uint8_t head[kJournalHeaderBytes] = {};
  EncodeHeaderFields(head, header);
  std::uint32_t header_size = 0;
  if (archive_length >= kHeaderBytes) {
    std::uint8_t archive_header[kHeaderBytes];
    archive.Seek(0);
    ReadExactly(archive, archive_header, sizeof(archive_header));
    header_size = HeaderSizeIn(archive_header, archive_length);
  }
  StoreU32(head + kOldHeaderSizeAt, header_size);
  // The field of the old region's digest stays zero: reading the whole
  // region again for it would cost as much as the run's own digest, and it
  // tells nothing the last 16 bytes and the new digest do not (see
  // journal.hpp).
  if (archive_length >= kDigestBytes) {
    archive.Seek(archive_length - kDigestBytes);
    ReadExactly(archive, head + kOldTailAt, kDigestBytes);
  }
  const std::vector<ByteRange> witness = PiecesOutside(ranges, archive_length);
  FileBytes archive_bytes(archive);
  const JournalDigest witness_digest = DigestOf(archive_bytes, witness);
  std::memcpy(head + kWitnessDigestAt, witness_digest.data(), witness_digest.size());
  StoreU32(head + kWitnessCountAt, static_cast<std::uint32_t>(witness.size()));
  for (std::size_t i = 0; i < witness.size(); ++i) {
    StoreU64(head + kWitnessPiecesAt + 16 * i, witness[i].offset);
    StoreU64(head + kWitnessPiecesAt + 16 * i + 8, witness[i].length);
  }

  // The header first stands there without its checksum: until it is
  // rewritten at the end, the journal does not verify.
  Checksum checksum;
  UpdateWithHeader(checksum, head, header.version);
  journal.Seek(0);
  journal.Write(head, sizeof(head));

  // No larger than the largest range: most runs save a few small ones.
  std::uint64_t largest = 0;
  for (const ByteRange& range : ranges) largest = std::max(largest, range.length);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, largest)));
  for (const ByteRange& range : ranges) {
    std::uint8_t range_head[kRangeHeaderBytes];
    StoreU64(range_head, range.offset);
    StoreU64(range_head + 8, range.length);
    checksum.update(range_head, sizeof(range_head));
    journal.Write(range_head, sizeof(range_head));
    archive.Seek(range.offset);
    for (std::uint64_t done = 0; done < range.length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, range.length - done));
      ReadExactly(archive, buffer.data(), want);
      checksum.update(buffer.data(), want);
      journal.Write(buffer.data(), want);
      done += want;
    }
  }
  StoreU32(head + kChecksumAt, checksum.value());
  journal.Seek(0);
  journal.Write(head, sizeof(head));
}

void RecordNewDigest(platform::File& journal, const JournalDigest& digest) {
  std::uint8_t slot[kNewDigestBytes] = {};
  std::memcpy(slot, digest.data(), digest.size());
  Checksum checksum;
  checksum.update(slot, 16);
  StoreU32(slot + 16, checksum.value());
  StoreU32(slot + 20, 1);
  journal.Seek(kNewDigestAt);
  journal.Write(slot, sizeof(slot));
}

void MarkJournalVoid(platform::File& journal) {
  std::uint8_t head[16] = {};
  std::memcpy(head, kMagic, sizeof(kMagic));
  journal.Seek(0);
  journal.Write(head, sizeof(head));
  // Handed to the system now (a seek flushes the stream), so that the mark
  // is in the file even when its sync fails.
  journal.Seek(0);
}

JournalCheck CheckJournal(platform::File& journal) {
  JournalCheck check;
  const std::uint64_t size = journal.Size();
  std::uint8_t head[kJournalHeaderBytes] = {};
  journal.Seek(0);
  const std::size_t got = journal.Read(head, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof(head))));
  // Only a file that begins as this tool's journals begin counts as one; a
  // shorter beginning is one cut short while its header was written.
  if (std::memcmp(head, kMagic, std::min<std::size_t>(got, sizeof(kMagic))) != 0) {
    // A file of zeros is what a journal of the previous release left when
    // its writes were lost before its sync (the file's length got to the
    // disk, its bytes did not): that journal was never complete, so the
    // archive was never touched.
    if (!std::all_of(head, head + got, [](std::uint8_t b) { return b == 0; })) return check;
    std::vector<std::uint8_t> buffer(kChunk);
    for (std::uint64_t done = got; done < size;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
      ReadExactly(journal, buffer.data(), want);
      if (!std::all_of(buffer.begin(), buffer.begin() + want, [](std::uint8_t b) { return b == 0; })) return check;
      done += want;
    }
    check.state = JournalState::Incomplete;
    return check;
  }
  check.state = JournalState::Incomplete;
  if (got < kFirstVersionHeaderBytes) return check;
  Header header;
  header.version = LoadU32(head + 8);
  header.range_count = LoadU32(head + 12);
  header.archive_length = LoadU64(head + 16);
  header.body_length = LoadU64(head + 24);
  if (header.version != kVersion && header.version != kFirstVersion) return check;
  const std::uint64_t header_bytes = HeaderBytesOf(header.version);
  if (got < header_bytes || header.body_length != size - header_bytes) return check;

  if (header.version == kFirstVersion) {
    // The bytes after the checksum are zero in every journal written whole.
    for (std::size_t i = kChecksumAt + 4; i < kFirstVersionHeaderBytes; ++i) {
      if (head[i] != 0) return check;
    }
  } else {
    // Witness pieces lie inside the old length.
    const std::uint32_t pieces = LoadU32(head + kWitnessCountAt);
    if (pieces > kWitnessPieces || LoadU32(head + kWitnessCountAt + 4) != 0) return check;
    for (std::uint32_t i = 0; i < pieces; ++i) {
      const std::uint64_t offset = LoadU64(head + kWitnessPiecesAt + 16 * i);
      const std::uint64_t length = LoadU64(head + kWitnessPiecesAt + 16 * i + 8);
      if (length > kWitnessPieceBytes || offset > header.archive_length || length > header.archive_length - offset) {
        return check;
      }
    }
  }
  journal.Seek(header_bytes);
  Checksum checksum;
  UpdateWithHeader(checksum, head, header.version);
  std::vector<std::uint8_t> buffer(kChunk);
  // Range headers must add up to the body, each inside the old length.
  std::uint64_t position = 0;
  std::uint64_t next_range = 0;
  std::uint32_t ranges = 0;
  std::uint8_t range_head[kRangeHeaderBytes];
  std::size_t range_head_fill = 0;
  while (position < header.body_length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, header.body_length - position));
    ReadExactly(journal, buffer.data(), want);
    checksum.update(buffer.data(), want);
    for (std::size_t i = 0; i < want;) {
      if (position + i < next_range) {
        i = static_cast<std::size_t>(std::min<std::uint64_t>(want, next_range - position));
        continue;
      }
      range_head[range_head_fill++] = buffer[i++];
      if (range_head_fill == kRangeHeaderBytes) {
        range_head_fill = 0;
        const std::uint64_t offset = LoadU64(range_head);
        const std::uint64_t length = LoadU64(range_head + 8);
        if (offset > header.archive_length || length > header.archive_length - offset) return check;
        next_range = position + i + length;
        ++ranges;
      }
    }
    position += want;
  }
  if (range_head_fill != 0 || next_range != header.body_length) return check;
  if (ranges != header.range_count) return check;
  if (checksum.value() != LoadU32(head + kChecksumAt)) return check;
  check.state = JournalState::Valid;
  check.version = header.version;
  check.archive_length = header.archive_length;
  return check;
}

bool JournalBelongsTo(platform::File& journal, const JournalCheck& check, ByteSource& archive) {
  const Identity identity = ReadIdentity(journal, check);
  const std::uint64_t length = archive.Size();
  // An edit only ever grows the archive, and never writes the witness
  // pieces; an undo cuts it, and is known by its new digest alone.
  const bool cut = length < identity.length;
  if (cut) {
    if (!identity.new_digest || length < kHeaderBytes + kDigestBytes) return false;
    for (const ByteRange& piece : identity.witness) {
      if (piece.offset + piece.length > length) return false;
    }
  }
  if (!identity.witness.empty() && DigestOf(archive, identity.witness) != identity.witness_digest) return false;
  if (cut) {
    JournalDigest tail{};
    ReadExactlyAt(archive, length - kDigestBytes, tail.data(), tail.size());
    std::uint8_t archive_header[kHeaderBytes];
    ReadExactlyAt(archive, 0, archive_header, sizeof(archive_header));
    const std::uint32_t header_size = HeaderSizeIn(archive_header, length - kDigestBytes);
    return tail == identity.new_digest && header_size >= kHeaderBytes &&
           CheckHeaderDigest(archive, header_size) == HeaderDigest::Matches;
  }
  // A file that is no whole archive is the old archive part-way through the
  // run's writes (the witness said whose); a whole archive is the old one,
  // the run's new one, or another.
  if (length < kHeaderBytes + kDigestBytes) return true;
  std::uint8_t archive_header[kHeaderBytes];
  ReadExactlyAt(archive, 0, archive_header, sizeof(archive_header));
  const std::uint32_t header_size = HeaderSizeIn(archive_header, length - kDigestBytes);
  if (header_size < kHeaderBytes) return true;
  if (CheckHeaderDigest(archive, header_size) != HeaderDigest::Matches) return true;
  JournalDigest tail{};
  ReadExactlyAt(archive, length - kDigestBytes, tail.data(), tail.size());
  return tail == identity.old_region || tail == identity.old_tail || tail == identity.new_digest;
}

void ApplyJournal(platform::File& journal, platform::File& archive) {
  std::uint8_t head[kFirstVersionHeaderBytes];
  journal.Seek(0);
  ReadExactly(journal, head, sizeof(head));
  const std::uint32_t version = LoadU32(head + 8);
  const std::uint32_t range_count = LoadU32(head + 12);
  const std::uint64_t archive_length = LoadU64(head + 16);
  journal.Seek(HeaderBytesOf(version));
  std::vector<std::uint8_t> buffer(kChunk);
  for (std::uint32_t r = 0; r < range_count; ++r) {
    std::uint8_t range_head[kRangeHeaderBytes];
    ReadExactly(journal, range_head, sizeof(range_head));
    const std::uint64_t offset = LoadU64(range_head);
    const std::uint64_t length = LoadU64(range_head + 8);
    archive.Seek(offset);
    for (std::uint64_t done = 0; done < length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
      ReadExactly(journal, buffer.data(), want);
      archive.Write(buffer.data(), want);
      done += want;
    }
  }
  archive.Truncate(archive_length);
}

std::vector<ByteRange> WitnessPieces(const std::vector<ByteRange>& saved, std::uint64_t length) {
  return PiecesOutside(saved, length);
}

JournalDigest DigestOfPieces(ByteSource& archive, const std::vector<ByteRange>& pieces) {
  return DigestOf(archive, pieces);
}

JournalSummary SummarizeJournal(platform::File& journal) {
  std::uint8_t head[kJournalHeaderBytes];
  journal.Seek(0);
  ReadExactly(journal, head, sizeof(head));
  if (LoadU32(head + 8) != kVersion) throw Failure(Msg::CannotReadFile, {.path = journal.Path()});
  JournalSummary summary;
  summary.range_count = LoadU32(head + 12);
  summary.archive_length = LoadU64(head + 16);
  summary.body_length = LoadU64(head + 24);
  summary.old_tail = DigestAt(head + kOldTailAt);
  summary.witness_digest = DigestAt(head + kWitnessDigestAt);
  summary.body_at = kJournalHeaderBytes;
  return summary;
}

}  // namespace zra
