// The codec table, row by row: every row's functions round-trip blocks of
// every length, a row that claims a check of its blocks sees damage, the
// probe tells each row's blocks from every other row's (in an archive the
// tool wrote with that row), and the hint sends a run to the option that
// picks the codec the blocks are of. A new row is covered by these as it is.

#include <algorithm>
#include <map>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "archive/block_code.hpp"
#include "archive/codec.hpp"
#include "archive/byte_source.hpp"
#include "archive/codec_probe.hpp"
#include "archive/layout.hpp"
#include "failure/failure.hpp"
#include "ops/codec_hint.hpp"
#include "ops/operations.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/quiet_console.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text-like bytes that every codec shrinks: words drawn from a small set.
Bytes Compressible(std::size_t length, unsigned seed) {
  static constexpr std::string_view kWords[] = {"texture ", "mesh ", "sound ", "level_", "0042 ", "\n"};
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < length) {
    const std::string_view word = kWords[random() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(length);
  return bytes;
}

Bytes Noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The stored bytes of `input` as `kind` compresses it (a copy, out of the
// compressor's scratch space), and whether they are compressed.
struct Stored {
  Bytes bytes;
  std::uint16_t code = 0;
  bool compressed = false;
};
Stored Compress(BlockCompressor& compressor, const Bytes& input) {
  const StoredBlock block = compressor.Compress(input.data(), static_cast<std::uint32_t>(input.size()));
  return {Bytes(block.data, block.data + block.length), block.code, block.data != input.data()};
}

std::optional<Bytes> Decode(BlockDecoder& decoder, const Bytes& stored) {
  Bytes out(kDecodeCapacity);
  const std::optional<std::size_t> length =
      decoder.Decode(stored.data(), static_cast<std::uint32_t>(stored.size()), out.data());
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

TEST(CodecTable, RowsAreDistinctAndOneIsTakenWithoutAnOption) {
  std::set<CodecKind> kinds;
  std::set<std::string_view> names;
  std::set<std::string_view> options;
  for (const CodecRow& row : CodecTable()) {
    EXPECT_TRUE(kinds.insert(row.kind).second) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(options.insert(row.option).second) << row.name;
    EXPECT_EQ(FindCodecRow(row.kind), &row) << row.name;
    if (!row.option.empty()) {
      EXPECT_EQ(CodecChosenBy(row.option), row.kind) << row.name;
    }
  }
  EXPECT_EQ(options.count(""), 1u);
  EXPECT_EQ(CodecChosenBy("-q"), std::nullopt);
  EXPECT_EQ(CodecChosenBy(""), std::nullopt);
}

// One compressor and one decoder per row take every block, as a pipeline's
// worker does: the state each keeps is reset between blocks.
TEST(CodecTable, EveryRowRoundTripsBlocksOfEveryLength) {
  for (const CodecRow& row : CodecTable()) {
    SCOPED_TRACE(std::string(row.name));
    BlockCompressor compressor(row.kind);
    BlockDecoder decoder(row.kind);
    for (const std::size_t length : {1u, 2u, 100u, 4097u, 65535u, 65536u}) {
      for (const bool noise : {false, true}) {
        SCOPED_TRACE(std::to_string(length) + (noise ? " bytes of noise" : " bytes of text"));
        const auto seed = static_cast<unsigned>(length);
        const Bytes input = noise ? Noise(length, seed) : Compressible(length, seed);
        const Stored stored = Compress(compressor, input);
        if (!stored.compressed) {
          // Kept raw: the block's own bytes, with the code of their length.
          EXPECT_EQ(stored.bytes, input);
          EXPECT_EQ(stored.code, CodeForStoredLength(static_cast<std::uint32_t>(length)));
          EXPECT_FALSE(!noise && length >= 4097) << "text of this length is kept compressed by every codec";
          continue;
        }
        EXPECT_FALSE(noise && length >= 4097) << "noise does not shrink";
        EXPECT_LT(stored.bytes.size(), length);
        EXPECT_EQ(stored.code, stored.bytes.size());
        EXPECT_EQ(Decode(decoder, stored.bytes), input);
        EXPECT_TRUE(DecodesAs(row.kind, stored.bytes.data(), static_cast<std::uint32_t>(stored.bytes.size()), length));
        // A block cut short is not one the codec decodes to the length.
        EXPECT_FALSE(
            DecodesAs(row.kind, stored.bytes.data(), static_cast<std::uint32_t>(stored.bytes.size() - 1), length));
      }
    }
  }
}

// A row that says its blocks carry a check never turns a damaged block into
// other bytes of the block's length: a changed byte anywhere fails the block.
TEST(CodecTable, ARowWhoseBlocksCarryACheckSeesEveryChangedByte) {
  const Bytes input = Compressible(65536, 7);
  for (const CodecRow& row : CodecTable()) {
    if (!row.blocks_checked) continue;
    SCOPED_TRACE(std::string(row.name));
    BlockCompressor compressor(row.kind);
    BlockDecoder decoder(row.kind);
    const Stored stored = Compress(compressor, input);
    ASSERT_TRUE(stored.compressed);
    for (std::size_t at = 0; at < stored.bytes.size(); at += 97) {
      Bytes damaged = stored.bytes;
      damaged[at] ^= 0x10;
      const std::optional<Bytes> decoded = Decode(decoder, damaged);
      if (decoded && decoded->size() == input.size()) {
        EXPECT_EQ(*decoded, input) << "byte " << at << " changed";
      }
    }
  }
}

// What a run makes of an archive the tool wrote with a row: every probe
// names that row, whichever codec the run was given.
TEST(CodecTable, TheProbeTellsEachRowsBlocksApart) {
  for (const CodecRow& row : CodecTable()) {
    SCOPED_TRACE(std::string(row.name));
    BlockCompressor compressor(row.kind);
    const Bytes input = Compressible(65536, 11);
    const Stored stored = Compress(compressor, input);
    ASSERT_TRUE(stored.compressed);
    const auto length = static_cast<std::uint32_t>(stored.bytes.size());
    for (const CodecRow& other : CodecTable()) {
      if (other.kind == row.kind) continue;
      SCOPED_TRACE("read by " + std::string(other.name));
      EXPECT_FALSE(DecodesAs(other.kind, stored.bytes.data(), length, input.size()));
      EXPECT_EQ(OtherCodecDecoding(other.kind, stored.bytes.data(), length, input.size()), row.kind);
    }
    EXPECT_EQ(OtherCodecDecoding(row.kind, stored.bytes.data(), length, input.size()), std::nullopt);

    TempDir dir;
    const Bytes text = Compressible(150000, 3);
    dir.WriteFile("src/b/text.txt", std::string(text.begin(), text.end()));
    const Bytes noise = Noise(70000, 5);
    dir.WriteFile("src/a/noise.bin", std::string(noise.begin(), noise.end()));  // first, and stored raw
    const std::string archive_path = (dir / "a.zra").string();
    Settings settings;
    settings.quiet = true;
    {
      const QuietConsole quiet;
      CreateArchive((dir / "src").string(), archive_path, row.kind, settings);
    }
    platform::File archive(archive_path, platform::OpenMode::Read);
    ASSERT_TRUE(archive.IsOpen());
    FileBytes bytes(archive);
    const ArchiveContents contents = ReadArchiveDirectory(bytes, Msg::InvalidInputFormat);
    const ArchiveDirectory& directory = contents.directory;
    ASSERT_EQ(directory.EntryCount(), 2u);

    const CodecFound found = FindCodec(bytes, directory, 4);
    EXPECT_TRUE(found.any_compressed);
    EXPECT_EQ(found.codec, row.kind);
    for (const CodecRow& chosen : CodecTable()) {
      SCOPED_TRACE("run given " + std::string(chosen.name));
      const CodecVerdict verdict = JudgeCodecVotes(ProbeCodecs(bytes, directory), chosen.kind);
      EXPECT_EQ(verdict.agreement, CodecAgreement::Agree);
      EXPECT_EQ(verdict.codec, row.kind);
      const QuietConsole quiet;
      for (const CodecUse use : {CodecUse::Reads, CodecUse::Writes}) {
        const BlockCodecs codecs = CodecForRun(archive, directory, chosen.kind, use);
        EXPECT_EQ(codecs.first, row.kind);
        EXPECT_FALSE(codecs.per_block);
      }
    }
    // The entry of compressed blocks fails every other codec, and tells this one.
    for (const CodecRow& other : CodecTable()) {
      if (other.kind == row.kind) continue;
      EXPECT_EQ(OtherCodecDecodingEntry(bytes, directory, 1, other.kind), row.kind) << other.name;
      EXPECT_EQ(OtherCodecDecodingEntry(bytes, directory, 0, other.kind), std::nullopt) << "raw blocks tell nothing";
    }
    EXPECT_EQ(OtherCodecDecodingEntry(bytes, directory, 1, row.kind), std::nullopt);
  }
}

// For every run codec and every codec the blocks are of, the hint names the
// blocks' codec and an option that makes the next run take it: "with" the
// one that picks it, or "without" the run's own when it is taken without one.
TEST(CodecTable, TheHintSendsTheRunToTheBlocksCodec) {
  for (const CodecRow& run : CodecTable()) {
    for (const CodecRow& found : CodecTable()) {
      if (run.kind == found.kind) continue;
      const Advice advice = CodecHint(run.kind, found.kind);
      const std::string text = MessageText(advice.id, advice.facts);
      SCOPED_TRACE(text);
      const std::string lead = "this archive's blocks are " + std::string(found.name) + "; run again ";
      ASSERT_EQ(text.substr(0, lead.size()), lead);
      const std::string rest = text.substr(lead.size());
      if (rest.starts_with("with ")) {
        EXPECT_EQ(CodecChosenBy(rest.substr(5)), found.kind);
      } else {
        ASSERT_TRUE(rest.starts_with("without "));
        EXPECT_EQ(CodecWithoutOption(), found.kind);
        EXPECT_EQ(CodecChosenBy(rest.substr(8)), run.kind);
      }
    }
  }
}

// An archive the tests' own builder wrote, read through the byte source the
// probe takes, every read it makes recorded.
class ProbedArchive {
 public:
  explicit ProbedArchive(BuiltArchive built)
      : built_(std::move(built)), bytes_(built_.bytes), reads_(bytes_),
        contents_(ReadArchiveDirectory(bytes_, Msg::InvalidInputFormat, PayloadCheck::None)) {}

  const BuiltArchive& Built() const { return built_; }
  const ArchiveDirectory& Directory() const { return contents_.directory; }

  // Probes, and returns the offsets read by the probe.
  CodecVotes Probe(std::vector<std::uint64_t>& offsets, const std::vector<bool>& among = {}) {
    reads_.offsets.clear();
    CodecVotes votes = ProbeCodecs(reads_, contents_.directory, among);
    offsets = reads_.offsets;
    return votes;
  }
  CodecVotes Probe(const std::vector<bool>& among = {}) {
    std::vector<std::uint64_t> offsets;
    return Probe(offsets, among);
  }

 private:
  struct RecordedReads final : ByteSource {
    explicit RecordedReads(ByteSource& inner) : inner(inner) {}
    std::uint64_t Size() override { return inner.Size(); }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
      offsets.push_back(offset);
      return inner.ReadAt(offset, buffer, count);
    }
    const std::string& Name() const override { return inner.Name(); }
    ByteSource& inner;
    std::vector<std::uint64_t> offsets;
  };
  BuiltArchive built_;
  MemoryBytes bytes_;
  RecordedReads reads_;
  ArchiveContents contents_;
};

// Every stored byte of the first block of entry `entry` set to 0xFF: no
// stream of any codec.
void SpoilFirstBlock(BuiltArchive& built, std::size_t entry) {
  const std::uint64_t at = built.entries[entry].offset;
  const std::uint16_t code = built.codes[built.entries[entry].first_block];
  std::fill_n(built.bytes.begin() + static_cast<std::ptrdiff_t>(at), code == 0 ? 65536 : code, 0xFF);
}

// Entries of one compressed block each ("t0", "t1", ...), of `codec`
// unless `others` names them.
std::vector<EntryRecipe> TextEntries(std::size_t count, const std::map<std::size_t, CodecKind>& others = {}) {
  std::vector<EntryRecipe> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(StoredFile("t" + std::to_string(100 + i), TextBytes(2000 + i, static_cast<std::uint32_t>(i))));
    if (const auto other = others.find(i); other != others.end()) entries.back().codec = other->second;
  }
  return entries;
}

std::size_t RowOf(CodecKind kind) {
  const auto table = CodecTable();
  return static_cast<std::size_t>(std::find_if(table.begin(), table.end(),
                                               [&](const CodecRow& row) { return row.kind == kind; }) -
                                  table.begin());
}

// What the probed blocks say, for each codec a run may be given: agree,
// disagree (the codec most decode with, the run's own on a tie), or tell
// nothing; blocks of entries outside the selection are not asked.
TEST(CodecProbe, TheVerdictOfTheProbedBlocks) {
  const CodecKind z = CodecKind::Zlib;
  const CodecKind l = CodecKind::Lz4;
  struct Case {
    const char* label;
    ArchiveRecipe recipe;
    std::vector<std::size_t> spoiled;  // entries whose first block no codec decodes
    std::vector<bool> among;
    CodecAgreement agreement;
    std::optional<CodecKind> codec;  // nothing: the run's own
    std::size_t count;
    std::size_t probed;
  };
  const Case cases[] = {
      {"all LZ4", {.entries = TextEntries(5), .codec = l}, {}, {}, CodecAgreement::Agree, l, 5, 5},
      {"all zlib", {.entries = TextEntries(5), .codec = z}, {}, {}, CodecAgreement::Agree, z, 5, 5},
      {"LZ4, first block damaged", {.entries = TextEntries(3), .codec = l}, {0}, {}, CodecAgreement::Disagree, l, 2, 3},
      {"zlib, last block damaged", {.entries = TextEntries(4), .codec = z}, {3}, {}, CodecAgreement::Disagree, z, 3, 4},
      {"mostly zlib", {.entries = TextEntries(4, {{1, l}}), .codec = z}, {}, {}, CodecAgreement::Disagree, z, 3, 4},
      {"mostly LZ4", {.entries = TextEntries(4, {{0, z}}), .codec = l}, {}, {}, CodecAgreement::Disagree, l, 3, 4},
      {"a tie", {.entries = TextEntries(2, {{1, l}}), .codec = z}, {}, {}, CodecAgreement::Disagree, std::nullopt, 1,
       2},
      {"the damaged entry not selected", {.entries = TextEntries(3), .codec = l}, {0}, {false, true, true},
       CodecAgreement::Agree, l, 2, 2},
      {"every block damaged", {.entries = TextEntries(2), .codec = l}, {0, 1}, {}, CodecAgreement::Unknown,
       std::nullopt, 0, 2},
      {"raw blocks only", {.entries = {StoredFile("r", RandomBytes(70000, 1))}, .codec = l}, {}, {},
       CodecAgreement::Unknown, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BuiltArchive built = BuildArchive(c.recipe);
    for (const std::size_t entry : c.spoiled) SpoilFirstBlock(built, entry);
    ProbedArchive archive(std::move(built));
    const CodecVotes votes = archive.Probe(c.among);
    EXPECT_EQ(votes.probed, c.probed);
    for (const CodecRow& chosen : CodecTable()) {
      SCOPED_TRACE("run given " + std::string(chosen.name));
      const CodecVerdict verdict = JudgeCodecVotes(votes, chosen.kind);
      EXPECT_EQ(verdict.agreement, c.agreement);
      EXPECT_EQ(verdict.codec, c.codec.value_or(chosen.kind));
      EXPECT_EQ(verdict.count, c.count);
      EXPECT_EQ(verdict.probed, c.probed);
      if (c.agreement != CodecAgreement::Unknown) {
        EXPECT_EQ(votes.decoding[RowOf(verdict.codec)], c.count);
      }
    }
  }
}

// Of many entries, the probe reads the first compressed block of 16, spread
// over the directory from its first to its last, and nothing else.
TEST(CodecProbe, ReadsOnlySixteenBlocksSpreadOverTheArchive) {
  for (const std::size_t count : {std::size_t{16}, std::size_t{17}, std::size_t{40}, std::size_t{301}}) {
    SCOPED_TRACE(std::to_string(count) + " entries");
    ArchiveRecipe recipe{.entries = TextEntries(count), .codec = CodecKind::Lz4, .fastest = true};
    // A raw entry between them has no compressed block to read.
    recipe.entries.insert(recipe.entries.begin() + 3, StoredFile("r", RandomBytes(70000, 2)));
    ProbedArchive archive(BuildArchive(recipe));
    std::map<std::uint64_t, std::size_t> entry_at;  // each text entry's first block, by offset
    for (std::size_t i = 0; i < archive.Built().entries.size(); ++i) {
      if (i != 3) entry_at[archive.Built().entries[i].offset] = i;
    }
    std::vector<std::uint64_t> offsets;
    const CodecVotes votes = archive.Probe(offsets);
    EXPECT_EQ(votes.probed, kProbedBlocks);
    EXPECT_EQ(votes.decoding[RowOf(CodecKind::Lz4)], kProbedBlocks);
    ASSERT_EQ(offsets.size(), kProbedBlocks);
    std::vector<std::size_t> probed;
    for (const std::uint64_t offset : offsets) {
      ASSERT_TRUE(entry_at.contains(offset)) << "read at " << offset << ", where no entry's first block lies";
      probed.push_back(entry_at[offset]);
    }
    ASSERT_TRUE(std::is_sorted(probed.begin(), probed.end()));
    EXPECT_EQ(std::adjacent_find(probed.begin(), probed.end()), probed.end()) << "an entry read twice";
    EXPECT_EQ(probed.front(), 0u);
    EXPECT_EQ(probed.back(), recipe.entries.size() - 1);
    // No stretch of the directory is left unprobed: no gap is wider than an
    // even spread's (and the raw entry, which one gap spans).
    const std::size_t widest = (count - 1 + kProbedBlocks - 2) / (kProbedBlocks - 1) + 1;
    for (std::size_t k = 1; k < probed.size(); ++k) {
      EXPECT_LE(probed[k] - probed[k - 1], widest) << "between entries " << probed[k - 1] << " and " << probed[k];
    }
  }
}

// Decoding per block takes each block with the codec that decodes it to its
// length, the run's first; with one codec, only that one. A block that no
// codec decodes comes out as the first codec makes it.
TEST(CodecProbe, BlocksDecodedPerBlockTakeTheCodecThatDecodesThem) {
  const Bytes input = Compressible(30000, 21);
  for (const CodecRow& row : CodecTable()) {
    SCOPED_TRACE(std::string(row.name) + " block");
    BlockCompressor compressor(row.kind);
    const Stored stored = Compress(compressor, input);
    ASSERT_TRUE(stored.compressed);
    const auto length = static_cast<std::uint32_t>(stored.bytes.size());
    const Bytes spoiled(stored.bytes.size(), 0xFF);
    for (const CodecRow& first : CodecTable()) {
      SCOPED_TRACE("run's first codec " + std::string(first.name));
      Bytes out(kDecodeCapacity);
      RunDecoder per_block(BlockCodecs(first.kind, true));
      EXPECT_EQ(per_block.Decode(stored.bytes.data(), length, input.size(), out.data()), input.size());
      EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
      EXPECT_EQ(per_block.Decode(spoiled.data(), length, input.size(), out.data()), std::nullopt);
      RunDecoder alone(BlockCodecs(first.kind));
      const std::optional<std::size_t> decoded = alone.Decode(stored.bytes.data(), length, input.size(), out.data());
      if (first.kind == row.kind) {
        EXPECT_EQ(decoded, input.size());
      } else {
        EXPECT_NE(decoded, input.size());
      }
    }
  }
}

}  // namespace
}  // namespace zra::test
