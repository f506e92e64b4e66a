// Unpack end to end: crafted archives through the built tool, checking the
// console text line by line and the extracted files byte by byte.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/malformed_directories.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

const char kNotPresent[] = "Warrning: File not present in the archive. Skipping.";
const char kBadFormat[] = "Error: Invalid input file format";

// The console text of a successful unpack run.
// The console text of a successful unpack run, its summary line last but
// for "Done!".
std::vector<std::string> UnpackText(const std::vector<std::string>& created_keys,
                                    const std::vector<std::string>& extraction_lines, const std::string& summary) {
  std::vector<std::string> lines = {"Reading file structure...",
                                    "Creating directory structure. Please wait, it may take a while"};
  for (const auto& key : created_keys) lines.push_back("Creating: " + key);
  for (const char* line : {"", "Collecting size data...", "", "Extracting files..."}) lines.push_back(line);
  lines.insert(lines.end(), extraction_lines.begin(), extraction_lines.end());
  lines.push_back(summary);
  lines.push_back("Done!");
  return lines;
}

struct CodecChoice {
  const char* label;
  CodecKind codec;       // the codec that writes the archive
  bool lz4_flag;         // whether the run gets -l
};

void PrintTo(const CodecChoice& c, std::ostream* os) { *os << c.label; }

const CodecChoice kZlib = {"Zlib", CodecKind::Zlib, false};
const CodecChoice kLz4 = {"Lz4", CodecKind::Lz4, true};

class UnpackE2E : public ::testing::Test {
 protected:
  // Writes the archive as a.zra and runs "-u [-l] a.zra out" on it.
  ToolRun Unpack(const ArchiveRecipe& plan, bool lz4_flag = false, const std::string& output = "out") {
    built_ = WriteArchive(dir_ / "a.zra", plan);
    std::vector<std::string> args = {"-u"};
    if (lz4_flag) args.push_back("-l");
    args.push_back("a.zra");
    args.push_back(output);
    return RunTool(args, dir_.path());
  }
  std::string Extracted(const std::string& name) const { return ReadFileBytes(dir_ / ("out/" + name)); }

  TempDir dir_;
  BuiltArchive built_;
};

TEST_F(UnpackE2E, EmptyArchiveCreatesOnlyTheOutputDirectory) {
  const ToolRun run = Unpack({});
  EXPECT_EQ(built_.bytes.size(), 36u);
  EXPECT_TRUE(PrintedExactly(run, UnpackText({}, {}, "Unpacked 0 files, 0 B"), 0));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "out/"}));
}

// Percentages are single precision: 23/160 and 47/160 print 14.38 and
// 29.37, where double precision gives 14.37 and 29.38. Entries that are not
// present count in both sums and still get their directories.
TEST_F(UnpackE2E, ProgressLinesAndSkippedEntries) {
  const ToolRun run = Unpack({.entries = {StoredFile("a/one", "12345"), MissingFile("two", 18),
                                          StoredFile("b/three", std::string(24, 't')), MissingFile("c/four", 113)}});
  EXPECT_TRUE(PrintedExactly(run,
                             UnpackText({"a/", "b/", "c/"},
                                        {"  3.12%: a/one", " 14.38%: two", kNotPresent, " 29.37%: b/three",
                                         "100.00%: c/four", kNotPresent},
                                        "Unpacked 2 files, 29 B"),
                             0));
  EXPECT_EQ(dir_.Listing(),
            (std::set<std::string>{"a.zra", "out/", "out/a/", "out/a/one", "out/b/", "out/b/three", "out/c/"}));
  EXPECT_EQ(Extracted("a/one"), "12345");
  EXPECT_EQ(Extracted("b/three"), std::string(24, 't'));
}

TEST_F(UnpackE2E, TotalSizeZeroShowsFullProgress) {
  const ToolRun run = Unpack({.entries = {StoredFile("a", ""), StoredFile("d/b", "")}});
  EXPECT_TRUE(PrintedExactly(run, UnpackText({"d/"}, {"100.00%: a", "100.00%: d/b"}, "Unpacked 2 files, 0 B"), 0));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "out/", "out/a", "out/d/", "out/d/b"}));
  EXPECT_EQ(Extracted("a"), "");
  EXPECT_EQ(Extracted("d/b"), "");
}

