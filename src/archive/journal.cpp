#include "archive/journal.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "archive/byte_order.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

// The journal's checksum: CRC-32 over the header's first 32 bytes and the
// body. It tells a journal written whole from one cut short or torn; it
// guards against no adversary, and it costs a fraction of a digest on the
// megabytes a journal holds.
class Checksum {
 public:
  void update(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
      const auto chunk = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
      crc_ = crc32(crc_, bytes, chunk);
      bytes += chunk;
      length -= chunk;
    }
  }
  std::uint32_t value() const { return static_cast<std::uint32_t>(crc_); }

 private:
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

constexpr char kMagic[8] = {'Z', 'R', 'A', 'J', 'R', 'N', 'L', '\0'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kRangeHeaderBytes = 16;
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void ReadFailed(const platform::File& file) {
  throw std::runtime_error("Cannot read file \"" + file.Path() + "\"");
}

void ReadExactly(platform::File& file, void* buffer, std::size_t count) {
  if (file.Read(buffer, count) != count) ReadFailed(file);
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

  // The header first stands there without its checksum: until it is
  // rewritten at the end, the journal does not verify.
  std::uint8_t head[kJournalHeaderBytes] = {};
  EncodeHeaderFields(head, header);
  Checksum checksum;
  checksum.update(head, 32);
  journal.Seek(0);
  journal.Write(head, sizeof(head));

  std::vector<std::uint8_t> buffer(kChunk);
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
  StoreU32(head + 32, checksum.value());
  journal.Seek(0);
  journal.Write(head, sizeof(head));
}

JournalCheck CheckJournal(platform::File& journal) {
  JournalCheck check;
  const std::uint64_t size = journal.Size();
  std::uint8_t head[kJournalHeaderBytes] = {};
  journal.Seek(0);
  const std::size_t got = journal.Read(head, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof(head))));
  // Only a file that begins as this tool's journals begin counts as one; a
  // shorter beginning is one cut short while its header was written.
  if (std::memcmp(head, kMagic, std::min<std::size_t>(got, sizeof(kMagic))) != 0) return check;
  check.state = JournalState::Incomplete;
  if (got < sizeof(head)) return check;
  Header header;
  header.version = LoadU32(head + 8);
  header.range_count = LoadU32(head + 12);
  header.archive_length = LoadU64(head + 16);
  header.body_length = LoadU64(head + 24);
  if (header.version != kVersion || header.body_length != size - sizeof(head)) return check;

  // The bytes after the checksum are zero in every journal written whole.
  for (std::size_t i = 36; i < sizeof(head); ++i) {
    if (head[i] != 0) return check;
  }
  Checksum checksum;
  checksum.update(head, 32);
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
  if (checksum.value() != LoadU32(head + 32)) return check;
  check.state = JournalState::Valid;
  check.archive_length = header.archive_length;
  return check;
}

void ApplyJournal(platform::File& journal, platform::File& archive) {
  std::uint8_t head[kJournalHeaderBytes];
  journal.Seek(0);
  ReadExactly(journal, head, sizeof(head));
  const std::uint32_t range_count = LoadU32(head + 12);
  const std::uint64_t archive_length = LoadU64(head + 16);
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

}  // namespace zra
