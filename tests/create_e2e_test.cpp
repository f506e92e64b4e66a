// Create end to end: source trees through the built tool, checking the
// console text line by line and the archive byte by byte, and reading it
// back with the archive checker and with unpack.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops/format.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_check.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

// The summary of a create run that packed `files` files of `bytes` bytes
// into `archive` (its size as the run left it; the size of compressed data
// differs between codec releases).
std::string Packed(std::size_t files, std::uint64_t bytes, const fs::path& archive) {
  const std::uint64_t size = fs::file_size(archive);
  return "Packed " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + FormatBinarySize(bytes) +
         " into " + FormatBinarySize(size) + " (" + FormatPercent(size, bytes) + ")";
}

// The console text of a successful create run, `summary` last but for "Done!".
std::vector<std::string> CreateText(const std::vector<std::string>& listing, const std::vector<std::string>& progress,
                                    const std::string& summary) {
  std::vector<std::string> lines = {"Reading directory structure"};
  lines.insert(lines.end(), listing.begin(), listing.end());
  lines.push_back("Writing headers...");
  lines.push_back("Compressing files...");
  lines.insert(lines.end(), progress.begin(), progress.end());
  lines.push_back(summary);
  lines.push_back("Done!");
  return lines;
}

// The 36-byte archive without entries: header (header_size 20, no files),
// name_table_size 4, and the MD5 of those 20 bytes.
std::string EmptyArchiveBytes() {
  const std::string head("SRYK\x14\0\0\0\0\0\0\0\0\0\0\0\x04\0\0\0", 20);
  const std::string digest =
      "\xb1\x74\x9c\x9d\x56\x44\xfc\x6a\xb2\xb7\xfb\x73\xdb\xd3\xac\xc8";
  return head + digest;
}

struct CodecChoice {
  const char* label;
  CodecKind codec;
  bool lz4_flag;
};

void PrintTo(const CodecChoice& c, std::ostream* os) { *os << c.label; }

const CodecChoice kZlib = {"Zlib", CodecKind::Zlib, false};
const CodecChoice kLz4 = {"Lz4", CodecKind::Lz4, true};

class CreateE2E : public ::testing::Test {
 protected:
  ToolRun Run(const std::vector<std::string>& args) { return RunTool(args, dir_.path()); }
  // "-c [-l] in a.zra".
  ToolRun Create(bool lz4_flag = false, const std::string& source = "in", const std::string& archive = "a.zra") {
    std::vector<std::string> args = {"-c"};
    if (lz4_flag) args.push_back("-l");
    args.push_back(source);
    args.push_back(archive);
    return Run(args);
  }
  // Every regular file below `relative`, name -> contents.
  std::map<std::string, std::string> Tree(const std::string& relative) const {
    std::map<std::string, std::string> files;
    const fs::path top = dir_ / relative;
    for (const auto& item : fs::recursive_directory_iterator(top)) {
      if (item.is_regular_file()) files[fs::relative(item.path(), top).generic_string()] = ReadFileBytes(item.path());
    }
    return files;
  }

  TempDir dir_;
};

// ---- Console text --------------------------------------------------------

