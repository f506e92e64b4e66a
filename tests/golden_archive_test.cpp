// Archives written out byte by byte in this file, field by field, without
// the tool's writer, encoders, compressors or MD5: the fixture that a fault
// made the same way in the writer and in the reader (two fields swapped in
// both, say) cannot pass. The directory bytes were worked out by hand from
// the archive layout; tests/golden/make_golden.py writes the same archives
// from that layout (GoldenArchiveGenerator checks that it does). The zlib
// streams are python3's zlib.compress(block, 9), level 9 as create uses
// (zlib 1.2.13); the LZ4 blocks are the block inside the frame of
// `lz4 -12 --no-frame-crc` (lz4 1.9.4, whose high-compression levels stop at
// 12), and each is decoded by hand in its comment; the name digests and
// header digests are python3's hashlib.md5.
//
// Compressed bytes may change between releases of a codec, while any
// release decodes them: the checks that create writes exactly these bytes
// run only where this build links the releases above, and say so when they
// skip. The reader, unpack and replace checks hold for every release.
//
// - kCreatedZlib and kCreatedLz4 are what create writes for CreatedTree()
//   with each codec: compressed blocks, a short raw last block, an empty
//   entry between two others. Create must write exactly these bytes; the
//   reader and unpack must give back the records and the tree.
// - kReplaced is an archive that replace has been through: a capacity table
//   entry "zra_extra.bin" with its 24 raw full blocks (code 0), an entry
//   that is not present, an empty entry, a two-block entry whose short last
//   block is raw. The reader and unpack must give back its records and
//   files; replace, patching one file with the same contents, must leave
//   every byte as it is.

#include <lz4.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "archive/byte_source.hpp"
#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "platform/file.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

