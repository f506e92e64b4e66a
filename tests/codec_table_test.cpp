// The codec table, row by row: every row's functions round-trip blocks of
// every length, a row that claims a check of its blocks sees damage, the
// probe tells each row's blocks from every other row's (in an archive the
// tool wrote with that row), and the hint sends a run to the option that
// picks the codec the blocks are of. A new row is covered by these as it is.

#include <algorithm>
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
      EXPECT_EQ(ProbeFirstCompressedBlock(bytes, directory, chosen.kind), row.kind);
      const QuietConsole quiet;
      EXPECT_EQ(CodecForRun(archive, directory, chosen.kind), row.kind);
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

}  // namespace
}  // namespace zra::test