// Listing in byte order of the names; kilobytes with two decimals; the
// running percentage right-aligned in six columns.
TEST_F(CreateE2E, PrintsListingAndProgressInNameOrder) {
  dir_.WriteFile("in/a/b", TextBytes(2460, 1));
  dir_.WriteFile("in/a.bin", RandomBytes(1536, 2));
  dir_.WriteFile("in/B/x", TextBytes(100, 3));
  const ToolRun run = Create();
  EXPECT_TRUE(PrintedExactly(run,
                             CreateText({"B/x (0.10kB)", "a.bin (1.50kB)", "a/b (2.40kB)"},
                                        {"  2.44%: B/x", " 39.94%: a.bin", "100.00%: a/b"},
                                        Packed(3, 4096, dir_ / "a.zra")),
                             0));
  EXPECT_TRUE(HoldsArchiveInvariants(dir_ / "a.zra", Layout::AsCreated));

  // The names and their digests, against digests computed outside the tool.
  const StoredArchive contents = ReadArchiveFile(dir_ / "a.zra");
  ASSERT_EQ(contents.directory.entries.size(), 3u);
  EXPECT_EQ(std::string(contents.directory.names), std::string("B/x\0a.bin\0a/b\0", 14));
  const Digest16 b_x = {0xc5, 0xeb, 0xb4, 0x79, 0x58, 0x46, 0x40, 0xaf,
                          0x3b, 0x9f, 0xba, 0x55, 0x7c, 0x22, 0x9c, 0x21};
  const Digest16 a_b = {0xa7, 0xe8, 0x61, 0x36, 0x54, 0x3b, 0x01, 0x9d,
                          0x72, 0x46, 0x8c, 0xee, 0xbf, 0x71, 0xfb, 0x8e};
  EXPECT_EQ(contents.directory.digest_table_1[0], b_x);
  EXPECT_EQ(contents.directory.digest_table_2[2], a_b);
}

struct PercentCase {
  const char* label;
  std::vector<std::uint64_t> sizes;  // of files a, b, ... in name order
  std::vector<std::string> progress;
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.label; }

class CreatePercentE2E : public CreateE2E, public ::testing::WithParamInterface<PercentCase> {};

// Single precision: 1/3 and 2/3 of the total, and a total of 0 (every
// file empty) showing every step complete.
TEST_P(CreatePercentE2E, ShowsRunningShareOfBytes) {
  const PercentCase& c = GetParam();
  std::vector<std::string> listing;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    const std::string name(1, static_cast<char>('a' + i));
    dir_.WriteFile("in/" + name, std::string(c.sizes[i], 'z'));
    listing.push_back(name + " (0.00kB)");
  }
  const ToolRun run = Create();
  std::uint64_t bytes = 0;
  for (const auto size : c.sizes) bytes += size;
  EXPECT_TRUE(PrintedExactly(run, CreateText(listing, c.progress, Packed(c.sizes.size(), bytes, dir_ / "a.zra")), 0));
  EXPECT_TRUE(HoldsArchiveInvariants(dir_ / "a.zra", Layout::AsCreated));
}

INSTANTIATE_TEST_SUITE_P(, CreatePercentE2E,
                         ::testing::Values(PercentCase{"SmallFirst", {1, 2}, {" 33.33%: a", "100.00%: b"}},
                                           PercentCase{"LargeFirst", {2, 1}, {" 66.67%: a", "100.00%: b"}},
                                           PercentCase{"AllEmpty", {0, 0, 0},
                                                       {"100.00%: a", "100.00%: b", "100.00%: c"}}),
                         [](const ::testing::TestParamInfo<PercentCase>& info) { return std::string(info.param.label); });

// The size is rounded to single precision before it is scaled: 134217737
// becomes 134217728 + 16, which lists as 131072.02 where exact arithmetic
// gives 131072.01.
TEST(CreateListing, KilobytesAreSinglePrecisionWithTwoDecimals) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.00"}, {1, "0.00"}, {100, "0.10"}, {1536, "1.50"}, {65535, "64.00"}, {134217737, "131072.02"}};
  for (const auto& [size, text] : cases) EXPECT_EQ(FormatKilobytes(size), text) << size;
}

// ---- Sources without files ------------------------------------------------

struct EmptySourceCase {
  const char* label;
  std::vector<std::string> args;
  const char* archive;
};

void PrintTo(const EmptySourceCase& c, std::ostream* os) { *os << c.label; }

class CreateEmptySourceE2E : public CreateE2E, public ::testing::WithParamInterface<EmptySourceCase> {};