// Bytes from hexadecimal digits; blanks between them are ignored.
std::string Hex(std::string_view digits) {
  std::string bytes;
  int high = -1;
  for (char c : digits) {
    if (c == ' ') continue;
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) throw std::invalid_argument(std::string("not a hex digit: ") + c);
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

// ---- What create writes ----------------------------------------------------

const std::map<std::string, std::string>& CreatedTree() {
  static const std::map<std::string, std::string> tree = {
      {"a/big.txt", std::string(65600, 'z')},  // blocks of 65536 and 64 bytes
      {"b.txt", "hello hello hello hello hello\n"},
      {"empty", ""},
      {"raw.bin", "xyz"},  // does not shrink: stored raw, code 3
  };
  return tree;
}

// n = 4; N = 10 + 6 + 6 + 8 = 30; B = 2 + 1 + 0 + 1 = 4;
// header_size = 20 + 64 * 4 + 30 + 2 * 4 = 314 (0x13a).
constexpr std::string_view kCreatedHeader =
    "5352594b"            // magic "SRYK"
    "3a010000"            // header_size 314
    "0400000000000000";   // file_count 4

// MD5 of "a/big.txt", "b.txt", "empty", "raw.bin"; the same in both tables.
constexpr std::string_view kCreatedDigests =
    "37402e66659d156c5a1eb643568a72a3"
    "ce506ace22f28ac2bc4f933d4cf989fd"
    "a2e4822a98337283e39f7b60acf85ec9"
    "644fbb97801a31409a32dcea577fd13f";

// name_table_size 34 (0x22), then the names with their NULs.
constexpr std::string_view kCreatedNames =
    "22000000"
    "612f6269672e74787400"  // "a/big.txt\0" at 0
    "622e74787400"          // "b.txt\0" at 10
    "656d70747900"          // "empty\0" at 16
    "7261772e62696e00";     // "raw.bin\0" at 22

// zlib: a/big.txt 84 + 12 bytes at 314, b.txt 18 bytes at 410, empty at
// 428, raw.bin 3 bytes at 428; the digest at 431, 447 bytes in all.
const std::string kCreatedZlib =
    Hex(kCreatedHeader) + Hex(kCreatedDigests) + Hex(kCreatedDigests) +
    Hex(// entries: first_block, first_block_copy, size, offset, name_offset
        "00000000 00000000 4000010000000000 3a01000000000000 0000000000000000"  // a/big.txt: 0, 0, 65600, 314, 0
        "02000000 02000000 1e00000000000000 9a01000000000000 0a00000000000000"  // b.txt: 2, 2, 30, 410, 10
        "03000000 03000000 0000000000000000 ac01000000000000 1000000000000000"  // empty: 3, 3, 0, 428, 16
        "03000000 03000000 0300000000000000 ac01000000000000 1600000000000000"  // raw.bin: 3, 3, 3, 428, 22
        ) +
    Hex(kCreatedNames) +
    Hex("5400 0c00 1200 0300") +  // codes 84, 12, 18, 3
    // a/big.txt block 0: zlib stream of 65536 'z'
    Hex("78daedc101010000008090dfadef080a0000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000006a393f0727") +
    Hex("78daabaaa20c0000dfad1e81") +                  // a/big.txt block 1: zlib stream of 64 'z'
    Hex("78dacb48cdc9c957c8c04e720100adff0aef") +      // b.txt: zlib stream of its 30 bytes
    "xyz" +                                            // raw.bin, raw
    Hex("2a1917caddff1f17fe1dd5ae6c257ccb");           // MD5 of bytes [0, 314)

// LZ4: a/big.txt 267 + 11 bytes at 314, b.txt 16 bytes at 592 (0x250),
// empty at 608 (0x260), raw.bin 3 bytes at 608; the digest at 611.
const std::string kCreatedLz4 =
    Hex(kCreatedHeader) + Hex(kCreatedDigests) + Hex(kCreatedDigests) +
    Hex(// entries: first_block, first_block_copy, size, offset, name_offset
        "00000000 00000000 4000010000000000 3a01000000000000 0000000000000000"  // a/big.txt: 0, 0, 65600, 314, 0
        "02000000 02000000 1e00000000000000 5002000000000000 0a00000000000000"  // b.txt: 2, 2, 30, 592, 10
        "03000000 03000000 0000000000000000 6002000000000000 1000000000000000"  // empty: 3, 3, 0, 608, 16
        "03000000 03000000 0300000000000000 6002000000000000 1600000000000000"  // raw.bin: 3, 3, 3, 608, 22
        ) +
    Hex(kCreatedNames) +
    Hex("0b01 0b00 1000 0300") +  // codes 267, 11, 16, 3
    // a/big.txt block 0: token 0x1f (1 literal, match length 15 + more),
    // literal 'z', offset 1, 256 bytes 0xff and 0xe7: match length
    // 4 + 15 + 256 * 255 + 231 = 65530; then token 0x50, 5 literals 'z'.
    Hex("1f7a0100") + std::string(256, '\xff') + Hex("e7507a7a7a7a7a") +
    // a/big.txt block 1: 1 literal, offset 1, length 4 + 15 + 39 = 58, 5 literals.
    Hex("1f7a010027507a7a7a7a7a") +
    // b.txt: token 0x7e, 7 literals "hello h", offset 6, length 4 + 14 = 18,
    // then 5 literals "ello\n".
    Hex("7e68656c6c6f2068060050656c6c6f0a") +
    "xyz" +                                       // raw.bin, raw
    Hex("8159ed592fd903d9996cb4ec33f16378");      // MD5 of bytes [0, 314)

// ---- An archive that replace has been through ------------------------------

constexpr std::uint64_t kTableSize = 1572864;

// The capacity table: magic "ZRAE", version 1, two pairs, data_start 457
// (where the first payload lies), then the pairs (457, 18) for
// docs/readme.txt and (475, 87) for mixed.bin; zeros to its end.
std::string ReplacedTable() {
  std::string table = Hex(
      "5a524145"           // magic "ZRAE"
      "01000000"           // version 1
      "0200000000000000"   // pair_count 2
      "c901000000000000"   // data_start 457
      "0000000000000000"   // reserved
      "c901000000000000 1200000000000000"    // pair 0: 457, 18
      "db01000000000000 5700000000000000");  // pair 1: 475, 87
  table.resize(kTableSize, '\0');
  return table;
}

const std::string kHello = "hello hello hello hello hello\n";
const std::string kMixed = std::string(65536, 'z') + "xyz";

// n = 5; N = 16 + 9 + 10 + 10 + 14 = 59; B = 1 + 2 + 0 + 2 + 24 = 29;
// header_size = 20 + 320 + 59 + 58 = 457 (0x1c9). docs/readme.txt 18 bytes
// at 457, empty.txt at 475, mixed.bin 84 + 3 bytes at 475 (0x1db), the
// table at 562 (0x232), the digest at 1573426.
const std::string kReplacedDigests = Hex(
    "9af4335b0672b095f1cf804f8eb44de0"    // MD5 of "docs/readme.txt"
    "89005f882ffbe7ee4fd7dcddc8b67f6a"    // "gone.bin"
    "1e28f14990fb38332a310126990a7f0e"    // "empty.txt"
    "5a702f60d5aaa37870c2bd31e252b8d7"    // "mixed.bin"
    "6b4ee3974be3c7bdc4960a2b57128c51");  // "zra_extra.bin"

const std::string kReplaced =
    Hex("5352594b c9010000 0500000000000000") +  // magic, header_size 457, file_count 5
    kReplacedDigests + kReplacedDigests +
    Hex(// entries: first_block, first_block_copy, size, offset, name_offset
        "00000000 00000000 1e00000000000000 c901000000000000 0000000000000000"  // docs/readme.txt: 0, 0, 30, 457, 0
        "01000000 01000000 7011010000000000 ffffffffffffffff 1000000000000000"  // gone.bin: 1, 1, 70000, not present, 16
        "03000000 03000000 0000000000000000 db01000000000000 1900000000000000"  // empty.txt: 3, 3, 0, 475, 25
        "03000000 03000000 0300010000000000 db01000000000000 2300000000000000"  // mixed.bin: 3, 3, 65539, 475, 35
        "05000000 05000000 0000180000000000 3202000000000000 2d00000000000000"  // zra_extra.bin: 5, 5, 1572864, 562, 45
        ) +
    Hex("3f000000"                          // name_table_size 63
        "646f63732f726561646d652e74787400"  // "docs/readme.txt\0" at 0
        "676f6e652e62696e00"                // "gone.bin\0" at 16
        "656d7074792e74787400"              // "empty.txt\0" at 25
        "6d697865642e62696e00"              // "mixed.bin\0" at 35
        "7a72615f65787472612e62696e00") +   // "zra_extra.bin\0" at 45
    Hex("1200"          // docs/readme.txt: 18
        "0000 0000"     // gone.bin: two codes of a file that is not here
        "5400 0300") +  // mixed.bin: 84, then 3 = 65539 & 0xffff, a raw last block
    std::string(2 * 24, '\0') +  // zra_extra.bin: 24 raw full blocks
    Hex("78dacb48cdc9c957c8c04e720100adff0aef") +  // docs/readme.txt: zlib stream of kHello
    // mixed.bin block 0: zlib stream of 65536 'z'; block 1 "xyz" raw
    Hex("78daedc101010000008090dfadef080a0000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000006a393f0727") +
    "xyz" + ReplacedTable() +
    Hex("b472b11eeb9b728639ad451071564ed9");  // MD5 of bytes [0, 457)

// ---- The records each archive holds ------------------------------------------

struct GoldenEntry {
  std::string name;
  std::uint32_t first_block, first_block_copy;
  std::uint64_t size, offset, name_offset;
  std::string digest;  // hex
};

struct Golden {
  const char* label;
  const std::string* bytes;
  CodecKind codec;
  std::uint32_t header_size;
  std::vector<GoldenEntry> entries;
  std::vector<std::uint16_t> codes;
  std::map<std::string, std::string> files;  // what unpack writes
  std::vector<std::string> extraction_lines;  // unpack's lines after "Extracting files...", its summary last
};

void PrintTo(const Golden& g, std::ostream* os) { *os << g.label; }

const std::vector<GoldenEntry> kCreatedEntries = {
    {"a/big.txt", 0, 0, 65600, 314, 0, "37402e66659d156c5a1eb643568a72a3"},
    {"b.txt", 2, 2, 30, 410, 10, "ce506ace22f28ac2bc4f933d4cf989fd"},
    {"empty", 3, 3, 0, 428, 16, "a2e4822a98337283e39f7b60acf85ec9"},
    {"raw.bin", 3, 3, 3, 428, 22, "644fbb97801a31409a32dcea577fd13f"},
};

std::vector<GoldenEntry> AtOffsets(std::vector<GoldenEntry> entries, const std::vector<std::uint64_t>& offsets) {
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].offset = offsets[i];
  return entries;
}