// Directory keys are printed once each, in unsigned byte order ('B' < '-'
// < '/' < 'a'), and backslashes in names separate levels too.
TEST_F(UnpackE2E, CreatesEachDirectoryOnceInByteOrder) {
  const ToolRun run = Unpack({.entries = {StoredFile("a/x", "1"), StoredFile("a-b/y", "2"), StoredFile("a/b/z", "3"),
                                          StoredFile("B/q", "4"), StoredFile("a/y", "5"), StoredFile("c\\d\\e", "6")}});
  EXPECT_TRUE(PrintedExactly(run,
                             UnpackText({"B/", "a-b/", "a/", "a/b/", BackslashesAsShown("c\\d\\")},
                                        {" 16.67%: a/x", " 33.33%: a-b/y", " 50.00%: a/b/z", " 66.67%: B/q",
                                         " 83.33%: a/y", BackslashesAsShown("100.00%: c\\d\\e")},
                                        "Unpacked 6 files, 6 B"),
                             0));
  EXPECT_EQ(dir_.Listing(),
            (std::set<std::string>{"a.zra", "out/", "out/B/", "out/B/q", "out/a-b/", "out/a-b/y", "out/a/", "out/a/x",
                                   "out/a/y", "out/a/b/", "out/a/b/z", "out/c/", "out/c/d/", "out/c/d/e"}));
  EXPECT_EQ(Extracted("a/b/z"), "3");
  EXPECT_EQ(Extracted("c/d/e"), "6");
}

// (A name stored twice is refused: tests/test_unpack_agree_e2e_test.cpp.)
TEST_F(UnpackE2E, OverwritesExistingFiles) {
  dir_.WriteFile("out/keep.txt", "old contents, longer than the new ones");
  dir_.WriteFile("out/empty.bin", "not empty before the run");
  dir_.WriteFile("out/two.txt", "o");
  const ToolRun run = Unpack({.entries = {StoredFile("keep.txt", "new"), StoredFile("empty.bin", ""),
                                          StoredFile("one.txt", "first"), StoredFile("two.txt", "second")}});
  EXPECT_TRUE(PrintedExactly(
      run, UnpackText({}, {" 21.43%: keep.txt", " 21.43%: empty.bin", " 57.14%: one.txt", "100.00%: two.txt"},
                      "Unpacked 4 files, 14 B"),
      0));
  EXPECT_EQ(Extracted("keep.txt"), "new");
  EXPECT_EQ(Extracted("empty.bin"), "");
  EXPECT_EQ(Extracted("one.txt"), "first");
  EXPECT_EQ(Extracted("two.txt"), "second");
}

// Levels that merely contain dots are ordinary names. (No level ends with a
// dot: Windows drops trailing dots from path levels.)
TEST_F(UnpackE2E, DottedNamesThatStayInsideAreExtracted) {
  const ToolRun run = Unpack({.entries = {StoredFile("a..b", "1"), StoredFile("..x/y", "2"), StoredFile("x..y/z", "3"),
                                          StoredFile(".hidden/..z", "4")}});
  EXPECT_TRUE(PrintedExactly(run,
                             UnpackText({"..x/", ".hidden/", "x..y/"},
                                        {" 25.00%: a..b", " 50.00%: ..x/y", " 75.00%: x..y/z", "100.00%: .hidden/..z"},
                                        "Unpacked 4 files, 4 B"),
                             0));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "out/", "out/a..b", "out/..x/", "out/..x/y", "out/x..y/",
                                                   "out/x..y/z", "out/.hidden/", "out/.hidden/..z"}));
  EXPECT_EQ(Extracted(".hidden/..z"), "4");
}

// ---- A directory path that exists as a file -------------------------------

struct BlockedCase {
  const char* label;
  const char* name;     // entry needing a directory
  const char* blocker;  // regular file already in the output directory
  std::vector<std::string> keys;
  std::string error;
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.label; }

class BlockedDirectoryE2E : public UnpackE2E, public ::testing::WithParamInterface<BlockedCase> {};