// A directory without files gives the archive without entries. The empty string ("-c /") is covered by the scan's own
// tests: a run on it here would scan the real root if the separator
// stripping ever broke.
TEST_P(CreateEmptySourceE2E, WritesTheArchiveWithoutEntries) {
  const EmptySourceCase& c = GetParam();
  dir_.MakeDirectories("in/only/directories");
  dir_.WriteFile("plain.txt", "a file, not a directory");
  EXPECT_TRUE(PrintedExactly(Run(c.args), CreateText({}, {}, "Packed 0 files, 0 B into 36 B (-)"), 0));
  EXPECT_EQ(ReadFileBytes(dir_ / c.archive), EmptyArchiveBytes());
  EXPECT_TRUE(HoldsArchiveInvariants(dir_ / c.archive, Layout::AsCreated));
}

INSTANTIATE_TEST_SUITE_P(, CreateEmptySourceE2E,
                         ::testing::Values(EmptySourceCase{"EmptyDirectory", {"-c", "in"}, "in.zra"},
                                           EmptySourceCase{"TrailingSeparators", {"-c", "in/\\/", "x.zra"}, "x.zra"},
                                           EmptySourceCase{"OnlyDirectories", {"-l", "-c", "in/only", "a.zra"}, "a.zra"}),
                         [](const ::testing::TestParamInfo<EmptySourceCase>& info) {
                           return std::string(info.param.label);
                         });

// An input that is not a directory (mistyped, or a file) is refused before
// anything is written: an empty archive would report a success.
TEST_F(CreateE2E, AnInputThatIsNoDirectoryIsRefused) {
  dir_.WriteFile("plain.txt", "a file, not a directory");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "gone"}, std::vector<std::string>{"-c", "plain.txt", "a.zra"}}) {
    EXPECT_TRUE(PrintedExactly(Run(args),
                               {"Error: Input directory \"" + args[1] + "\" does not exist or is not a directory"}, 1));
  }
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"plain.txt"}));
}

// ---- Block boundaries and empty files ---------------------------------------

// Random bytes do not compress, so every block is stored raw and the codes
// are fixed: 65535 for a raw short block of that length, 0 for a full one,
// 1 for the one-byte tail. Empty files own no codes and sit where the next
// data (or the trailing digest) begins.
TEST_F(CreateE2E, BlockBoundariesAndEmptyFiles) {
  dir_.WriteFile("in/a", RandomBytes(65535, 1));
  dir_.WriteFile("in/b", RandomBytes(65536, 2));
  dir_.WriteFile("in/c", "");
  dir_.WriteFile("in/d", RandomBytes(65537, 3));
  dir_.WriteFile("in/e", "");
  const ToolRun run = Create();
  EXPECT_TRUE(PrintedExactly(run,
                             CreateText({"a (64.00kB)", "b (64.00kB)", "c (0.00kB)", "d (64.00kB)", "e (0.00kB)"},
                                        {" 33.33%: a", " 66.67%: b", " 66.67%: c", "100.00%: d", "100.00%: e"},
                                        Packed(5, 196608, dir_ / "a.zra")),
                             0));
  ASSERT_TRUE(HoldsArchiveInvariants(dir_ / "a.zra", Layout::AsCreated));

  const StoredArchive contents = ReadArchiveFile(dir_ / "a.zra");
  const std::vector<StoredEntry>& e = contents.directory.entries;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(contents.directory.codes, (std::vector<std::uint16_t>{65535, 0, 0, 1}));
  const std::vector<std::uint32_t> first_blocks = {e[0].first_block, e[1].first_block, e[2].first_block,
                                                   e[3].first_block, e[4].first_block};
  EXPECT_EQ(first_blocks, (std::vector<std::uint32_t>{0, 1, 2, 2, 4}));
  const std::uint64_t h = contents.header.header_size;
  EXPECT_EQ(h, 20u + 64 * 5 + 10 + 2 * 4);
  const std::vector<std::uint64_t> offsets = {e[0].offset, e[1].offset, e[2].offset, e[3].offset, e[4].offset};
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{h, h + 65535, h + 131071, h + 131071, h + 196608}));
  EXPECT_EQ(fs::file_size(dir_ / "a.zra"), h + 196608 + 16);
}

// ---- Archive bytes ---------------------------------------------------------

class CreateCodecE2E : public CreateE2E, public ::testing::WithParamInterface<CodecChoice> {};

