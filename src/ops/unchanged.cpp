#include "ops/unchanged.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "archive/block_code.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "pipeline/entry_blocks.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"

namespace zra {
namespace {

// One stretch of an entry's blocks to compare: the blocks of `part` (an
// entry as the decoding pipeline takes it: its first block, or the blocks
// behind it) against the source of pair `pair` from `source_at` on.
struct Stretch {
  std::size_t pair = 0;
  ArchiveEntry part;
  std::uint64_t source_at = 0;
};

// Compares every stretch, in order, on `threads` threads; a stretch that
// differs clears its pair's entry in `same`.
void CompareStretches(platform::File& archive, const ArchiveDirectory& directory,
                      const std::vector<SourceAndEntry>& pairs, const std::vector<Stretch>& stretches,
                      BlockCodecs codecs, unsigned threads, const DecodeBounds& bounds, std::vector<bool>& same) {
  if (stretches.empty()) return;
  std::vector<ArchiveEntry> jobs;
  jobs.reserve(stretches.size());
  for (const Stretch& stretch : stretches) jobs.push_back(stretch.part);
  DecodePipeline pipeline(archive, std::move(jobs), directory.Codes(), codecs, threads, bounds);
  // The source's bytes of one block at a time.
  const std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
  for (std::size_t job = 0; job < stretches.size(); ++job) {
    // Nothing is written yet: an interrupt ends the run here, not at its
    // first write.
    platform::ThrowIfInterrupted();
    const Stretch& stretch = stretches[job];
    platform::InputFile source(pairs[stretch.pair].source_path);
    bool differs = !source.IsOpen();
    std::uint64_t at = stretch.source_at;
    // Every block is taken, so the pipeline stays in step; after the first
    // difference none is looked at.
    TakeEntryBlocks(pipeline, job, archive.Path(), [&](const DecodePipeline::Item& item, std::uint32_t index) {
      if (differs) return;
      const std::size_t expected = ExpectedBlockLength(stretch.part.size, index);
      const std::uint8_t* bytes = item.input.get();
      std::size_t length = item.length;
      if (item.kind == DecodePipeline::ItemKind::CompressedBlock) {
        if (item.error || item.undecodable) {
          differs = true;
          return;
        }
        bytes = item.output.get();
        length = item.decoded;
      }
      if (length != expected || source.ReadAt(at, buffer.get(), expected) != expected ||
          std::memcmp(bytes, buffer.get(), expected) != 0) {
        differs = true;
        return;
      }
      at += expected;
    });
    if (differs) same[stretch.pair] = false;
  }
}

}  // namespace

std::vector<bool> FindUnchanged(platform::File& archive, const ArchiveDirectory& directory,
                                const std::vector<SourceAndEntry>& pairs, BlockCodecs codecs, unsigned threads,
                                const DecodeBounds& bounds) {
  std::vector<bool> same(pairs.size(), false);
  const std::uint64_t archive_size = archive.Size();
  // First the first block of every entry: most sources that differ do so
  // there, and the decoding of the rest is then spared.
  std::vector<Stretch> heads;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const ArchiveEntry& entry = directory.Entry(pairs[i].entry);
    if (entry.offset == NotPresentOffset) continue;
    const std::uint64_t length = PayloadLength(directory.CodesOf(entry));
    if (entry.offset > archive_size || length > archive_size - entry.offset) continue;
    same[i] = true;
    if (entry.size == 0) continue;
    // An entry cut after its first block reads that block by the same rule:
    // a block before the last one and a last block of 64 KiB are both raw
    // exactly when their code is 0.
    ArchiveEntry head = entry;
    head.size = std::min<std::uint64_t>(entry.size, kBlockSize);
    heads.push_back({i, head, 0});
  }
  CompareStretches(archive, directory, pairs, heads, codecs, threads, bounds, same);
  // Then the blocks behind the first of every entry still the same: the
  // last block keeps its code, and the low bits of the size it is read by.
  std::vector<Stretch> rests;
  for (const Stretch& head : heads) {
    const ArchiveEntry& entry = directory.Entry(pairs[head.pair].entry);
    if (!same[head.pair] || entry.size <= kBlockSize) continue;
    ArchiveEntry rest = entry;
    rest.offset = entry.offset + StoredLength(directory.CodesOf(entry)[0]);
    rest.first_block = entry.first_block + 1;
    rest.size = entry.size - kBlockSize;
    rests.push_back({head.pair, rest, kBlockSize});
  }
  CompareStretches(archive, directory, pairs, rests, codecs, threads, bounds, same);
  return same;
}

}  // namespace zra