// The run stops while creating directories, before any entry is extracted.
TEST_P(BlockedDirectoryE2E, StopsBeforeExtracting) {
  const BlockedCase& c = GetParam();
  dir_.WriteFile(std::string("out/") + c.blocker, "occupied");
  const ToolRun run = Unpack({.entries = {StoredFile("first.bin", "data"), StoredFile(c.name, "x")}});

  std::vector<std::string> expected = {"Reading file structure...",
                                       "Creating directory structure. Please wait, it may take a while"};
  for (const auto& key : c.keys) expected.push_back("Creating: " + key);
  expected.push_back(c.error);
  EXPECT_TRUE(PrintedExactly(run, expected, 1));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "out/", std::string("out/") + c.blocker}));
  EXPECT_EQ(Extracted(c.blocker), "occupied");
}

INSTANTIATE_TEST_SUITE_P(
    , BlockedDirectoryE2E,
    ::testing::Values(
        // The directory itself is a file: its status says so.
        BlockedCase{"DirectoryIsAFile", "a/x", "a", {"a/"}, "Error: " + ToolPath("out", "a/") + " is a file, not a directory!"},
        // A parent level is a file: the path cannot be queried, and creating
        // its levels fails below that file.
        BlockedCase{"ParentIsAFile", "a/b/x", "a", {"a/b/"},
                    WithSystemReason("Error: Couldn't create directory '" + ToolPath("out", "a/b") + "'", ENOTDIR)}),
    [](const ::testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.label); });

// The output directory is a file: the first level or file the run would
// make in it is named, with the system's reason.
TEST_F(UnpackE2E, AnOutputThatIsAFileNamesTheFirstLevelMadeInIt) {
  dir_.WriteFile("out", "occupied");
  const std::vector<std::string> head = {"Reading file structure...",
                                         "Creating directory structure. Please wait, it may take a while"};
  std::vector<std::string> level = head;
  level.push_back("Creating: d/");
  level.push_back(WithSystemReason("Error: Couldn't create directory '" + ToolPath("out", "d") + "'", ENOTDIR));
  EXPECT_TRUE(PrintedExactly(Unpack({.entries = {StoredFile("d/x", "x")}}), level, 1));
  std::vector<std::string> file = head;
  for (const char* line : {"", "Collecting size data...", "", "Extracting files...", "100.00%: x"}) file.push_back(line);
  file.push_back(WithSystemReason("Error: Cannot create output file \"" + ToolPath("out", "x") + "\"", ENOTDIR));
  EXPECT_TRUE(PrintedExactly(Unpack({.entries = {StoredFile("x", "x")}}), file, 1));
  EXPECT_EQ(ReadFileBytes(dir_ / "out"), "occupied");
}

// ---- Names that could leave the output directory --------------------------

struct UnsafeCase {
  const char* label;
  std::vector<EntryRecipe> entries;
  const char* reported;
};

void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.label; }

class UnsafeNameE2E : public UnpackE2E, public ::testing::WithParamInterface<UnsafeCase> {};

// Refused right after the directory is read: nothing is created, not even
// the output directory. The output directory lies three levels down so that
// a faulty run that follows ".." still writes inside the test's directory.
TEST_P(UnsafeNameE2E, RefusedBeforeAnythingIsCreated) {
  const UnsafeCase& c = GetParam();
  dir_.MakeDirectories("w/x");
  std::vector<EntryRecipe> entries = {StoredFile("safe.txt", "fine")};
  entries.insert(entries.end(), c.entries.begin(), c.entries.end());
  const ToolRun run = Unpack({.entries = entries}, false, "w/x/out");

  EXPECT_TRUE(PrintedExactly(
      run, {"Reading file structure...", BackslashesAsShown(std::string("Error: Unsafe file name in archive: \"") + c.reported + "\"")},
      1));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "w/", "w/x/"}));
}