// A tree with raw, compressed and mixed blocks, an empty file and a file of
// many blocks (compressed in parallel by the tool).
std::vector<EntryRecipe> MixedTree() {
  return {StoredFile("big.txt", TextBytes(3 * 1048576 + 77, 1)),
          StoredFile("empty", ""),
          StoredFile("nested/deep/raw.bin", RandomBytes(200000, 2)),
          StoredFile("nested/mixed.bin", TextBytes(100000, 3) + RandomBytes(70000, 4) + TextBytes(5, 5)),
          StoredFile("with space.txt", TextBytes(999, 6))};
}

// The archive is exactly the reference layout built from the same files
// in name order, whatever was at the path before and however the source
// directory is spelled.
TEST_P(CreateCodecE2E, WritesTheReferenceArchive) {
  const CodecChoice& c = GetParam();
  const std::vector<EntryRecipe> tree = MixedTree();
  for (const EntryRecipe& entry : tree) dir_.WriteFile("in/" + entry.name, entry.content);
  dir_.WriteFile("a.zra", RandomBytes(5 * 1048576, 9));  // longer than the new archive

  ASSERT_EQ(Create(c.lz4_flag).exit_status, 0);
  const std::string bytes = ReadFileBytes(dir_ / "a.zra");
  const BuiltArchive reference = BuildArchive({.entries = tree, .codec = c.codec});
  EXPECT_TRUE(bytes == std::string(reference.bytes.begin(), reference.bytes.end()))
      << "created " << bytes.size() << " bytes, reference " << reference.bytes.size();
  EXPECT_TRUE(HoldsArchiveInvariants(dir_ / "a.zra", Layout::AsCreated));

  // A second run, with the source spelled differently, gives the same bytes.
  ASSERT_EQ(Create(c.lz4_flag, "./in/", "b.zra").exit_status, 0);
  EXPECT_TRUE(ReadFileBytes(dir_ / "b.zra") == bytes) << "second run differs";
}

// What create writes, unpack restores byte for byte, and the blocks decode
// in memory to the same files.
TEST_P(CreateCodecE2E, UnpackRestoresTheTree) {
  const CodecChoice& c = GetParam();
  for (const EntryRecipe& entry : MixedTree()) dir_.WriteFile("in/" + entry.name, entry.content);
  dir_.MakeDirectories("in/no/files/here");

  ASSERT_EQ(Create(c.lz4_flag).exit_status, 0);
  std::vector<std::string> unpack = {"-u", "a.zra", "out"};
  if (c.lz4_flag) unpack.insert(unpack.begin(), "-l");
  const ToolRun run = Run(unpack);
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::map<std::string, std::string> source = Tree("in");
  EXPECT_TRUE(Tree("out") == source) << "unpacked tree differs";
  EXPECT_TRUE(DecodeArchive(dir_ / "a.zra", c.codec) == source) << "decoded entries differ";
}

INSTANTIATE_TEST_SUITE_P(, CreateCodecE2E, ::testing::Values(kZlib, kLz4),
                         [](const ::testing::TestParamInfo<CodecChoice>& info) {
                           return std::string(info.param.label);
                         });

// Links are followed; a directory link back to an ancestor is not entered
// again, so the run ends and lists every file once.
TEST_F(CreateE2E, DirectoryLinkCycleTerminates) {
  dir_.WriteFile("in/d/f", "ff");
  dir_.WriteFile("in/g", "g");
  fs::create_directory_symlink("..", dir_ / "in/d/up");
  fs::create_symlink("../g", dir_ / "in/d/g_link");
  const ToolRun run = Create();
  EXPECT_TRUE(PrintedExactly(run,
                             CreateText({"d/f (0.00kB)", "d/g_link (0.00kB)", "g (0.00kB)"},
                                        {" 50.00%: d/f", " 75.00%: d/g_link", "100.00%: g"},
                                        Packed(3, 4, dir_ / "a.zra")),
                             0));
  EXPECT_TRUE(HoldsArchiveInvariants(dir_ / "a.zra", Layout::AsCreated));
}

// ---- Failures leave the archive path as it was ----------------------------

