/*
 * Identifies an archive's codec by trial decoding: stored blocks are run through the rows of
 * CodecTable, and a row counts when DecodesAs accepts the block at its expected length.
 * VisitCompressedBlocks reads block after block for the searches that stop early, while
 * FirstCompressedBlock finds a block from the directory alone, so ProbeCodecs can choose its
 * sample before it reads anything. ProbeCodecs stores its tallies by row position and
 * JudgeCodecVotes reads them back by the same position, so both depend on one table order.
 */
#include "archive/codec_probe.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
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
  // Blocks lie back to back, so a block's position is the entry's offset plus the stored lengths
  // before it: with lengths 100, 300 and 50 the third block is at offset + 400.
  std::uint64_t at = entry.offset;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint16_t code = directory.CodesOf(entry)[k];
    const std::uint32_t stored = StoredLength(code);
    if (!IsRawBlock(k, count, code, entry.size)) {
      // One buffer serves the whole walk, so a visitor must not keep a reference to the block
      // after it returns.
      block.resize(stored);
      // A short read gives the same false as reaching the end, so callers can't tell the two apart
      // from the result.
      if (archive.ReadAt(at, block.data(), stored) != stored) return false;
      if (visit(block, ExpectedBlockLength(entry.size, k))) return true;
    }
    // Raw blocks are skipped by the visitor but still take up room, so this step must run for them
    // too.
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
    // A second match makes the answer ambiguous, so the loop can't stop at the first one found.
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
                          // Returning false moves on to the next block. The walk ends at the first
                          // block `codec` fails on, even when no single other codec decodes it,
                          // and `other` then stays empty.
                          if (DecodesAs(codec, block.data(), length, expected)) return false;
                          other = OtherCodecDecoding(codec, block.data(), length, expected);
                          return true;
                        });
  return other;
}

namespace {

// Where the first compressed block of `entry` lies and its index, when it
// has one.
struct FirstCompressed {
  std::uint64_t at = 0;
  std::uint32_t index = 0;
};
std::optional<FirstCompressed> FirstCompressedBlock(const ArchiveDirectory& directory, const ArchiveEntry& entry) {
  if (entry.offset == NotPresentOffset) return std::nullopt;
  const std::uint32_t count = BlockCount(entry.size);
  const std::span<const std::uint16_t> codes = directory.CodesOf(entry);
  std::uint64_t at = entry.offset;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!IsRawBlock(k, count, codes[k], entry.size)) return FirstCompressed{at, k};
    at += StoredLength(codes[k]);
  }
  return std::nullopt;
}

}  // namespace

CodecVotes ProbeCodecs(ByteSource& archive, const ArchiveDirectory& directory, const std::vector<bool>& among,
                       std::size_t max_blocks) {
  CodecVotes votes;
  votes.decoding.assign(CodecTable().size(), 0);
  // The entries that have a compressed block, found in memory; of them only
  // the chosen ones are read.
  std::vector<std::size_t> having;
  for (std::size_t i = 0; i < directory.EntryCount(); ++i) {
    // An `among` shorter than the directory leaves the entries past its end unchosen.
    if (!among.empty() && (i >= among.size() || !among[i])) continue;
    if (FirstCompressedBlock(directory, directory.Entry(i))) having.push_back(i);
  }
  const std::size_t taken = std::min(max_blocks, having.size());
  std::vector<std::uint8_t> block;
  for (std::size_t t = 0; t < taken; ++t) {
    // Evenly spread: the first, the last, and the others between them.
    const std::size_t pick = taken == 1 ? 0 : t * (having.size() - 1) / (taken - 1);
    const ArchiveEntry& entry = directory.Entry(having[pick]);
    // The search has a result here, because `having` lists only entries for which the same search
    // succeeded.
    const FirstCompressed first = *FirstCompressedBlock(directory, entry);
    const std::uint32_t stored = StoredLength(directory.CodesOf(entry)[first.index]);
    block.resize(stored);
    // An unreadable block is left out of `probed`, so it can't turn a unanimous vote into a
    // disagreement.
    if (archive.ReadAt(first.at, block.data(), stored) != stored) continue;
    ++votes.probed;
    const std::size_t expected = ExpectedBlockLength(entry.size, first.index);
    const auto table = CodecTable();
    for (std::size_t r = 0; r < table.size(); ++r) {
      // One block may vote for several rows, so the tallies can add up to more than `probed`.
      if (DecodesAs(table[r].kind, block.data(), stored, expected)) ++votes.decoding[r];
    }
  }
  return votes;
}

CodecVerdict JudgeCodecVotes(const CodecVotes& votes, CodecKind chosen) {
  const auto table = CodecTable();
  CodecVerdict verdict{.codec = chosen, .probed = votes.probed};
  std::size_t most = 0;
  // The second bound covers votes whose `decoding` is shorter than the table, such as
  // default-constructed ones.
  for (std::size_t r = 0; r < table.size() && r < votes.decoding.size(); ++r) {
    const std::size_t count = votes.decoding[r];
    // The first row with the most blocks, unless the run's own has as many.
    if (count > most || (count == most && count != 0 && table[r].kind == chosen)) {
      most = count;
      verdict.codec = table[r].kind;
    }
  }
  // The agreement keeps its default, Unknown, and `count` stays 0. Without this return, zero
  // probed blocks would compare equal to zero votes and pass for Agree.
  if (most == 0) {
    verdict.codec = chosen;
    return verdict;
  }
  verdict.count = most;
  verdict.agreement = most == votes.probed ? CodecAgreement::Agree : CodecAgreement::Disagree;
  return verdict;
}

CodecFound FindCodec(ByteSource& archive, const ArchiveDirectory& directory, std::size_t max_tries) {
  CodecFound found;
  // Counted across all entries, so `max_tries` limits the whole search and not each entry.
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
          // Only blocks that no codec decodes reach this count. Because it is raised before the
          // comparison, a limit of 0 still lets one block be tried.
          return ++tries >= max_tries;
        });
    // `done` is set both by a match and by running out of tries; `found.codec` tells which. A
    // short read leaves it false, so the search goes on with the next entry.
    if (done) break;
  }
  return found;
}

}  // namespace zra