// Colons are refused by the Windows build only: see unpack_links_e2e_test.cpp.
INSTANTIATE_TEST_SUITE_P(
    , UnsafeNameE2E,
    ::testing::Values(UnsafeCase{"LeadingSlash", {StoredFile("/abs.txt", "x")}, "/abs.txt"},
                      UnsafeCase{"LeadingBackslash", {StoredFile("\\abs.txt", "x")}, "\\abs.txt"},
                      UnsafeCase{"DotDotAlone", {StoredFile("..", "x")}, ".."},
                      UnsafeCase{"DotDotFirst", {StoredFile("../up.txt", "x")}, "../up.txt"},
                      UnsafeCase{"DotDotTwiceInside", {StoredFile("a/../../up.txt", "x")}, "a/../../up.txt"},
                      UnsafeCase{"DotDotBetweenBackslashes", {StoredFile("a\\..\\..\\up.txt", "x")},
                                 "a\\..\\..\\up.txt"},
                      UnsafeCase{"DotDotMixedSeparators", {StoredFile("a/..\\..\\up.txt", "x")}, "a/..\\..\\up.txt"},
                      UnsafeCase{"DotDotLast", {StoredFile("a/..", "x")}, "a/.."},
                      UnsafeCase{"NotPresentEntry", {MissingFile("../../../gone", 10)}, "../../../gone"},
                      UnsafeCase{"FirstInEntryOrder",
                                 {StoredFile("ok/fine", "x"), StoredFile("z/../../first", "x"), StoredFile("/second", "x")},
                                 "z/../../first"}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.label); });

// ---- Both codecs ------------------------------------------------------------

class UnpackCodecE2E : public UnpackE2E, public ::testing::WithParamInterface<CodecChoice> {};

// Raw full blocks (code 0), a raw short last block, compressed blocks, an
// empty entry and an entry decoding to more than one 2 MiB output chunk.
TEST_P(UnpackCodecE2E, ExtractsEveryEntryByteForByte) {
  const CodecChoice& c = GetParam();
  const std::vector<EntryRecipe> entries = {
      StoredFile("empty.bin", ""),
      StoredFile("notes.txt", TextBytes(3000, 1)),
      StoredFile("sub/dir/full.bin", RandomBytes(65536, 2)),
      StoredFile("sub/tail.bin", RandomBytes(70000, 3)),
      StoredFile("sub/mixed.bin", TextBytes(150000, 4) + RandomBytes(50000, 5)),
      StoredFile("big.bin", TextBytes(2621447, 6)),
  };
  const ToolRun run = Unpack({.entries = entries, .codec = c.codec}, c.lz4_flag);

  // The archive holds the block forms this test is about.
  ASSERT_EQ(built_.codes[1], 0u) << "sub/dir/full.bin stored raw";
  ASSERT_EQ(built_.codes[3], 70000u & 0xFFFF) << "short last block of sub/tail.bin stored raw";
  ASSERT_GT(built_.codes[0], 0u);
  ASSERT_LT(built_.codes[0], 3000u) << "notes.txt compressed";

  EXPECT_TRUE(PrintedExactly(run,
                             UnpackText({"sub/", "sub/dir/"},
                                        {"  0.00%: empty.bin", "  0.10%: notes.txt", "  2.32%: sub/dir/full.bin",
                                         "  4.68%: sub/tail.bin", " 11.44%: sub/mixed.bin", "100.00%: big.bin"},
                                        "Unpacked 6 files, 2.8 MiB"),
                             0));
  for (const auto& entry : entries) {
    EXPECT_TRUE(Extracted(entry.name) == entry.content) << entry.name << " differs";
  }
}

// The archive does not name its codec: its first compressed block tells it.
// A run given the other codec says so and reads the archive with its own.
TEST_P(UnpackCodecE2E, TheArchivesCodecIsFoundAndSaid) {
  const CodecChoice& c = GetParam();
  const std::string raw = RandomBytes(100000, 7);
  const std::string text = RandomBytes(65536, 8) + TextBytes(65536, 9);
  const ToolRun run = Unpack({.entries = {StoredFile("raw.bin", raw), StoredFile("sub/text.bin", text),
                                          StoredFile("after.bin", TextBytes(20000, 10))},
                              .codec = c.codec},
                             !c.lz4_flag);

  ASSERT_EQ(built_.codes, (std::vector<std::uint16_t>{0, 100000 - 65536, 0, built_.codes[3], built_.codes[4]}));
  ASSERT_LT(built_.codes[3], 65536u / 2);
  EXPECT_TRUE(PrintedExactly(run,
                             {"Reading file structure...",
                              c.codec == CodecKind::Lz4 ? "This archive's blocks are LZ4: reading them as LZ4"
                                                        : "This archive's blocks are zlib: reading them as zlib",
                              "Creating directory structure. Please wait, it may take a while", "Creating: sub/", "",
                              "Collecting size data...", "", "Extracting files...", " 39.83%: raw.bin",
                              " 92.03%: sub/text.bin", "100.00%: after.bin", "Unpacked 3 files, 245.2 KiB", "Done!"},
                             0));
  EXPECT_TRUE(Extracted("raw.bin") == raw) << "raw.bin differs";
  EXPECT_TRUE(Extracted("sub/text.bin") == text) << "sub/text.bin differs";
}