const char kOldArchive[] = "the archive that was here before";

// Sets TARVIK_ZRA_COMMAND for the lifetime of the object.
class ScopedToolCommand {
 public:
  explicit ScopedToolCommand(const std::string& command) {
    if (const char* old = std::getenv("TARVIK_ZRA_COMMAND")) old_ = old;
    ::setenv("TARVIK_ZRA_COMMAND", command.c_str(), 1);
  }
  ScopedToolCommand(const ScopedToolCommand&) = delete;
  ScopedToolCommand& operator=(const ScopedToolCommand&) = delete;
  ~ScopedToolCommand() {
    if (old_) {
      ::setenv("TARVIK_ZRA_COMMAND", old_->c_str(), 1);
    } else {
      ::unsetenv("TARVIK_ZRA_COMMAND");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A source file that the scan lists but that cannot be opened when its
// turn comes: mode 000. Root reads such a file anyway, so as root the tool
// runs as the unprivileged user "nobody" (setpriv), with the working
// directory opened to it; as root under a tool command of its own (wine),
// without setpriv, or where the tool cannot run as that user, the test is
// skipped. The run fails after the first file's data was written; the
// temporary archive is removed and the old one stays.
TEST_F(CreateE2E, UnreadableSourceLeavesExistingArchiveAndNoTemporaryFile) {
  dir_.WriteFile("in/a", TextBytes(200000, 1));
  dir_.WriteFile("in/b", "");  // empty files are opened too
  dir_.WriteFile("in/c", TextBytes(100000, 2));
  dir_.WriteFile("a.zra", kOldArchive);
  ASSERT_EQ(::chmod((dir_ / "in/b").c_str(), 0), 0);

  std::optional<ScopedToolCommand> as_nobody;
  if (::geteuid() == 0) {
    if (std::getenv("TARVIK_ZRA_COMMAND") != nullptr) GTEST_SKIP() << "root with a tool command of its own";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
    for (const std::string& word : ToolCommand()) command += " " + word;
    as_nobody.emplace(command);
    // There may be no such user to become (root of a user namespace that
    // maps no other user, where setpriv fails): the usage text shows
    // whether the tool runs as that user at all.
    const ToolRun usage = RunTool({}, dir_.path());
    if (usage.exit_status != 1 || usage.out.find("Usage: tarvik-zra option input output") == std::string::npos) {
      GTEST_SKIP() << "no second user to run the tool as: " << command << " exits " << usage.exit_status
                   << " without its usage text";
    }
  }
  const ToolRun run = Create();
  EXPECT_TRUE(PrintedExactly(run,
                             {"Reading directory structure", "a (195.31kB)", "b (0.00kB)", "c (97.66kB)",
                              "Writing headers...", "Compressing files...", " 66.67%: a",
                              WithSystemReason("Error: Cannot open input file \"" + ToolPath("in", "b") + "\"", EACCES)},
                             1));
  EXPECT_EQ(ReadFileBytes(dir_ / "a.zra"), kOldArchive);
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "in/", "in/a", "in/b", "in/c"}));
}

// The archive path names a directory: everything is written, the final
// rename fails, the temporary file goes and the directory stays.
TEST_F(CreateE2E, ArchivePathThatIsADirectoryIsLeftAlone) {
  dir_.WriteFile("in/x", "xyz");
  dir_.WriteFile("out/keep", "kept");
  // Refused where an archive that cannot be opened is: after the listing,
  // before anything is written or compressed.
  EXPECT_TRUE(PrintedExactly(Create(false, "in", "out"),
                             {"Reading directory structure", "x (0.00kB)", "Error: Cannot open output file \"out\": it is a directory"},
                             1));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"in/", "in/x", "out/", "out/keep"}));
}

// The archive's directory does not exist: nothing is written after the
// listing.
TEST_F(CreateE2E, ArchiveInMissingDirectoryCannotBeOpened) {
  dir_.WriteFile("in/x", "xyz");
  EXPECT_TRUE(PrintedExactly(Create(false, "in", "nowhere/a.zra"),
                             {"Reading directory structure", "x (0.00kB)",
                              WithSystemReason("Error: Cannot open output file \"nowhere/a.zra\"", ENOENT)},
                             1));
  EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"in/", "in/x"}));
}

