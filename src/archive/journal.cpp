#include "archive/journal.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "archive/byte_order.hpp"
#include "archive/md5.hpp"
#include "platform/file.hpp"

namespace zra {
namespace {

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
  Md5Digest md5;
  md5.update(head, 32);
  journal.Seek(0);
  journal.Write(head, sizeof(head));

  std::vector<std::uint8_t> buffer(kChunk);
  for (const ByteRange& range : ranges) {
    std::uint8_t range_head[kRangeHeaderBytes];
    StoreU64(range_head, range.offset);
    StoreU64(range_head + 8, range.length);
    md5.update(range_head, sizeof(range_head));
    journal.Write(range_head, sizeof(range_head));
    archive.Seek(range.offset);
    for (std::uint64_t done = 0; done < range.length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, range.length - done));
      ReadExactly(archive, buffer.data(), want);
      md5.update(buffer.data(), static_cast<std::uint32_t>(want));
      journal.Write(buffer.data(), want);
      done += want;
    }
  }
  md5.finalize().digest(head + 32);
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

  Md5Digest md5;
  md5.update(head, 32);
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
    md5.update(buffer.data(), static_cast<std::uint32_t>(want));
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
  std::uint8_t digest[16];
  md5.finalize().digest(digest);
  if (std::memcmp(digest, head + 32, sizeof(digest)) != 0) return check;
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