// Mixed blocks: the probed blocks disagree, the run says so (naming the
// codec of most of them, its own on a tie) and decodes each entry's blocks
// with the codec they decode with, whichever codec the run was given.
TEST_P(UnpackCodecE2E, MixedBlocksAreDecodedEachWithItsOwnCodec) {
  const CodecChoice& c = GetParam();
  const CodecKind other = c.codec == CodecKind::Lz4 ? CodecKind::Zlib : CodecKind::Lz4;
  EntryRecipe later = StoredFile("later.txt", TextBytes(30000, 3));
  later.codec = other;
  for (const bool lz4_flag : {false, true}) {
    SCOPED_TRACE(lz4_flag ? "with -l" : "without -l");
    const ToolRun run = Unpack({.entries = {StoredFile("first.txt", TextBytes(30000, 2)), later}, .codec = c.codec},
                               lz4_flag);
    EXPECT_TRUE(PrintedExactly(
        run,
        {"Reading file structure...",
         std::string("This archive's blocks do not agree on a codec: 1 of 2 decode as ") + (lz4_flag ? "LZ4" : "zlib"),
         "Creating directory structure. Please wait, it may take a while", "", "Collecting size data...", "",
         "Extracting files...", " 50.00%: first.txt", "100.00%: later.txt", "Unpacked 2 files, 58.6 KiB", "Done!"},
        0));
    EXPECT_EQ(Extracted("first.txt"), TextBytes(30000, 2));
    EXPECT_EQ(Extracted("later.txt"), TextBytes(30000, 3));
  }
}