// ---- The archive checker itself ------------------------------------------

struct CheckCase {
  const char* label;
  ArchiveRecipe recipe;
  Layout layout;
  const char* problem;  // a part of the expected problem line; empty: none
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class ArchiveCheck : public ::testing::TestWithParam<CheckCase> {};

ArchiveRecipe Three() {
  return {.entries = {StoredFile("a.txt", TextBytes(3000, 1)), StoredFile("b/c.bin", RandomBytes(70000, 2)),
                      StoredFile("d", "")}};
}

ArchiveRecipe With(std::function<void(ArchiveRecipe&)> change) {
  ArchiveRecipe recipe = Three();
  change(recipe);
  return recipe;
}

// Each broken invariant is reported; a sound archive gives no problem.
TEST_P(ArchiveCheck, ReportsEachBrokenInvariant) {
  const CheckCase& c = GetParam();
  TempDir dir;
  WriteArchive(dir / "a.zra", c.recipe);
  const std::vector<std::string> problems = ArchiveProblems(dir / "a.zra", c.layout);
  if (std::string(c.problem).empty()) {
    EXPECT_TRUE(problems.empty()) << HoldsArchiveInvariants(dir / "a.zra", c.layout).message();
    return;
  }
  bool found = false;
  for (const std::string& line : problems) found = found || line.find(c.problem) != std::string::npos;
  EXPECT_TRUE(found) << "no problem mentions \"" << c.problem << "\"; "
                     << HoldsArchiveInvariants(dir / "a.zra", c.layout).message();
}

INSTANTIATE_TEST_SUITE_P(
    , ArchiveCheck,
    ::testing::Values(
        CheckCase{"Sound", Three(), Layout::AsCreated, ""},
        CheckCase{"GapIsFineAfterReplace", With([](ArchiveRecipe& s) { s.gap_before_data = 8; }), Layout::Any, ""},
        CheckCase{"GapBeforeData", With([](ArchiveRecipe& s) { s.gap_before_data = 8; }), Layout::AsCreated,
                  "offset"},
        CheckCase{"PayloadsReversed", With([](ArchiveRecipe& s) { s.payloads_reversed = true; }), Layout::AsCreated,
                  "offset"},
        CheckCase{"HeaderSize", With([](ArchiveRecipe& s) { s.header_size = 30; }), Layout::Any, "header_size 30"},
        CheckCase{"FirstBlock", With([](ArchiveRecipe& s) { s.entries[2].first_block = 1; }), Layout::Any,
                  "first_block 1, expected 3"},
        CheckCase{"FirstBlockCopy", With([](ArchiveRecipe& s) { s.entries[1].first_block_copy = 0; }), Layout::Any,
                  "first_block_copy 0"},
        CheckCase{"NameOffset", With([](ArchiveRecipe& s) {
                    s.names = std::string("a.txt\0\0b/c.bin\0d\0", 17);
                    s.entries[1].name_offset = 7;
                    s.entries[2].name_offset = 15;
                  }),
                  Layout::Any, "name_offset 7, expected 6"},
        CheckCase{"NameDigests", With([](ArchiveRecipe& s) { s.scrambled_name_digests = true; }), Layout::Any,
                  "digest table 1"},
        CheckCase{"HeaderDigest", With([](ArchiveRecipe& s) { s.without_header_digest = true; }), Layout::Any,
                  "last 16 bytes"},
        CheckCase{"Unreadable", With([](ArchiveRecipe& s) { s.magic = 0x4B595254; }), Layout::Any, "refuses"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

TEST(ArchiveCheckDecode, ReturnsEveryPresentEntry) {
  TempDir dir;
  ArchiveRecipe recipe = Three();
  recipe.codec = CodecKind::Lz4;
  recipe.entries.push_back(MissingFile("gone", 10));
  WriteArchive(dir / "a.zra", recipe);
  const std::map<std::string, std::string> expected = {
      {"a.txt", recipe.entries[0].content}, {"b/c.bin", recipe.entries[1].content}, {"d", ""}};
  EXPECT_TRUE(DecodeArchive(dir / "a.zra", CodecKind::Lz4) == expected);
  EXPECT_THROW(DecodeArchive(dir / "a.zra", CodecKind::Zlib), std::runtime_error);
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// What create leaves out of the tree it packs: the capacity table that an
// unpack wrote at the top (it describes another archive's offsets; one
// deeper down is an ordinary file), and the archive itself when it lies in
// the tree.
TEST(CreateLeavesOutE2E, TheTopLevelCapacityTableAndTheArchiveItself) {
  TempDir tmp;
  tmp.WriteFile("src/a.txt", "a");
  tmp.WriteFile("src/data/zra_extra.bin", "deeper");
  tmp.WriteFile("src/zra_extra.bin", "an old table");
  tmp.WriteFile("src/zz.txt", "z");
  tmp.WriteFile("src/out.zra", "an earlier archive");
  const ToolRun run = RunTool({"-c", "src", "src/out.zra"}, tmp.path());
  EXPECT_TRUE(PrintedExactly(run,
                             {"Reading directory structure", "a.txt (0.00kB)", "data/zra_extra.bin (0.01kB)",
                              "Skipping zra_extra.bin: reserved for the capacity table", "zz.txt (0.00kB)",
                              "Writing headers...", "Compressing files...", " 12.50%: a.txt",
                              " 87.50%: data/zra_extra.bin", "100.00%: zz.txt",
                              Packed(3, 8, tmp / "src/out.zra"), "Done!"},
                             0));
  const std::map<std::string, std::string> stored = DecodeArchive(tmp / "src/out.zra", CodecKind::Zlib);
  EXPECT_EQ(stored, (std::map<std::string, std::string>{
                        {"a.txt", "a"}, {"data/zra_extra.bin", "deeper"}, {"zz.txt", "z"}}));
}

// Unpack, change a file, create again, replace: the new archive bootstraps
// like any other instead of failing on a table that is not its own.
TEST(CreateLeavesOutE2E, AnArchiveMadeFromAnUnpackedTreeCanBeReplacedIn) {
  TempDir tmp;
  tmp.WriteFile("src/0lead.bin", RandomBytes(11 << 20, 1));
  tmp.WriteFile("src/a.txt", TextBytes(5000, 2));
  tmp.WriteFile("src/b.txt", TextBytes(5000, 3));
  tmp.WriteFile("patch/a.txt", TextBytes(7000, 4));
  ASSERT_EQ(RunTool({"-c", "src", "one.zra"}, tmp.path()).exit_status, 0);
  ASSERT_EQ(RunTool({"-r", "patch", "one.zra"}, tmp.path()).exit_status, 0);
  ASSERT_EQ(RunTool({"-u", "one.zra", "tree"}, tmp.path()).exit_status, 0);
  // Unpack leaves the table out; earlier releases wrote it into the tree.
  ASSERT_FALSE(fs::exists(tmp / "tree/zra_extra.bin"));
  tmp.WriteFile("tree/zra_extra.bin", std::string(1572864, '\0'));
  tmp.WriteFile("tree/b.txt", TextBytes(6000, 5));
  ASSERT_EQ(RunTool({"-c", "tree", "two.zra"}, tmp.path()).exit_status, 0);
  const ToolRun replaced = RunTool({"-r", "patch", "two.zra"}, tmp.path());
  EXPECT_EQ(replaced.exit_status, 0) << replaced.out;
  ASSERT_EQ(RunTool({"-u", "two.zra", "again"}, tmp.path()).exit_status, 0);
  EXPECT_EQ(ReadFileBytes(tmp / "again/a.txt"), TextBytes(7000, 4));
  EXPECT_EQ(ReadFileBytes(tmp / "again/b.txt"), TextBytes(6000, 5));
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// A file that cannot be stored stops create and replace before they write
// anything, naming it, instead of leaving it out.
TEST(ScanRefusalE2E, AFileThatCannotBeStoredStopsTheRunBeforeAnyWrite) {
  if (ToolCommand().size() > 1) GTEST_SKIP() << "names with a backslash exist only on the host";
  TempDir tmp;
  tmp.WriteFile("src/0lead.bin", RandomBytes(11 << 20, 1));
  tmp.WriteFile("src/a.txt", "a");
  ASSERT_EQ(RunTool({"-c", "src", "data.zra"}, tmp.path()).exit_status, 0);
  const std::string before = ReadFileBytes(tmp / "data.zra");
  tmp.WriteFile("src/odd\\name.txt", "x");
  const std::string stopped = "Error: Cannot store \"" + BackslashesAsShown(ToolPath("src", "odd\\name.txt")) +
                              "\": its name holds a backslash, which separates levels in an archive";
  EXPECT_TRUE(PrintedExactly(RunTool({"-c", "src", "new.zra"}, tmp.path()), {"Reading directory structure", stopped}, 1));
  EXPECT_FALSE(fs::exists(tmp / "new.zra"));
  EXPECT_TRUE(PrintedExactly(RunTool({"-r", "src", "data.zra"}, tmp.path()),
                             {"Reading file structure...", "Reading directory structure", stopped}, 1));
  EXPECT_TRUE(ReadFileBytes(tmp / "data.zra") == before);
  EXPECT_EQ(tmp.Listing(), (std::set<std::string>{"data.zra", "src/", "src/0lead.bin", "src/a.txt", "src/odd\\name.txt"}));
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// Exact ties print alike in every build: a 128-byte file is 0.125 kB, one
// byte of 32 is 3.125 %; both round to the even neighbour.
TEST(CreateListingE2E, ExactTiesPrintAlikeInEveryBuild) {
  TempDir tmp;
  tmp.WriteFile("src/a", std::string(1, 'a'));
  tmp.WriteFile("src/b", std::string(31, 'b'));
  tmp.WriteFile("one/c", std::string(128, 'c'));
  const ToolRun run = RunTool({"-c", "src", "s.zra"}, tmp.path());
  EXPECT_TRUE(PrintedExactly(run,
                             {"Reading directory structure", "a (0.00kB)", "b (0.03kB)", "Writing headers...",
                              "Compressing files...", "  3.12%: a", "100.00%: b", Packed(2, 32, tmp / "s.zra"), "Done!"},
                             0));
  const ToolRun one = RunTool({"-c", "one", "one.zra"}, tmp.path());
  ASSERT_GE(SplitLines(one.out).size(), 2u);
  EXPECT_EQ(SplitLines(one.out)[1], "c (0.12kB)");
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// A failed write names the archive as the user gave it and the system's
// reason, and leaves no temporary file; a name as long as the system allows
// takes its temporary file too.
TEST(CreateFailureE2E, AFailedWriteNamesTheArchiveAndWhy) {
  if (ToolCommand().size() > 1) GTEST_SKIP() << "a file-size limit would hold for wine's own processes too";
  TempDir tmp;
  tmp.WriteFile("src/a.bin", RandomBytes(300000, 1));
  const ToolRun run = RunTool({"-c", "src", "data.zra"}, tmp.path(), RunLimits{false, 100000});
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_FALSE(SplitLines(run.out).empty());
  EXPECT_EQ(SplitLines(run.out).back(), "Error: Cannot write to file \"data.zra\": File too large");
  EXPECT_EQ(tmp.Listing(), (std::set<std::string>{"src/", "src/a.bin"}));
}

TEST(CreateFailureE2E, AnArchiveNameAsLongAsTheSystemAllows) {
  TempDir tmp;
  tmp.WriteFile("src/a.txt", "a");
  const std::string name = std::string(251, 'n') + ".zra";
  const ToolRun run = RunTool({"-c", "src", name}, tmp.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(tmp.Listing(), (std::set<std::string>{name, "src/", "src/a.txt"}));
}

}  // namespace
}  // namespace zra::test
