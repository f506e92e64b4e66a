// The files behind entries, on real archive files: what CompressFileInto
// writes and where, what its codes say, and how ExtractFile reads payloads
// that other writers may have produced (crafted here with zlib and LZ4
// directly).

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "archive/block_code.hpp"
#include "archive/byte_source.hpp"
#include "archive/codec.hpp"
#include "fs/output_tree.hpp"
#include "ops/entry_files.hpp"
#include "pipeline/compress_pipeline.hpp"
#include "pipeline/decode_pipeline.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/entry_file.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

constexpr CodecKind kUnsupported = static_cast<CodecKind>(3);
const char kDigestStandIn[] = "0123456789abcdef";  // 16 bytes playing the trailing digest

const char* CodecLabel(CodecKind codec) {
  return codec == CodecKind::Zlib ? "zlib" : codec == CodecKind::Lz4 ? "lz4" : "kind 3";
}

// One complete stream of `data` as each codec stores a compressed block.
std::string Compressed(CodecKind codec, const std::string& data) {
  std::string out(data.size() + 1024, '\0');
  if (codec == CodecKind::Zlib) {
    uLongf length = out.size();
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                        data.size(), 9),
              Z_OK);
    out.resize(length);
  } else {
    const int length = LZ4_compress_HC(data.data(), out.data(), static_cast<int>(data.size()),
                                       static_cast<int>(out.size()), 12);
    EXPECT_GT(length, 0);
    out.resize(static_cast<std::size_t>(length));
  }
  return out;
}

// One source compressed into the archive as the jobs do it: through a
// pipeline, here one of its own.
PlacedPayload CompressOne(const std::string& path, std::uint64_t size, platform::File& archive, std::uint64_t target,
                          std::uint64_t capacity, std::vector<std::uint16_t>& codes, CodecKind codec) {
  CompressPipeline pipeline({{path, size}}, codec);
  return CompressFileInto(pipeline, 0, archive, target, capacity, codes);
}

// Decodes `entry` into the file `name` below `directory`, made as unpack
// makes it.
void ExtractOne(platform::File& archive, const std::string& directory, const std::string& name,
                const ArchiveEntry& entry, const std::vector<std::uint16_t>& codes, CodecKind codec) {
  DecodePipeline pipeline(archive, {entry}, codes, codec);
  ExtractEntryFile(pipeline, 0, directory, name);
}

std::uint16_t CodeOf(const std::string& stored) {
  EXPECT_GT(stored.size(), 0u);
  EXPECT_LT(stored.size(), 65536u);
  return static_cast<std::uint16_t>(stored.size());
}

class Codec : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& relative) const { return (dir_ / relative).string(); }

  // An archive file holding `data` and the 16-byte digest stand-in.
  void MakeArchive(const std::string& data) { dir_.WriteFile("a.zra", data + kDigestStandIn); }
  std::string ArchiveBytes() const { return ReadFileBytes(dir_ / "a.zra"); }

  platform::File OpenArchive() {
    platform::File archive(PathOf("a.zra"), platform::OpenMode::ReadWrite);
    EXPECT_TRUE(archive.IsOpen());
    return archive;
  }

  // Extracts an entry of `size` bytes at `offset` whose codes are `codes`
  // into "out" and returns what the file holds.
  std::string Extract(const std::vector<std::uint16_t>& codes, std::uint64_t size, std::uint64_t offset,
                      CodecKind codec) {
    platform::File archive(PathOf("a.zra"), platform::OpenMode::Read);
    EXPECT_TRUE(archive.IsOpen());
    ExtractOne(archive, dir_.path().string(), "out", ArchiveEntry{.size = size, .offset = offset}, codes, codec);
    return ReadFileBytes(dir_ / "out");
  }

  // An archive holding `prefix` and then `payload`, and the extraction of an
  // entry with `codes` and `size` from it.
  std::string ExtractCrafted(const std::string& payload, const std::vector<std::uint16_t>& codes, std::uint64_t size,
                             CodecKind codec) {
    const std::string prefix = "some directory bytes";
    MakeArchive(prefix + payload);
    return Extract(codes, size, prefix.size(), codec);
  }

  TempDir dir_;
};

