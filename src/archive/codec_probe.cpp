#include "archive/codec_probe.hpp"

#include <cstdint>
#include <vector>

#include "archive/byte_source.hpp"

namespace zra {
namespace {

// Calls `visit(stored bytes, expected length)` for each compressed block of
// `entry` in order, until it returns true. Stops at a block that cannot be
// read whole.
template <typename Visit>
bool VisitCompressedBlocks(ByteSource& archive, const ArchiveDirectory& directory, const ArchiveEntry& entry,
                           Visit&& visit) {
  if (entry.offset == NotPresentOffset) return false;
  const std::uint32_t count = BlockCount(entry.size);
  std::vector<std::uint8_t> block;
  std::uint64_t at = entry.offset;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint16_t code = directory.CodesOf(entry)[k];
    const std::uint32_t stored = StoredLength(code);
    if (!IsRawBlock(k, count, code, entry.size)) {
      block.resize(stored);
      if (archive.ReadAt(at, block.data(), stored) != stored) return false;
      if (visit(block, ExpectedBlockLength(entry.size, k))) return true;
    }
    at += stored;
  }
  return false;
}

}  // namespace

std::optional<CodecKind> OtherCodecDecoding(CodecKind besides, const std::uint8_t* stored, std::uint32_t length,
                                            std::size_t expected) {
  std::optional<CodecKind> found;
  for (const CodecRow& row : CodecTable()) {
    if (row.kind == besides || !DecodesAs(row.kind, stored, length, expected)) continue;
    if (found) return std::nullopt;
    found = row.kind;
  }
  return found;
}

std::optional<CodecKind> OtherCodecDecodingEntry(ByteSource& archive, const ArchiveDirectory& directory,
                                                 std::size_t entry, CodecKind codec) {
  if (entry >= directory.EntryCount()) return std::nullopt;
  std::optional<CodecKind> other;
  VisitCompressedBlocks(archive, directory, directory.Entry(entry),
                        [&](const std::vector<std::uint8_t>& block, std::size_t expected) {
                          const auto length = static_cast<std::uint32_t>(block.size());
                          if (DecodesAs(codec, block.data(), length, expected)) return false;
                          other = OtherCodecDecoding(codec, block.data(), length, expected);
                          return true;
                        });
  return other;
}

std::optional<CodecKind> ProbeFirstCompressedBlock(ByteSource& archive, const ArchiveDirectory& directory,
                                                   CodecKind codec) {
  std::optional<CodecKind> verdict;
  for (const ArchiveEntry& entry : directory.Entries()) {
    const bool seen = VisitCompressedBlocks(
        archive, directory, entry, [&](const std::vector<std::uint8_t>& block, std::size_t expected) {
          const auto length = static_cast<std::uint32_t>(block.size());
          verdict = DecodesAs(codec, block.data(), length, expected)
                        ? std::optional<CodecKind>(codec)
                        : OtherCodecDecoding(codec, block.data(), length, expected);
          return true;
        });
    if (seen) break;
  }
  return verdict;
}

CodecFound FindCodec(ByteSource& archive, const ArchiveDirectory& directory, std::size_t max_tries) {
  CodecFound found;
  std::size_t tries = 0;
  for (const ArchiveEntry& entry : directory.Entries()) {
    const bool done = VisitCompressedBlocks(
        archive, directory, entry, [&](const std::vector<std::uint8_t>& block, std::size_t expected) {
          found.any_compressed = true;
          const auto length = static_cast<std::uint32_t>(block.size());
          for (const CodecRow& row : CodecTable()) {
            if (DecodesAs(row.kind, block.data(), length, expected)) {
              found.codec = row.kind;
              return true;
            }
          }
          return ++tries >= max_tries;
        });
    if (done) break;
  }
  return found;
}

}  // namespace zra
