// Test (-t) and list (-v) end to end: tables of crafted archives, sound and
// with one fault each, against the exact console text and exit status; a
// replaced archive, whose capacity table the tool wrote itself; and the
// hint that names the codec when a run used the wrong one.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

const char kNotPresent[] = "Warrning: File not present in the archive. Skipping.";

// Sizes chosen so that the progress values are round: 200,000 bytes in all.
const std::string kText = TextBytes(100000, 1);    // two compressed blocks
const std::string kRaw = RandomBytes(70000, 2);    // two raw blocks
const std::uint64_t kGoneSize = 30000;             // not present

std::vector<EntryRecipe> SoundEntries() {
  return {StoredFile("a.txt", kText), StoredFile("data/raw.bin", kRaw), StoredFile("e", ""),
          MissingFile("gone", kGoneSize)};
}

// The lines of a test run over SoundEntries(), with `problems` after the
// entry each belongs to (by index) and `before` ahead of the entries.
std::vector<std::string> TestLines(const std::vector<std::string>& before,
                                   const std::vector<std::vector<std::string>>& after_entry,
                                   const std::vector<std::string>& ending) {
  std::vector<std::string> lines = {"Reading file structure..."};
  lines.insert(lines.end(), before.begin(), before.end());
  lines.push_back("Testing files...");
  const std::vector<std::string> progress = {" 50.00%: a.txt", " 85.00%: data/raw.bin", " 85.00%: e", "100.00%: gone"};
  for (std::size_t i = 0; i < progress.size(); ++i) {
    lines.push_back(progress[i]);
    if (i < after_entry.size()) lines.insert(lines.end(), after_entry[i].begin(), after_entry[i].end());
    if (i == 3) lines.push_back(kNotPresent);
  }
  lines.insert(lines.end(), ending.begin(), ending.end());
  return lines;
}

const std::vector<std::string> kSoundEnding = {"OK: 3 files, 170000 bytes"};
const char kNoChecksum[] = "LZ4 blocks carry no checksum: damage that still decodes cannot be seen";
const std::vector<std::string> kSoundLz4Ending = {"OK: 3 files, 170000 bytes", kNoChecksum};
const char kReadingZlib[] = "This archive's blocks are zlib: reading them as zlib";
const char kReadingLz4[] = "This archive's blocks are LZ4: reading them as LZ4";

void FlipByte(std::vector<std::uint8_t>& bytes, std::uint64_t at) { bytes.at(static_cast<std::size_t>(at)) ^= 0x5A; }

void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.flush());
}

// An archive with a capacity table, laid out so that its data area holds
// room of every kind:
//
//   header | 4096 filler | a.txt | 3000 bytes of "old" | b.bin | table | digest
//
// "old" names no data (NotPresentOffset) although its bytes are there. The
// table's data_start is the end of the filler (4096 bytes of room for the
// directory), its first pair gives a.txt 1000 bytes of room behind its data,
// its second gives b.bin exactly its data, and its third names room inside
// the old bytes where no entry begins. Spare: 4096 + 1000; dead: the other
// 2000 old bytes.
struct TableArchive {
  ArchiveRecipe recipe;
  BuiltArchive built;
  std::uint64_t a_offset = 0;
  std::uint64_t a_stored = 0;
  std::uint64_t old_offset = 0;
  std::uint64_t b_offset = 0;
};

constexpr std::uint64_t kFiller = 4096;
constexpr std::uint64_t kOldBytes = 3000;
const std::string kB = RandomBytes(5000, 3);