TEST_F(Codec, RoundTripsWithBothCodecs) {
  enum Kind { Raw, Packed };  // random bytes, or text that compresses well
  struct Block {
    Kind kind;
    std::uint32_t length;
  };
  struct Case {
    const char* label;
    std::vector<Block> blocks;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {{Raw, 1}}},
      {"65535 text", {{Packed, 65535}}},
      {"65536 text", {{Packed, 65536}}},
      {"65536 random: one raw full block, code 0", {{Raw, 65536}}},
      {"65537 random: raw short last block, code S & 0xFFFF", {{Raw, 65536}, {Raw, 1}}},
      {"mixed", {{Packed, 65536}, {Raw, 65536}, {Packed, 65536}, {Raw, 40000}}},
      {"random then text tail", {{Raw, 65536}, {Raw, 65536}, {Packed, 30000}}},
  };
  std::uint32_t seed = 1;
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(CodecLabel(codec)) + ", " + c.label);
      std::string content;
      for (const Block& b : c.blocks) content += b.kind == Raw ? RandomBytes(b.length, ++seed) : TextBytes(b.length, ++seed);
      dir_.WriteFile("src", content);
      const std::string prefix = "directory";
      MakeArchive(prefix);

      std::vector<std::uint16_t> codes = {1, 2, 3};  // emptied by the call
      std::uint64_t end = 0;
      PlacedPayload placed;
      {
        platform::File archive = OpenArchive();
        placed = CompressOne(PathOf("src"), content.size(), archive, NotPresentOffset, 0, codes, codec);
        end = archive.Tell();
      }
      EXPECT_EQ(placed.offset, prefix.size()) << "appended 16 bytes before the end";
      ASSERT_EQ(codes.size(), c.blocks.size());
      std::uint64_t payload = 0;
      for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const Block& b = c.blocks[i];
        if (b.kind == Raw) {
          EXPECT_EQ(codes[i], b.length == 65536 ? 0 : b.length);
        } else {
          EXPECT_GT(codes[i], 0);
          EXPECT_LT(codes[i], b.length / 2) << "text is stored compressed";
        }
        payload += StoredLength(codes[i]);
      }
      EXPECT_EQ(end, placed.offset + payload) << "the write position ends at the payload's end";
      // Writing never shortens the file: a payload under 16 bytes leaves
      // the rest of the old digest behind it.
      EXPECT_EQ(ArchiveBytes().size(), prefix.size() + std::max<std::uint64_t>(payload, 16));
      EXPECT_TRUE(Extract(codes, content.size(), placed.offset, codec) == content);
    }
  }
}

// Block 0 is compressed with a stored length equal to S & 0xFFFF; the last
// block is raw with the same code. Only the last block is read raw.
TEST_F(Codec, CodeOfTheShortLastBlockIsRawOnlyOnTheLastBlock) {
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(CodecLabel(codec));
    const std::string first = TextBytes(65536, 5);
    const std::string stored_first = Compressed(codec, first);
    const std::string last = RandomBytes(stored_first.size(), 6);
    const std::uint16_t code = CodeOf(stored_first);
    const std::uint64_t size = 65536 + last.size();
    ASSERT_EQ(size & 0xFFFF, code);
    EXPECT_TRUE(ExtractCrafted(stored_first + last, {code, code}, size, codec) == first + last);
  }
}

// Every block must come out at the length its entry's size gives it: a
// compressed block that decodes to more or fewer bytes (up to the decode
// capacity of 72101 or past it) and a raw block of another length fail the
// file as a block that does not decode does, so no file is written at a
// size its entry does not record.
TEST_F(Codec, EveryBlockMustComeOutAtItsLength) {
  struct Case {
    std::size_t decoded;   // what the one compressed block holds
    std::uint64_t size;    // the entry's size
    bool fits;
  };
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    for (const Case c : {Case{65536, 65536, true}, Case{600, 600, true}, Case{637, 600, false},
                         Case{600, 637, false}, Case{70000, 65536, false}, Case{72102, 65536, false}}) {
      SCOPED_TRACE(std::string(CodecLabel(codec)) + ", " + std::to_string(c.decoded) + " bytes for a size of " +
                   std::to_string(c.size));
      const std::string data = TextBytes(c.decoded, 7);
      const std::string stored = Compressed(codec, data);
      ASSERT_NE(CodeOf(stored), c.size & 0xFFFF) << "the block must read as compressed";
      if (c.fits) {
        EXPECT_TRUE(ExtractCrafted(stored, {CodeOf(stored)}, c.size, codec) == data);
        continue;
      }
      try {
        ExtractCrafted(stored, {CodeOf(stored)}, c.size, codec);
        ADD_FAILURE() << "a block of another length was accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Problem decompressing file " + PathOf("out"));
      }
    }
  }
  // A raw full block (code 0) as the only block of a 100-byte entry.
  try {
    ExtractCrafted(RandomBytes(65536, 8), {0}, 100, CodecKind::Zlib);
    ADD_FAILURE() << "a raw block longer than its entry was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Problem decompressing file " + PathOf("out"));
  }
}

