/*
 * Tells by trial decoding which codec an archive's blocks were written with. The probes share one
 * walk over an entry's compressed blocks, which hands the stored bytes and expected length to a
 * callback; a true from it ends the walk and, where a probe covers the whole directory, the loop
 * over entries too. The walk moves the archive's file position and does not put it back.
 */
#include "ops/codec_probe.hpp"

#include <algorithm>
#include <vector>

#include "platform/file.hpp"

namespace zra {
namespace {

// Calls `visit(stored bytes, expected length)` for each compressed block of
// `entry` in order, until it returns true. Stops at a block that cannot be
// read whole.
template <typename Visit>
bool VisitCompressedBlocks(platform::File& archive, const ArchiveDirectory& directory, const ArchiveEntry& entry,
                           Visit&& visit) {
  if (entry.offset == NotPresentOffset) return false;
  const std::uint32_t count = BlockCount(entry.size);
  std::vector<std::uint8_t> block;
  std::uint64_t at = entry.offset;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint16_t code = directory.block_sizes[entry.first_block + k];
    const std::uint32_t stored = StoredLength(code);
    if (!IsRawBlock(k, count, code, entry.size)) {
      block.resize(stored);
      archive.Seek(at);
      // A short read looks to the caller like an entry with no accepted block, so the
      // directory-wide probes go on to the next entry.
      if (archive.Read(block.data(), stored) != stored) return false;
      if (visit(block, ExpectedBlockLength(entry, k))) return true;
    }
    // Raw blocks are not visited but still take room in the file; without this step for them,
    // later blocks would be read from the wrong place.
    at += stored;
  }
  return false;
}

}  // namespace

std::size_t ExpectedBlockLength(const ArchiveEntry& entry, std::uint32_t index) {
  // `index` must be below the entry's block count, or the unsigned subtraction wraps. An entry of
  // 150000 bytes gives 65536 for blocks 0 and 1, and 150000 - 131072 = 18928 for block 2.
  return static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, entry.size - std::uint64_t{index} * kBlockSize));
}

CodecKind OtherCodec(CodecKind codec) { return codec == CodecKind::Lz4 ? CodecKind::Zlib : CodecKind::Lz4; }

std::string CodecHint(CodecKind codec) {
  return codec == CodecKind::Lz4 ? "this archive's blocks are zlib; run again without -l"
                                 : "this archive's blocks are LZ4; run again with -l";
}

std::string CodecName(CodecKind codec) { return codec == CodecKind::Lz4 ? "LZ4" : "zlib"; }

std::optional<std::string> HintForEntry(platform::File& archive, const ArchiveDirectory& directory,
                                        std::size_t entry, CodecKind codec) {
  if (entry >= directory.entries.size()) return std::nullopt;
  bool other_decodes = false;
  VisitCompressedBlocks(archive, directory, directory.entries[entry],
                        [&](const std::vector<std::uint8_t>& block, std::size_t expected) {
                          const auto length = static_cast<std::uint32_t>(block.size());
                          if (DecodesAs(codec, block.data(), length, expected)) return false;
                          other_decodes = DecodesAs(OtherCodec(codec), block.data(), length, expected);
                          return true;
                        });
  if (!other_decodes) return std::nullopt;
  return CodecHint(codec);
}

FirstBlockCodec ProbeFirstCompressedBlock(platform::File& archive, const ArchiveDirectory& directory, CodecKind codec) {
  FirstBlockCodec verdict = FirstBlockCodec::Unknown;
  for (const ArchiveEntry& entry : directory.entries) {
    const bool seen = VisitCompressedBlocks(
        archive, directory, entry, [&](const std::vector<std::uint8_t>& block, std::size_t expected) {
          const auto length = static_cast<std::uint32_t>(block.size());
          if (DecodesAs(codec, block.data(), length, expected)) {
            verdict = FirstBlockCodec::Run;
          } else if (DecodesAs(OtherCodec(codec), block.data(), length, expected)) {
            verdict = FirstBlockCodec::Other;
          }
          // Ends the search even when neither codec decoded the block: the verdict then stays
          // Unknown.
          return true;
        });
    if (seen) break;
  }
  return verdict;
}

CodecFound FindCodec(platform::File& archive, const ArchiveDirectory& directory, std::size_t max_tries) {
  CodecFound found;
  std::size_t tries = 0;
  for (const ArchiveEntry& entry : directory.entries) {
    const bool done = VisitCompressedBlocks(
        archive, directory, entry, [&](const std::vector<std::uint8_t>& block, std::size_t expected) {
          found.any_compressed = true;
          const auto length = static_cast<std::uint32_t>(block.size());
          // Zlib is tried first, so a block that both codecs decode counts as zlib.
          for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
            if (DecodesAs(codec, block.data(), length, expected)) {
              found.codec = codec;
              return true;
            }
          }
          // Counts blocks neither codec decoded, across entries. With `max_tries` 3, the third
          // such block ends the search with `codec` empty; with 0, one block is still tried.
          return ++tries >= max_tries;
        });
    if (done) break;
  }
  return found;
}

}  // namespace zra