TableArchive MakeTableArchive(CodecKind codec, const std::function<void(TableImageRecipe&, const TableArchive&)>& adjust) {
  TableArchive made;
  EntryRecipe old = StoredFile("old", RandomBytes(kOldBytes, 4));
  old.offset = ~std::uint64_t{0};
  made.recipe = {.entries = {StoredFile("a.txt", kText), old, StoredFile("b.bin", kB),
                             StoredFile("zra_extra.bin", TableImage({}))},
                 .codec = codec,
                 .gap_before_data = kFiller};
  // The table is stored raw whatever it holds, so the layout is known from a
  // first build.
  const BuiltArchive first = BuildArchive(made.recipe);
  made.a_offset = first.entries[0].offset;
  for (std::size_t k = 0; k < 2; ++k) made.a_stored += first.codes[k] == 0 ? 65536 : first.codes[k];
  made.old_offset = made.a_offset + made.a_stored;
  made.b_offset = first.entries[2].offset;
  TableImageRecipe table{.pairs = {{made.a_offset, made.a_stored + 1000}, {made.b_offset, kB.size()},
                                   {made.old_offset + 2000, 500}},
                         .data_start = made.a_offset};
  if (adjust) adjust(table, made);
  made.recipe.entries[3] = StoredFile("zra_extra.bin", TableImage(table));
  made.built = BuildArchive(made.recipe);
  return made;
}

std::vector<std::string> TableTestLines(const std::vector<std::string>& before, const std::vector<std::string>& ending) {
  std::vector<std::string> lines = {"Reading file structure..."};
  lines.insert(lines.end(), before.begin(), before.end());
  for (const char* line : {"Testing files...", "  5.95%: a.txt", "  6.13%: old", kNotPresent, "  6.43%: b.bin",
                           "100.00%: zra_extra.bin"}) {
    lines.push_back(line);
  }
  lines.insert(lines.end(), ending.begin(), ending.end());
  return lines;
}

struct TestCase {
  const char* label;
  CodecKind codec;                  // of the archive
  bool lz4_flag;                    // the run gets -l
  std::function<std::vector<std::uint8_t>()> archive;
  std::vector<std::string> lines;
  int exit_status;
};