// 65600 / 65633 and 65630 / 65633 of the bytes.
const std::vector<std::string> kCreatedLines = {" 99.95%: a/big.txt", "100.00%: b.txt", "100.00%: empty",
                                                "100.00%: raw.bin", "Unpacked 4 files, 64.1 KiB"};

std::vector<Golden> Goldens() {
  std::vector<std::uint16_t> replaced_codes = {18, 0, 0, 84, 3};
  replaced_codes.resize(replaced_codes.size() + 24, 0);
  return {
      {"CreatedZlib", &kCreatedZlib, CodecKind::Zlib, 314, kCreatedEntries, {84, 12, 18, 3}, CreatedTree(),
       kCreatedLines},
      {"CreatedLz4", &kCreatedLz4, CodecKind::Lz4, 314, AtOffsets(kCreatedEntries, {314, 592, 608, 608}),
       {267, 11, 16, 3}, CreatedTree(), kCreatedLines},
      {"Replaced",
       &kReplaced,
       CodecKind::Zlib,
       457,
       {
           {"docs/readme.txt", 0, 0, 30, 457, 0, "9af4335b0672b095f1cf804f8eb44de0"},
           {"gone.bin", 1, 1, 70000, NotPresentOffset, 16, "89005f882ffbe7ee4fd7dcddc8b67f6a"},
           {"empty.txt", 3, 3, 0, 475, 25, "1e28f14990fb38332a310126990a7f0e"},
           {"mixed.bin", 3, 3, 65539, 475, 35, "5a702f60d5aaa37870c2bd31e252b8d7"},
           {"zra_extra.bin", 5, 5, kTableSize, 562, 45, "6b4ee3974be3c7bdc4960a2b57128c51"},
       },
       replaced_codes,
       {{"docs/readme.txt", kHello}, {"empty.txt", ""}, {"mixed.bin", kMixed}, {"zra_extra.bin", ReplacedTable()}},
       // 30, 70030, 70030 and 135569 of 135569 bytes; the table is left out.
       {"  0.02%: docs/readme.txt", " 51.66%: gone.bin", "Warrning: File not present in the archive. Skipping.",
        " 51.66%: empty.txt", "100.00%: mixed.bin", "Skipping zra_extra.bin: the capacity table of replace",
        "Unpacked 3 files, 64.0 KiB"}},
  };
}