// A block that does not decode fails its entry, and the entry's file is
// removed before the failure is reported, on one thread and on many, for a
// file decoded whole (small) and one written in chunks (large); the files
// before it stay whole.
TEST_F(UnpackE2E, AFileWhoseBlockDoesNotDecodeIsNotLeftBehind) {
  const std::string first = TextBytes(30000, 11);
  for (const bool large : {false, true}) {
    const std::string victim = TextBytes(large ? 3000000 : 200000, 12);
    built_ = WriteArchive(dir_ / "a.zra", {.entries = {StoredFile("a/first.txt", first), StoredFile("d/victim", victim)}});
    // A byte in the middle of the victim's stored blocks: zlib's own check
    // refuses the block it falls in.
    const StoredEntry& entry = built_.entries[1];
    std::uint64_t stored = 0;
    for (std::uint32_t b = entry.first_block; b < entry.first_block + (entry.size + 65535) / 65536; ++b) {
      stored += built_.codes[b] == 0 ? 65536 : built_.codes[b];
    }
    built_.bytes[entry.offset + stored / 2] ^= 0x5a;
    dir_.WriteFile("a.zra", std::string(built_.bytes.begin(), built_.bytes.end()));
    for (const bool one_cpu : {true, false}) {
      SCOPED_TRACE(std::string(large ? "large" : "small") + (one_cpu ? ", one CPU" : ", all CPUs"));
      std::filesystem::remove_all(dir_ / "out");
      const ToolRun run = RunTool({"-u", "a.zra", "out"}, dir_.path(), {.one_cpu = one_cpu});
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_TRUE(LineMatches(SplitLines(run.out).back(),
                              "Error: Problem decompressing file " + ToolPath("out", "d/victim")))
          << run.out;
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out/d/victim"));
      EXPECT_EQ(Extracted("a/first.txt"), first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, UnpackCodecE2E, ::testing::Values(kZlib, kLz4),
                         [](const ::testing::TestParamInfo<CodecChoice>& info) {
                           return std::string(info.param.label);
                         });

// ---- Directories that do not match their file ------------------------------

class MalformedDirectoryE2E : public UnpackE2E, public ::testing::WithParamInterface<MalformedDirectory> {};

// The shared table that the reader's unit tests run too.
TEST_P(MalformedDirectoryE2E, RefusedWithBadFormatAndNothingCreated) {
  const std::vector<std::uint8_t> bytes = GetParam().bytes();
  dir_.WriteFile("a.zra", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const ToolRun run = RunTool({"-u", "a.zra", "out"}, dir_.path());
  EXPECT_TRUE(PrintedExactly(
      run, {"Reading file structure...", kBadFormat + std::string(": ") + RefusalReason(GetParam(), "a.zra")}, 1));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra"}));
}

INSTANTIATE_TEST_SUITE_P(, MalformedDirectoryE2E, ::testing::ValuesIn(MalformedDirectories()),
                         [](const ::testing::TestParamInfo<MalformedDirectory>& info) {
                           return std::string(info.param.label);
                         });

// ---- Directories that differ from what create writes but are sound ----------

// Two entries: a/one.txt (one compressed block) and two.bin (two raw blocks).
ArchiveRecipe TwoEntries() {
  return {.entries = {StoredFile("a/one.txt", TextBytes(5000, 11)), StoredFile("two.bin", RandomBytes(70000, 12))}};
}

struct DirectoryCase {
  const char* label;
  std::function<ArchiveRecipe()> make;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.label; }

class UnusualDirectoryE2E : public UnpackE2E, public ::testing::WithParamInterface<DirectoryCase> {};

// The reader relies only on the magic, the counts, the name offsets, the
// codes and the payload offsets; everything else may differ. A header
// digest that does not match the header region (a header_size that is not
// where the directory ends, no digest at all) is warned of, not refused.
TEST_P(UnusualDirectoryE2E, ExtractsAsUsual) {
  const ArchiveRecipe plan = GetParam().make();
  const ToolRun run = Unpack(plan);
  std::vector<std::string> lines = UnpackText({"a/"}, {"  6.67%: a/one.txt", "100.00%: two.bin"}, "Unpacked 2 files, 73.2 KiB");
  const std::string label = GetParam().label;
  if (label == "HeaderSizeIgnored" || label == "NoTrailingDigest") {
    lines.insert(lines.begin() + 1, "Warning: the header digest does not match; the directory may be damaged");
  }
  EXPECT_TRUE(PrintedExactly(run, lines, 0));
  EXPECT_TRUE(Extracted("a/one.txt") == plan.entries[0].content) << "a/one.txt differs";
  EXPECT_TRUE(Extracted("two.bin") == plan.entries[1].content) << "two.bin differs";
}

INSTANTIATE_TEST_SUITE_P(, UnusualDirectoryE2E,
                         ::testing::Values(DirectoryCase{"HeaderSizeIgnored",
                                                         [] {
                                                           ArchiveRecipe s = TwoEntries();
                                                           s.header_size = 0;
                                                           return s;
                                                         }},
                                           DirectoryCase{"FirstBlockCopyIgnored",
                                                         [] {
                                                           ArchiveRecipe s = TwoEntries();
                                                           s.entries[0].first_block_copy = 7;
                                                           s.entries[1].first_block_copy = 0xFFFFFFFF;
                                                           return s;
                                                         }},
                                           DirectoryCase{"NameDigestsIgnored",
                                                         [] {
                                                           ArchiveRecipe s = TwoEntries();
                                                           s.scrambled_name_digests = true;
                                                           return s;
                                                         }},
                                           DirectoryCase{"NamesWithGaps",
                                                         [] {
                                                           ArchiveRecipe s = TwoEntries();
                                                           s.names = std::string("\0\0a/one.txt\0junk\0two.bin\0", 25);
                                                           s.entries[0].name_offset = 2;
                                                           s.entries[1].name_offset = 17;
                                                           return s;
                                                         }},
                                           DirectoryCase{"PayloadsAnywhereAfterDirectory",
                                                         [] {
                                                           ArchiveRecipe s = TwoEntries();
                                                           s.gap_before_data = 1000;
                                                           s.payloads_reversed = true;
                                                           return s;
                                                         }},
                                           // The last payload then ends exactly at the end of the file.
                                           DirectoryCase{"NoTrailingDigest",
                                                         [] {
                                                           ArchiveRecipe s = TwoEntries();
                                                           s.without_header_digest = true;
                                                           return s;
                                                         }}),
                         [](const ::testing::TestParamInfo<DirectoryCase>& info) {
                           return std::string(info.param.label);
                         });

// ---- Many writers, one result ---------------------------------------------

// Files of every size up to a few KiB in 40 directories; every 97th entry is
// not present. Compressible and incompressible contents alternate.
std::vector<EntryRecipe> SmallFiles(std::size_t count, std::uint32_t seed) {
  std::vector<EntryRecipe> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "d" + std::to_string(i % 40) + "/f" + std::to_string(i);
    const std::size_t length = (i * 7919 + seed) % 4000;
    const auto s = static_cast<std::uint32_t>(seed + i);
    entries.push_back(i % 97 == 50 ? MissingFile(name, length)
                                   : StoredFile(name, i % 2 == 0 ? TextBytes(length, s) : RandomBytes(length, s)));
  }
  return entries;
}

enum class Stop { None, Decoding, Creating, Writing };

struct WritersCase {
  const char* label;
  std::function<std::vector<EntryRecipe>()> entries;
  std::map<std::string, std::string> before = {};  // files in out/ before the run
  bool other_codec = false;                         // run with the codec the archive was not made with
  std::size_t failing = 0;                          // the entry the run fails at
  Stop stop = Stop::None;
  std::uint64_t max_file_size = 0;  // a write past this fails
};

void PrintTo(const WritersCase& c, std::ostream* os) { *os << c.label; }

// Every file and directory below `dir`, with each file's bytes.
std::map<std::string, std::string> TreeOf(const TempDir& dir) {
  std::map<std::string, std::string> tree;
  for (const std::string& path : dir.Listing()) {
    tree[path] = path.back() == '/' ? "(directory)" : ReadFileBytes(dir / path);
  }
  return tree;
}

// What writing the entries one after another leaves: the directories of
// every name and the files before the failing entry (a later name wins);
// the failing entry's file is removed, whether its decoding or its writing
// failed.
std::map<std::string, std::string> OneByOneTree(const WritersCase& c, const std::vector<EntryRecipe>& entries) {
  std::map<std::string, std::string> tree = {{"a.zra", ""}, {"out/", "(directory)"}};
  for (const auto& [name, bytes] : c.before) {
    tree["out/" + name] = bytes;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      tree["out/" + name.substr(0, slash + 1)] = "(directory)";
    }
  }
  for (const EntryRecipe& entry : entries) {
    for (std::size_t slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
      tree["out/" + entry.name.substr(0, slash + 1)] = "(directory)";
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (c.stop != Stop::None && i == c.failing) break;
    if (entries[i].present) tree["out/" + entries[i].name] = entries[i].content;
  }
  return tree;
}

class WritersE2E : public ::testing::TestWithParam<WritersCase> {
 protected:
  // Builds the case in `dir` and unpacks it there.
  static ToolRun Run(const WritersCase& c, const std::vector<EntryRecipe>& entries, const TempDir& dir,
                     bool one_cpu) {
    WriteArchive(dir / "a.zra", {.entries = entries});
    for (const auto& [name, bytes] : c.before) dir.WriteFile("out/" + name, bytes);
    std::vector<std::string> args = {"-u"};
    if (c.other_codec) args.push_back("-l");
    args.insert(args.end(), {"a.zra", "out"});
    return RunTool(args, dir.path(), {.one_cpu = one_cpu, .max_file_size = c.max_file_size});
  }
};

// Unpacking on every CPU prints, returns and leaves exactly what unpacking
// on one does, and that is the entries written one after another.
TEST_P(WritersE2E, ManyWritersLeaveWhatOneLeaves) {
  const WritersCase& c = GetParam();
  if (c.max_file_size != 0 && ToolCommand().size() > 1) {
    GTEST_SKIP() << "the size limit would hold for the helpers of the tool's command too";
  }
  const std::vector<EntryRecipe> entries = c.entries();
  TempDir one_dir, many_dir;
  const ToolRun one = Run(c, entries, one_dir, true);
  const ToolRun many = Run(c, entries, many_dir, false);

  EXPECT_EQ(many.exit_status, one.exit_status);
  EXPECT_EQ(many.err, one.err);
  EXPECT_TRUE(many.out == one.out) << "the runs print differently";

  std::map<std::string, std::string> expected = OneByOneTree(c, entries);
  std::map<std::string, std::string> one_tree = TreeOf(one_dir), many_tree = TreeOf(many_dir);
  expected["a.zra"] = one_tree["a.zra"];
  EXPECT_TRUE(one_tree == expected) << "one CPU: the tree is not the one-by-one result";
  EXPECT_TRUE(many_tree == expected) << "all CPUs: the tree is not the one-by-one result";

  // The last line printed, and the progress line of the failing entry before
  // it; a decoding failure of an LZ4 entry in a zlib archive ends with the
  // hint to give -l.
  std::vector<std::string> lines = SplitLines(many.out);
  if (c.stop == Stop::Decoding) {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Hint: this archive's blocks are LZ4; run again with -l");
    lines.pop_back();
  }
  ASSERT_GE(lines.size(), 2u);
  if (c.stop == Stop::None) {
    EXPECT_EQ(many.exit_status, 0);
    EXPECT_EQ(lines.back(), "Done!");
  } else {
    const std::string path = ToolPath("out", entries[c.failing].name);
    EXPECT_EQ(many.exit_status, 1);
    const std::map<Stop, std::string> messages = {{Stop::Decoding, "Error: Problem decompressing file " + path},
                                                  {Stop::Creating, WithSystemReason("Error: Cannot create output file \"" + path + "\"", EISDIR)},
                                                  {Stop::Writing, "Error: Cannot write to file \"" + path + "\": File too large"}};
    EXPECT_TRUE(LineMatches(lines.back(), messages.at(c.stop))) << lines.back();
    EXPECT_NE(lines[lines.size() - 2].find("%: " + entries[c.failing].name), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , WritersE2E,
    ::testing::Values(
        // More files than are ever held at once, files over 1 MiB among
        // them. (A name that comes again is refused before any write.)
        WritersCase{"SmallAndLargeFiles",
                    [] {
                      std::vector<EntryRecipe> entries = SmallFiles(1500, 1);
                      entries[700] = StoredFile("d0/large", TextBytes(1500000, 2));
                      entries.push_back(StoredFile("last/large", RandomBytes(1100000, 3)));
                      return entries;
                    }},
        // Files already there are overwritten, shorter or longer.
        WritersCase{"OverFilesAlreadyThere",
                    [] { return SmallFiles(400, 4); },
                    {{"d3/f3", std::string(10000, 'o')}, {"d5/f205", "old"}, {"d39/f399", ""}}},
        WritersCase{"DecodingFailsPartWay",
                    [] {
                      // The first compressed block is zlib; text/t's is LZ4.
                      std::vector<EntryRecipe> entries = {StoredFile("a/first", TextBytes(3000, 4))};
                      for (int i = 1; i < 300; ++i) {
                        entries.push_back(StoredFile("raw" + std::to_string(i % 9) + "/r" + std::to_string(i),
                                                     RandomBytes(100 + i, i)));
                      }
                      EntryRecipe text = StoredFile("text/t", TextBytes(5000, 5));
                      text.codec = CodecKind::Lz4;
                      entries.push_back(text);
                      const std::vector<EntryRecipe> after = SmallFiles(100, 6);
                      entries.insert(entries.end(), after.begin(), after.end());
                      return entries;
                    },
                    {},
                    false,
                    300,
                    Stop::Decoding},
        WritersCase{"CreatingFailsPartWay",
                    [] {
                      std::vector<EntryRecipe> entries = SmallFiles(400, 7);
                      // A directory stands where the file goes: no file can be made there.
                      entries[250] = StoredFile("d1/blocked", "never written");
                      return entries;
                    },
                    {{"d1/blocked/kept", "kept"}},
                    false,
                    250,
                    Stop::Creating},
        // The failing file takes a while to write, so the files after it
        // are written meanwhile and have to be taken back.
        WritersCase{"WritingFailsPartWay",
                    [] {
                      std::vector<EntryRecipe> entries = SmallFiles(400, 8);
                      entries[250] = StoredFile("d1/too-large", TextBytes(1048576, 9));
                      return entries;
                    },
                    {},
                    false,
                    250,
                    Stop::Writing,
                    1040000}),
    [](const ::testing::TestParamInfo<WritersCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test