// Output of more than 2 MiB, from compressed blocks interleaved with raw
// blocks, reaches the file complete.
TEST_F(Codec, OutputLongerThanTheCoalescingBuffer) {
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(CodecLabel(codec));
    std::string payload;
    std::string expected;
    std::vector<std::uint16_t> codes;
    for (std::uint32_t i = 0; i < 36; ++i) {
      if (i % 3 == 2) {
        const std::string raw = RandomBytes(65536, 100 + i);
        payload += raw;
        expected += raw;
        codes.push_back(0);
      } else {
        const std::string data = TextBytes(65536, 100 + i);
        const std::string stored = Compressed(codec, data);
        payload += stored;
        expected += data;
        codes.push_back(CodeOf(stored));
      }
    }
    ASSERT_GT(expected.size(), std::size_t{2} << 20);
    const std::string out = ExtractCrafted(payload, codes, 65536 * codes.size(), codec);
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
  }
}

TEST_F(Codec, CodecIsNeededOnlyForCompressedBlocks) {
  // Raw, raw and a raw short last block: readable with any codec kind.
  const std::string all_raw = RandomBytes(2 * 65536 + 500, 8);
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4, kUnsupported}) {
    SCOPED_TRACE(std::string("all raw, ") + CodecLabel(codec));
    EXPECT_TRUE(ExtractCrafted(all_raw, {0, 0, 500}, all_raw.size(), codec) == all_raw);
  }

  // A raw block, then a compressed one: the wrong codec fails there.
  struct Case {
    CodecKind written;
    CodecKind read;
    std::string message;
  };
  const std::vector<Case> cases = {
      {CodecKind::Zlib, CodecKind::Lz4, "Problem decompressing file " + PathOf("out")},
      {CodecKind::Lz4, CodecKind::Zlib, "Problem decompressing file " + PathOf("out")},
      {CodecKind::Zlib, kUnsupported, "Unsupported compression format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CodecLabel(c.written)) + " read as " + CodecLabel(c.read));
    const std::string raw = RandomBytes(65536, 9);
    const std::string stored = Compressed(c.written, TextBytes(65536, 10));
    try {
      ExtractCrafted(raw + stored, {0, CodeOf(stored)}, 2 * 65536, c.read);
      ADD_FAILURE() << "extraction succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(Codec, UnsupportedKindFailsOnTheFirstBlockToCompress) {
  MakeArchive("directory");
  dir_.WriteFile("empty", "");
  dir_.WriteFile("src", TextBytes(1000, 11));
  platform::File archive = OpenArchive();
  std::vector<std::uint16_t> codes;
  const PlacedPayload placed = CompressOne(PathOf("empty"), 0, archive, 3, 0, codes, kUnsupported);
  EXPECT_EQ(placed.offset, 3u);
  EXPECT_TRUE(codes.empty());
  try {
    CompressOne(PathOf("src"), 1000, archive, 3, kNoCapacityLimit, codes, kUnsupported);
    ADD_FAILURE() << "compression with kind 3 succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unsupported compression format");
  }
}

// Where CompressFileInto puts a payload, and what stays of the attempt when
// the file has to move. The archive is 200,000 bytes of data and the 16-byte
// stand-in for the trailing digest.
TEST_F(Codec, PlacementInPlaceRelocatedOrAppended) {
  struct Source {
    std::string name;
    std::string content;
    std::string payload;  // as appended to an otherwise empty archive
    std::vector<std::uint16_t> codes;
  };
  auto reference = [&](const std::string& name, const std::string& content) {
    Source source{name, content, "", {}};
    dir_.WriteFile(name, content);
    MakeArchive("");
    {
      platform::File archive = OpenArchive();
      EXPECT_EQ(CompressOne(PathOf(name), content.size(), archive, NotPresentOffset, 0, source.codes,
                                 CodecKind::Zlib)
                    .offset,
                0u);
    }
    source.payload = ArchiveBytes();
    return source;
  };
  // Two compressible blocks and a raw 1000-byte tail.
  const Source mixed = reference("mixed", TextBytes(65536, 12) + TextBytes(65536, 13) + RandomBytes(1000, 14));
  ASSERT_EQ(mixed.codes.size(), 3u);
  ASSERT_EQ(mixed.codes[2], 1000u);
  const std::uint64_t first_two = mixed.codes[0] + mixed.codes[1];
  ASSERT_EQ(mixed.payload.size(), first_two + 1000);
  // Seventeen raw blocks (more than 1 MiB) and a raw tail.
  const Source raw = reference("raw", RandomBytes(17 * 65536 + 1000, 15));
  ASSERT_EQ(raw.payload, raw.content);

  const std::string original = RandomBytes(200000, 16) + kDigestStandIn;
  const std::uint64_t end = original.size();
  struct Case {
    const char* label;
    const Source& source;
    std::uint64_t target;
    std::uint64_t capacity;
    bool relocated;
    std::uint64_t kept;  // payload bytes the attempt in place leaves at the target
  };
  const std::vector<Case> cases = {
      {"room equal to the payload", mixed, 100, mixed.payload.size(), false, 0},
      {"no limit", mixed, 100, kNoCapacityLimit, false, 0},
      {"one byte less room", mixed, 100, mixed.payload.size() - 1, true, first_two},
      {"room for the first block only", mixed, 100, mixed.codes[0], true, mixed.codes[0]},
      {"room 0", mixed, 100, 0, true, 0},
      {"append, room ignored", mixed, NotPresentOffset, 0, true, 0},
      // The blocks written in place make the file longer; the restart begins
      // 16 bytes before that new end, over the last of them.
      {"near the end, one byte less room", mixed, end - 30, mixed.payload.size() - 1, true, first_two},
      {"near the end, more than 1 MiB written before the move", raw, end - 30, 17 * 65536, true, 17 * 65536},
      // The restart begins where the attempt did: same offset, yet moved.
      {"16 bytes before the end, room 0", mixed, end - 16, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string& payload = c.source.payload;
    dir_.WriteFile("a.zra", original);
    std::string expected = original;
    std::uint64_t expected_offset = c.target;
    if (c.relocated) {
      if (c.target != NotPresentOffset) {
        if (expected.size() < c.target + c.kept) expected.resize(c.target + c.kept);
        expected.replace(c.target, c.kept, payload, 0, c.kept);
      }
      expected_offset = expected.size() - 16;
      expected.resize(expected_offset);
      expected += payload;
    } else {
      expected.replace(c.target, payload.size(), payload);
    }

    std::vector<std::uint16_t> codes = {9, 9, 9, 9, 9};
    PlacedPayload placed;
    std::uint64_t position = 0;
    {
      platform::File archive = OpenArchive();
      placed = CompressOne(PathOf(c.source.name), c.source.content.size(), archive, c.target, c.capacity, codes,
                                CodecKind::Zlib);
      position = archive.Tell();
    }
    EXPECT_EQ(placed.offset, expected_offset);
    if (c.target != NotPresentOffset) {
      EXPECT_EQ(placed.relocated, c.relocated);
    }
    EXPECT_EQ(codes, c.source.codes) << "codes of the copy the result points to, and only those";
    EXPECT_EQ(position, placed.offset + payload.size());
    const std::string bytes = ArchiveBytes();
    EXPECT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
    EXPECT_TRUE(Extract(codes, c.source.content.size(), placed.offset, CodecKind::Zlib) == c.source.content);
  }
}

TEST_F(Codec, EmptySourceWritesNothing) {
  dir_.WriteFile("empty", "");
  const std::string original = RandomBytes(1000, 16) + kDigestStandIn;
  struct Case {
    const char* label;
    std::uint64_t target;
    std::uint64_t expected_offset;
  };
  for (const Case& c : {Case{"room 0 at 100", 100, 100}, Case{"append", NotPresentOffset, 1000}}) {
    SCOPED_TRACE(c.label);
    dir_.WriteFile("a.zra", original);
    std::vector<std::uint16_t> codes = {1, 2};
    PlacedPayload placed;
    std::uint64_t position = 0;
    {
      platform::File archive = OpenArchive();
      placed = CompressOne(PathOf("empty"), 0, archive, c.target, 0, codes, CodecKind::Zlib);
      position = archive.Tell();
    }
    EXPECT_EQ(placed.offset, c.expected_offset);
    if (c.target != NotPresentOffset) {
      EXPECT_FALSE(placed.relocated);
    }
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(position, c.expected_offset);
    EXPECT_TRUE(ArchiveBytes() == original);
  }

  // An empty entry gives an empty file, also over an existing one, and reads
  // nothing from the archive (its offset may even lie past the end).
  dir_.WriteFile("out", "old contents");
  EXPECT_EQ(Extract({}, 0, 1u << 30, CodecKind::Zlib), "");
}

TEST_F(Codec, SourceFailures) {
  dir_.WriteFile("short", RandomBytes(50, 17));
  dir_.WriteFile("one_block", RandomBytes(65536, 18));
  struct Case {
    const char* label;
    std::string path;
    std::uint64_t recorded_size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing source", PathOf("missing"), 10,
       "Cannot open input file \"" + PathOf("missing") + "\": No such file or directory"},
      {"missing empty source", PathOf("missing"), 0,
       "Cannot open input file \"" + PathOf("missing") + "\": No such file or directory"},
      {"shorter than recorded, first block", PathOf("short"), 100,
       "Cannot read input file \"" + PathOf("short") + "\": it is shorter than when it was listed"},
      {"shorter than recorded, second block", PathOf("one_block"), 65537,
       "Cannot read input file \"" + PathOf("one_block") + "\": it is shorter than when it was listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakeArchive("directory");
    platform::File archive = OpenArchive();
    std::vector<std::uint16_t> codes;
    try {
      CompressOne(c.path, c.recorded_size, archive, NotPresentOffset, 0, codes, CodecKind::Zlib);
      ADD_FAILURE() << "CompressFileInto succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The file is made in its level of the output tree: a directory where the
// file goes, or a level gone by the time the file is made, fails with the
// system's reason.
TEST_F(Codec, OutputFileThatCannotBeCreated) {
  MakeArchive("directory");
  dir_.MakeDirectories("a_directory");
  struct Case {
    std::string name;
    std::string reason;
  };
  const std::vector<Case> cases = {{"gone/out", "No such file or directory"}, {"a_directory", "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = PathOf(c.name);
    const std::vector<std::string_view> names = {c.name};
    const OutputTree tree(dir_.path().string(), names, [](const std::string&) {});
    std::filesystem::remove(dir_ / "gone");
    platform::File archive(PathOf("a.zra"), platform::OpenMode::Read);
    const std::vector<std::uint16_t> codes = {1};  // the pipeline reads them while it runs
    DecodePipeline pipeline(archive, {ArchiveEntry{.size = 1, .offset = 0}}, codes, CodecKind::Zlib);
    try {
      ExtractFile(pipeline, 0, tree.CreateFile(0, output), output);
      ADD_FAILURE() << "extraction succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create output file \"" + output + "\": " + c.reason);
    }
  }
}

// Every job's blocks are taken through one walk of the pipeline's items:
// it refuses to take a job that is not the next one, fails the run at a
// block the archive ends before (naming the archive), and a pipeline that
// has run out is a fault of the caller. Read from memory.
TEST(EntryBlocks, TheWalkKeepsInStepWithThePipeline) {
  const std::string text = "abcdef";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  MemoryBytes archive(bytes, "held.zra");
  // Two raw entries of 3 bytes ("abc", "def"), and one reaching past the end.
  const std::vector<std::uint16_t> codes = {3, 3, 3};
  const ArchiveEntry abc{.first_block = 0, .size = 3, .offset = 0};
  const ArchiveEntry def{.first_block = 1, .size = 3, .offset = 3};
  const ArchiveEntry past_end{.first_block = 2, .size = 3, .offset = 5};
  std::vector<std::uint8_t> out;

  DecodePipeline in_order(archive, {abc, def}, codes, CodecKind::Zlib, 1);
  EXPECT_THROW(DecodeEntry(in_order, 1, "out", out), std::logic_error) << "job 1 taken before job 0";

  DecodePipeline both(archive, {abc, def}, codes, CodecKind::Zlib, 1);
  for (std::size_t job = 0; job < 2; ++job) {
    ASSERT_EQ(DecodeEntry(both, job, "out", out), nullptr);
    EXPECT_EQ(std::string(out.begin(), out.end()), text.substr(3 * job, 3));
  }
  EXPECT_THROW(DecodeEntry(both, 0, "out", out), std::logic_error) << "the pipeline has no job left";

  DecodePipeline cut(archive, {past_end}, codes, CodecKind::Zlib, 1);
  const std::exception_ptr error = DecodeEntry(cut, 0, "out", out);
  ASSERT_NE(error, nullptr);
  try {
    std::rethrow_exception(error);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Id(), Msg::CannotReadInput);
    EXPECT_EQ(std::string(failure.what()),
              MessageText(Msg::CannotReadInput, {.path = "held.zra", .reason = MessageText(Msg::ReasonEndsEarly)}));
  }
}

}  // namespace
}  // namespace zra::test