std::string HexOf(const NameDigest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// "equal", or where two byte strings first differ.
std::string Comparison(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "equal";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "differ from byte " + std::to_string(at) + " on (" + std::to_string(actual.size()) + " bytes, expected " +
         std::to_string(expected.size()) + ")";
}

class GoldenArchiveReader : public ::testing::TestWithParam<Golden> {};

// The reader gives back every field as written, and the block codes and
// names as they lie in the file.
TEST_P(GoldenArchiveReader, YieldsEveryField) {
  const Golden& g = GetParam();
  TempDir dir;
  dir.WriteFile("a.zra", *g.bytes);
  platform::File archive((dir / "a.zra").string(), platform::OpenMode::Read);
  ASSERT_TRUE(archive.IsOpen());
  FileBytes archive_bytes(archive);
  const ArchiveContents contents = ReadArchiveDirectory(archive_bytes, Msg::InvalidInputFormat);
  EXPECT_EQ(archive.Tell(), g.header_size) << "the file is left right after the block codes";

  EXPECT_EQ(contents.header.magic, 0x4B595253u);
  EXPECT_EQ(contents.header.header_size, g.header_size);
  EXPECT_EQ(contents.header.file_count, g.entries.size());
  const ArchiveDirectory& d = contents.directory;
  ASSERT_EQ(d.EntryCount(), g.entries.size());
  ASSERT_EQ(d.DigestTable1().size(), g.entries.size());
  ASSERT_EQ(d.DigestTable2().size(), g.entries.size());
  std::string names;
  for (std::size_t i = 0; i < g.entries.size(); ++i) {
    const GoldenEntry& want = g.entries[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(d.Entry(i).first_block, want.first_block);
    EXPECT_EQ(d.Entry(i).first_block_copy, want.first_block_copy);
    EXPECT_EQ(d.Entry(i).size, want.size);
    EXPECT_EQ(d.Entry(i).offset, want.offset);
    EXPECT_EQ(d.Entry(i).name_offset, want.name_offset);
    EXPECT_EQ(d.NameOf(i), want.name);
    EXPECT_EQ(HexOf(d.DigestTable1()[i]), want.digest);
    EXPECT_EQ(HexOf(d.DigestTable2()[i]), want.digest);
    names += want.name + '\0';
  }
  EXPECT_EQ(d.Names(), names);
  EXPECT_EQ(d.Codes(), g.codes);
}

INSTANTIATE_TEST_SUITE_P(, GoldenArchiveReader, ::testing::ValuesIn(Goldens()),
                         [](const ::testing::TestParamInfo<Golden>& info) { return std::string(info.param.label); });

// ---- Through the tool --------------------------------------------------------

class GoldenArchiveE2E : public ::testing::TestWithParam<Golden> {
 protected:
  TempDir dir_;
};

// Unpack writes exactly the files the archive holds, and nothing else.
TEST_P(GoldenArchiveE2E, UnpackWritesExactlyTheFiles) {
  const Golden& g = GetParam();
  dir_.WriteFile("a.zra", *g.bytes);
  std::vector<std::string> args = {"-u"};
  if (g.codec == CodecKind::Lz4) args.push_back("-l");
  args.insert(args.end(), {"a.zra", "out"});
  const ToolRun run = RunTool(args, dir_.path());

  std::set<std::string> listing = {"a.zra", "out/"};
  std::set<std::string> directories;
  for (const auto& [name, bytes] : g.files) {
    if (name == "zra_extra.bin") continue;  // replace's table is not unpacked
    listing.insert("out/" + name);
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
      directories.insert(name.substr(0, slash + 1));
    }
  }
  std::vector<std::string> lines = {"Reading file structure...",
                                    "Creating directory structure. Please wait, it may take a while"};
  for (const std::string& key : directories) {
    lines.push_back("Creating: " + key);
    listing.insert("out/" + key);
  }
  for (const char* line : {"", "Collecting size data...", "", "Extracting files..."}) lines.push_back(line);
  lines.insert(lines.end(), g.extraction_lines.begin(), g.extraction_lines.end());
  lines.push_back("Done!");
  EXPECT_TRUE(PrintedExactly(run, lines, 0));

  EXPECT_EQ(dir_.Listing(), listing);
  for (const auto& [name, bytes] : g.files) {
    if (name == "zra_extra.bin") continue;
    EXPECT_EQ(Comparison(ReadFileBytes(dir_ / ("out/" + name)), bytes), "equal") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(, GoldenArchiveE2E, ::testing::ValuesIn(Goldens()),
                         [](const ::testing::TestParamInfo<Golden>& info) { return std::string(info.param.label); });

// What create writes for the golden tree.
std::string CreatedBytes(bool lz4) {
  TempDir dir;
  for (const auto& [name, bytes] : CreatedTree()) dir.WriteFile("src/" + name, bytes);
  std::vector<std::string> args = {"-c"};
  if (lz4) args.push_back("-l");
  args.insert(args.end(), {"src", "a.zra"});
  const ToolRun run = RunTool(args, dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  return ReadFileBytes(dir / "a.zra");
}

// The codec releases whose compressed bytes the golden archives hold.
constexpr std::string_view kGoldenZlib = "1.2.13";
constexpr int kGoldenLz4 = 10904;  // 1.9.4

TEST(GoldenArchiveCreateE2E, WritesExactlyTheZlibGoldenBytes) {
  if (zlibVersion() != kGoldenZlib) {
    GTEST_SKIP() << "the golden zlib streams are those of zlib " << kGoldenZlib << "; this build links zlib "
                 << zlibVersion();
  }
  EXPECT_EQ(Comparison(CreatedBytes(false), kCreatedZlib), "equal");
}

TEST(GoldenArchiveCreateE2E, WritesExactlyTheLz4GoldenBytes) {
  if (std::getenv("TARVIK_ZRA_COMMAND") != nullptr) {
    GTEST_SKIP() << "LZ4's compressed bytes may change between its releases, and another build of the tool may "
                    "link another release";
  }
  if (LZ4_versionNumber() != kGoldenLz4) {
    GTEST_SKIP() << "the golden LZ4 blocks are those of LZ4 1.9.4; this build links LZ4 " << LZ4_versionString();
  }
  EXPECT_EQ(Comparison(CreatedBytes(true), kCreatedLz4), "equal");
}

// Replace reads the table, patches docs/readme.txt in place with other
// contents of its size, then with its own contents again, and rewrites the
// directory, header, table and digest each time: every byte comes out as it
// was. (A source that equals its entry is not written at all: the second
// run would be no rewrite without the first.)
TEST(GoldenArchiveReplaceE2E, SameContentsLeaveEveryByte) {
  TempDir dir;
  dir.WriteFile("a.zra", kReplaced);
  for (const std::string& contents : {std::string("jello hello hello hello hello\n"), kHello}) {
    dir.WriteFile("src/docs/readme.txt", contents);
    const ToolRun run = RunTool({"-r", "src", "a.zra"}, dir.path());
    EXPECT_TRUE(PrintedExactly(run,
                               {"Reading file structure...", "Reading directory structure", "docs/readme.txt (0.03kB)",
                                "Creating indexes", "Patching docs/readme.txt 1c9",
                                "Replaced 1 of 1 file (1 in place, 0 moved to the end)", "Done!"},
                               0));
  }
  EXPECT_EQ(Comparison(ReadFileBytes(dir / "a.zra"), kReplaced), "equal");
  // The run is recorded: its history is the one file it leaves beside.
  EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra", "a.zra-undo", "src/", "src/docs/", "src/docs/readme.txt"}));
}

// ---- The generator ----------------------------------------------------------

// tests/golden/make_golden.py writes exactly the bytes this file holds. It
// needs python3 and the lz4 command, and the codec releases above; without
// them the check is skipped with the script's reason.
TEST(GoldenArchiveGenerator, WritesTheBytesThisFileHolds) {
  TempDir dir;
  const std::string command = "python3 '" ZRA_SOURCE_DIR "/tests/golden/make_golden.py' '" + dir.path().string() +
                              "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "python3 is not there: " << output;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << output;
  ASSERT_EQ(WEXITSTATUS(status), 0) << output;

  EXPECT_EQ(Comparison(ReadFileBytes(dir / "created_zlib.zra"), kCreatedZlib), "equal");
  EXPECT_EQ(Comparison(ReadFileBytes(dir / "created_lz4.zra"), kCreatedLz4), "equal");
  EXPECT_EQ(Comparison(ReadFileBytes(dir / "replaced.zra"), kReplaced), "equal");
}

}  // namespace
}  // namespace zra::test