void PrintTo(const TestCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::uint8_t> Sound(CodecKind codec) { return BuildArchive({.entries = SoundEntries(), .codec = codec}).bytes; }

std::vector<TestCase> TestCases() {
  const std::vector<std::string> damaged1 = {"Damaged: 1 problems"};
  const std::uint64_t directory_end = BuildArchive({.entries = SoundEntries()}).directory_end;
  // The table archive's layout does not depend on what its table holds.
  const TableArchive table_layout = MakeTableArchive(CodecKind::Zlib, nullptr);
  const std::uint64_t reaching = table_layout.b_offset - table_layout.a_offset + 1;
  return {
      {"SoundZlib", CodecKind::Zlib, false, [] { return Sound(CodecKind::Zlib); }, TestLines({}, {}, kSoundEnding), 0},
      {"SoundLz4", CodecKind::Lz4, true, [] { return Sound(CodecKind::Lz4); }, TestLines({}, {}, kSoundLz4Ending), 0},
      {"Empty", CodecKind::Zlib, false, [] { return BuildArchive({}).bytes; },
       {"Reading file structure...", "Testing files...", "OK: 0 files, 0 bytes"}, 0},
      // The other codec given: the archive's own is found, said and used.
      {"ZlibArchiveTestedWithLz4", CodecKind::Zlib, true, [] { return Sound(CodecKind::Zlib); },
       TestLines({kReadingZlib}, {}, kSoundEnding), 0},
      {"Lz4ArchiveTestedWithZlib", CodecKind::Lz4, false, [] { return Sound(CodecKind::Lz4); },
       TestLines({kReadingLz4}, {}, kSoundLz4Ending), 0},
      // Mixed blocks: the probed blocks disagree, which is said; each block
      // is decoded with its own codec, so nothing is wrong with them.
      {"LaterEntryOfTheOtherCodec", CodecKind::Zlib, false,
       [] {
         std::vector<EntryRecipe> entries = SoundEntries();
         entries[0].codec = CodecKind::Lz4;
         return BuildArchive({.entries = {StoredFile("0first.txt", TextBytes(1000, 1)), entries[0], entries[1],
                                          entries[2], entries[3]}})
             .bytes;
       },
       {"Reading file structure...", "This archive's blocks do not agree on a codec: 1 of 2 decode as zlib",
        "Testing files...", "  0.50%: 0first.txt", " 50.25%: a.txt", " 85.07%: data/raw.bin", " 85.07%: e",
        "100.00%: gone", kNotPresent, "OK: 4 files, 171000 bytes", kNoChecksum},
       0},
      // A damaged block that neither codec decodes: no hint.
      {"CorruptBlock", CodecKind::Zlib, false,
       [] {
         BuiltArchive built = BuildArchive({.entries = SoundEntries()});
         FlipByte(built.bytes, built.entries[0].offset + built.codes[0] + 10);
         return built.bytes;
       },
       TestLines({}, {{"a.txt: block 2 of 2 does not decode with zlib"}}, damaged1), 1},
      {"DigestWrong", CodecKind::Zlib, false,
       [] {
         BuiltArchive built = BuildArchive({.entries = SoundEntries()});
         FlipByte(built.bytes, built.bytes.size() - 3);
         return built.bytes;
       },
       TestLines({"Header digest does not match the header and directory"}, {}, damaged1), 1},
      {"HeaderSizeWrong", CodecKind::Zlib, false,
       [] {
         const BuiltArchive plain = BuildArchive({.entries = SoundEntries()});
         return BuildArchive({.entries = SoundEntries(),
                              .header_size = static_cast<std::uint32_t>(plain.directory_end - 2)})
             .bytes;
       },
       TestLines({"Header size " + std::to_string(directory_end - 2) + " does not match the directory, which ends at " +
                      std::to_string(directory_end),
                  "Header digest does not match the header and directory"},
                 {}, {"Damaged: 2 problems"}),
       1},
      // Cut inside the last payload: its data reaches past the end, so does
      // the empty entry's offset behind it (unpack refuses both), and the
      // digest is gone.
      {"Truncated", CodecKind::Zlib, false,
       [] {
         BuiltArchive built = BuildArchive({.entries = SoundEntries()});
         built.bytes.resize(built.bytes.size() - 16 - 100);
         return built.bytes;
       },
       TestLines({"Header digest does not match the header and directory"},
                 {{},
                  {"data/raw.bin: stored data reaches past the end of the archive"},
                  {"e: stored data reaches past the end of the archive"}},
                 {"Damaged: 3 problems"}),
       1},
      // A block that decodes, but not to its length: the entry claims one
      // byte more than its data holds.
      {"SizeOneMore", CodecKind::Zlib, false,
       [] {
         std::vector<EntryRecipe> entries = SoundEntries();
         entries[0].size = kText.size() + 1;
         entries[3].size = kGoneSize - 1;
         return BuildArchive({.entries = entries}).bytes;
       },
       TestLines({}, {{"a.txt: block 2 of 2 decodes to 34464 bytes, not 34465"}}, damaged1), 1},
      // A raw block longer than the file: unpack would write 65,536 bytes
      // for a file of 100. Read at that length, it runs into big's data.
      {"RawBlockLongerThanItsFile", CodecKind::Zlib, false,
       [] {
         return BuildArchive({.entries = {StoredFile("small", RandomBytes(100, 6)), StoredFile("big", RandomBytes(70000, 7))},
                              .codes = std::vector<std::uint16_t>{0, 0, 70000 - 65536}})
             .bytes;
       },
       {"Reading file structure...", "Testing files...", "  0.14%: small",
        "small: block 1 of 1 is stored raw in 65536 bytes, not 100", "Entry \"small\" overlaps the data of \"big\"",
        "100.00%: big", "Entry \"big\" overlaps the data of \"small\"", "Damaged: 3 problems"},
       1},
      {"UnsafeName", CodecKind::Zlib, false,
       [] {
         return BuildArchive({.entries = {StoredFile("../up.txt", "x")}}).bytes;
       },
       {"Reading file structure...", "Testing files...", "100.00%: ../up.txt",
        "../up.txt: unsafe name: it could lead outside the output directory", "Damaged: 1 problems"},
       1},
      // With a capacity table: sound, one that does not load, and one whose
      // pair names room in another entry's data.
      {"TableSound", CodecKind::Zlib, false, [] { return MakeTableArchive(CodecKind::Zlib, nullptr).built.bytes; },
       TableTestLines({}, {"OK: 3 files, 1677864 bytes"}), 0},  // no compressed block
      {"TableSoundLz4", CodecKind::Lz4, true, [] { return MakeTableArchive(CodecKind::Lz4, nullptr).built.bytes; },
       TableTestLines({}, {"OK: 3 files, 1677864 bytes", kNoChecksum}), 0},
      {"TableMagicWrong", CodecKind::Zlib, false,
       [] {
         return MakeTableArchive(CodecKind::Zlib, [](TableImageRecipe& t, const TableArchive&) { t.magic = "ZRAe"; })
             .built.bytes;
       },
       TableTestLines({"Capacity table does not load: Invalid zra_extra.bin file. Aborting."}, damaged1), 1},
      {"TablePairIntoOtherData", CodecKind::Zlib, false,
       [] {
         return MakeTableArchive(CodecKind::Zlib,
                                 [](TableImageRecipe& t, const TableArchive& a) {
                                   // From a.txt to past the start of b.bin.
                                   t.pairs[0].capacity = a.b_offset - a.a_offset + 1;
                                 })
             .built.bytes;
       },
       TableTestLines({"Capacity table: pair 0 (offset 0x" + Hex(table_layout.a_offset) + ", " +
                       std::to_string(reaching) + " bytes) names room outside the data area or in other data"},
                      damaged1),
       1},
  };
}

class TestArchiveE2E : public ::testing::TestWithParam<TestCase> {};

TEST_P(TestArchiveE2E, PrintsEachProblemAndTheVerdict) {
  const TestCase& c = GetParam();
  TempDir dir;
  WriteBytes(dir / "a.zra", c.archive());
  std::vector<std::string> args = {"-t", "a.zra"};
  if (c.lz4_flag) args.insert(args.begin(), "-l");
  const ToolRun run = RunTool(args, dir.path());
  EXPECT_TRUE(PrintedExactly(run, c.lines, c.exit_status));
  // Nothing is written beside the archive.
  EXPECT_EQ(dir.Listing(), std::set<std::string>{"a.zra"});
}

INSTANTIATE_TEST_SUITE_P(, TestArchiveE2E, ::testing::ValuesIn(TestCases()),
                         [](const ::testing::TestParamInfo<TestCase>& info) { return std::string(info.param.label); });

// ---- List ------------------------------------------------------------------

std::string Row(const std::string& size, const std::string& stored, const std::string& ratio, const std::string& offset,
                const std::string& name) {
  char text[80];
  std::snprintf(text, sizeof(text), "%12s %12s %7s %12s  ", size.c_str(), stored.c_str(), ratio.c_str(), offset.c_str());
  return text + name;
}

const std::string kHeading = Row("size", "stored", "ratio", "offset", "name");

// Stored bytes as a percentage of the size, one decimal, halves rounded up.
std::string Percent(std::uint64_t stored, std::uint64_t size) {
  const std::uint64_t tenths = (stored * 2000 + size) / (2 * size);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

std::uint64_t Stored(const BuiltArchive& built, std::size_t first, std::size_t count) {
  std::uint64_t stored = 0;
  for (std::size_t k = first; k < first + count; ++k) stored += built.codes[k] == 0 ? 65536 : built.codes[k];
  return stored;
}

ToolRun List(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
  WriteBytes(dir / "a.zra", bytes);
  return RunTool({"-v", "a.zra"}, dir.path());
}

class ListArchiveE2E : public ::testing::TestWithParam<CodecKind> {};

TEST_P(ListArchiveE2E, ListsEntriesTotalsAndCodec) {
  TempDir dir;
  const BuiltArchive built = BuildArchive({.entries = SoundEntries(), .codec = GetParam()});
  const std::uint64_t a_stored = Stored(built, 0, 2);
  const ToolRun run = List(dir, built.bytes);
  EXPECT_TRUE(PrintedExactly(
      run,
      {kHeading, Row("100000", std::to_string(a_stored), Percent(a_stored, 100000), Hex(built.entries[0].offset), "a.txt"),
       Row("70000", "70000", "100.0%", Hex(built.entries[1].offset), "data/raw.bin"),
       Row("0", "0", "-", Hex(built.entries[2].offset), "e"), Row("30000", "-", "-", "-", "gone") + " (not present)",
       "4 files (1 not present), 200000 bytes, " + std::to_string(a_stored + 70000) + " bytes stored, archive " +
           std::to_string(built.bytes.size()) + " bytes",
       GetParam() == CodecKind::Lz4 ? "Codec: LZ4" : "Codec: zlib"},
      0));
}

// Entries that share one stored copy (same offset, same codes) are marked
// with the first entry of that data, and their bytes are counted once.
TEST_P(ListArchiveE2E, MarksEntriesThatShareTheirData) {
  TempDir dir;
  ArchiveRecipe recipe{.entries = {StoredFile("one", RandomBytes(5000, 3)), StoredFile("two", RandomBytes(5000, 3)),
                                   StoredFile("three", RandomBytes(5000, 3))},
                       .codec = GetParam()};
  const std::uint64_t shared = BuildArchive(recipe).entries[0].offset;
  recipe.entries[2].offset = shared;
  const BuiltArchive built = BuildArchive(recipe);
  const ToolRun run = List(dir, built.bytes);
  EXPECT_TRUE(PrintedExactly(
      run,
      {kHeading, Row("5000", "5000", "100.0%", Hex(shared), "one"),
       Row("5000", "5000", "100.0%", Hex(built.entries[1].offset), "two"),
       Row("5000", "5000", "100.0%", Hex(shared), "three") + " (shares the data of \"one\")",
       "3 files, 15000 bytes, 10000 bytes stored, archive " + std::to_string(built.bytes.size()) + " bytes",
       "Codec: none (every block is stored raw)"},
      0));
}

TEST_P(ListArchiveE2E, ShowsTheCapacityTablesRoom) {
  TempDir dir;
  const TableArchive made = MakeTableArchive(GetParam(), nullptr);
  const BuiltArchive& built = made.built;
  const ToolRun run = List(dir, built.bytes);
  const std::uint64_t table_offset = built.entries[3].offset;
  EXPECT_TRUE(PrintedExactly(
      run,
      {kHeading,
       Row("100000", std::to_string(made.a_stored), Percent(made.a_stored, 100000), Hex(made.a_offset), "a.txt"),
       Row("3000", "-", "-", "-", "old") + " (not present)",
       Row("5000", "5000", "100.0%", Hex(made.b_offset), "b.bin"),
       Row("1572864", "1572864", "100.0%", Hex(table_offset), "zra_extra.bin") + " (capacity table of replace)",
       "4 files (1 not present), 1680864 bytes, " + std::to_string(made.a_stored + 5000 + 1572864) +
           " bytes stored, archive " + std::to_string(built.bytes.size()) + " bytes",
       GetParam() == CodecKind::Lz4 ? "Codec: LZ4" : "Codec: zlib",
       "Capacity table: 3 pairs, 5096 spare bytes, 2000 dead bytes"},
      0));
}

INSTANTIATE_TEST_SUITE_P(, ListArchiveE2E, ::testing::Values(CodecKind::Zlib, CodecKind::Lz4),
                         [](const ::testing::TestParamInfo<CodecKind>& info) {
                           return std::string(info.param == CodecKind::Lz4 ? "Lz4" : "Zlib");
                         });

// Archives whose codec a listing cannot name from their first block.
TEST(ListCodecE2E, NamesTheCodecOfTheFirstBlockThatDecodes) {
  struct Case {
    const char* label;
    std::function<std::vector<std::uint8_t>()> archive;
    std::vector<std::string> tail;  // the lines after the totals
  };
  const std::vector<Case> cases = {
      {"Empty", [] { return BuildArchive({}).bytes; }, {"Codec: none (every block is stored raw)"}},
      {"OnlyRawBlocks", [] { return BuildArchive({.entries = {StoredFile("r", RandomBytes(1000, 5))}}).bytes; },
       {"Codec: none (every block is stored raw)"}},
      // The first compressed block is damaged; the next one tells.
      {"FirstBlockDamaged",
       [] {
         BuiltArchive built = BuildArchive({.entries = SoundEntries(), .codec = CodecKind::Lz4});
         for (std::uint64_t k = 0; k < built.codes[0]; ++k) built.bytes.at(built.entries[0].offset + k) = 0xFF;
         return built.bytes;
       },
       {"Codec: LZ4"}},
      {"NoBlockDecodes",
       [] {
         BuiltArchive built = BuildArchive({.entries = SoundEntries()});
         const std::uint64_t stored = built.codes[0] + built.codes[1];
         for (std::uint64_t k = 0; k < stored; ++k) built.bytes.at(built.entries[0].offset + k) = 0xFF;
         return built.bytes;
       },
       {"Codec: unknown (no compressed block tried decodes with zlib or LZ4)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const ToolRun run = List(dir, c.archive());
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail);
    EXPECT_EQ(run.exit_status, 0);
  }
  // A directory that does not fit its file is refused, as unpack refuses it.
  TempDir dir;
  BuiltArchive built = BuildArchive({.entries = SoundEntries()});
  built.bytes.resize(built.bytes.size() - 200);
  EXPECT_TRUE(PrintedExactly(
      List(dir, built.bytes),
      {"Error: Invalid input file format: the data of \"data/raw.bin\" runs past the end of the file"},
      1));
}

// ---- An archive replace wrote ------------------------------------------------

// Replace's own capacity table passes the test, and the listing counts its
// pairs; a second replace moves a file and leaves its old bytes dead.
TEST(ReplacedArchiveE2E, PassesTheTestAndListsTheTable) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) dir.WriteFile("src/0lead" + std::to_string(i) + ".bin", RandomBytes(4 * kMiB, 10 + i));
  dir.WriteFile("src/a.txt", TextBytes(300000, 20));
  dir.WriteFile("src/b.txt", TextBytes(200000, 21));
  ASSERT_EQ(RunTool({"-c", "src", "a.zra"}, dir.path()).exit_status, 0);
  dir.WriteFile("mods/a.txt", RandomBytes(400000, 22));  // grows: moved to the end
  ASSERT_EQ(RunTool({"-r", "mods", "a.zra"}, dir.path()).exit_status, 0);
  dir.WriteFile("mods/a.txt", RandomBytes(400000, 23));  // other bytes: a second edit
  ASSERT_EQ(RunTool({"-r", "mods", "a.zra"}, dir.path()).exit_status, 0);

  const ToolRun test = RunTool({"-t", "a.zra"}, dir.path());
  const std::vector<std::string> lines = SplitLines(test.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OK: 6 files, " + std::to_string(12 * kMiB + 400000 + 200000 + kTableBytes) + " bytes");
  EXPECT_EQ(test.exit_status, 0);

  const ToolRun list = RunTool({"-v", "a.zra"}, dir.path());
  const std::vector<std::string> listed = SplitLines(list.out);
  // The undo history of the two runs ends the listing.
  ASSERT_GE(listed.size(), 5u);
  EXPECT_EQ(listed[listed.size() - 5], "Codec: zlib");
  EXPECT_TRUE(listed[listed.size() - 4].starts_with("Capacity table: ")) << listed[listed.size() - 4];
  EXPECT_TRUE(listed[listed.size() - 3].starts_with("Undo history \"a.zra-undo\": 2 edits, ")) << listed[listed.size() - 3];
  EXPECT_TRUE(listed[listed.size() - 2].starts_with("  1  replace 1 file from \"mods\", ")) << listed[listed.size() - 2];
  EXPECT_TRUE(listed.back().starts_with("  2  replace 1 file from \"mods\", ")) << listed.back();
  EXPECT_EQ(list.exit_status, 0);
}

// ---- The codec hint on unpack ----------------------------------------------

// A damaged block that neither codec decodes fails unpack without a hint.
TEST(UnpackHintE2E, NoHintForABlockNeitherCodecDecodes) {
  TempDir dir;
  BuiltArchive built = BuildArchive({.entries = {StoredFile("a.txt", kText)}});
  FlipByte(built.bytes, built.entries[0].offset + 10);
  WriteBytes(dir / "a.zra", built.bytes);
  for (const bool lz4 : {false, true}) {
    std::vector<std::string> args = {"-u", "a.zra", lz4 ? "out-lz4" : "out"};
    if (lz4) args.push_back("-l");
    const ToolRun run = RunTool(args, dir.path());
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error: Problem decompressing file " + ToolPath(args[2], "a.txt"));
    EXPECT_EQ(run.exit_status, 1);
  }
}

}  // namespace
}  // namespace zra::test
