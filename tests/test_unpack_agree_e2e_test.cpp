// Every job holds an archive to test's judgement: each archive of the table
// goes through -t, -u, -v, -r, -a and -k.
// - -t says OK exactly when -u succeeds; when -t reports, -u refuses with
//   its message before it writes anything (not even the output directory),
//   or, for a block that decodes to another length, fails when it reaches
//   it; damage that only test looks for (the name digests) leaves -u
//   writing every file.
// - -v lists every entry of every archive -t and -u read.
// - -k refuses exactly what -t calls damaged, with test's lines and count,
//   writing nothing; what it writes tests OK.
// - -r and -a refuse a name that would give test a new problem, with test's
//   line, leaving the archive byte for byte as it was; when they go ahead,
//   -t finds no problem afterwards that it did not find before.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/file_tree.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

struct AgreeCase {
  const char* label;
  ArchiveRecipe recipe;
  std::string test_line;  // a problem line of -t, or "" when it says OK
  std::string error;      // the last line of -u, or "" when it writes every file
  // What only decoding finds fails -u when it reaches the entry, after the
  // files before it; everything else refuses it before the first write.
  bool found_by_decoding = false;
  // The files -r and -a take from their source folder (by default one file
  // named like the first entry); -a also takes kAddedFile.
  Files sources = {};
  std::string replace_error = "";  // the last line of -r, or "" when it goes ahead
  std::string add_error = "";      // the last line of -a, or "" when it goes ahead
};

// A new name -a takes beside a row's sources, which clashes with nothing.
const char* const kAddedFile = "zz-added/new.txt";

std::string AddRefused(const std::string& line) { return "Error: Cannot add to \"a.zra\": " + line; }
std::string ReplaceRefused(const std::string& line) { return "Error: Cannot replace in \"a.zra\": " + line; }
const std::string kNothingToReplace = "Error: Nothing to replace: no file of \"src\" is in the archive";

void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.label; }

// Two entries: `first` of 70000 random bytes (two raw blocks) and `second`,
// a raw file of `second_size` bytes, recorded `shift` bytes into first's data.
ArchiveRecipe Sharing(std::uint64_t shift, std::uint64_t second_size) {
  ArchiveRecipe recipe{.entries = {StoredFile("first", RandomBytes(70000, 1)),
                                   StoredFile("second", RandomBytes(second_size, 1))}};
  recipe.entries[1].offset = BuildArchive(recipe).entries[0].offset + shift;
  return recipe;
}

std::vector<AgreeCase> Cases() {
  const bool windows = ToolIsWindowsBuild();
  std::vector<AgreeCase> cases = {
      {"PlainNames", {.entries = {StoredFile("data/x", "1"), StoredFile("data/y/z", "2"), StoredFile("d", "3")}}, "", ""},
      {"EmptyName", {.entries = {StoredFile("a", "1"), StoredFile("", "2")}}, "Entry 2: its name is empty",
       "Error: Cannot unpack \"\": its name is empty"},
      {"NameEndsInSeparator", {.entries = {StoredFile("a", "1"), StoredFile("b/", "2")}},
       "b/: its name ends in a separator", "Error: Cannot unpack \"b/\": its name ends in a separator"},
      {"NameEndsInBackslash", {.entries = {StoredFile("b\\", "2")}}, BackslashesAsShown("b\\: its name ends in a separator"),
       BackslashesAsShown("Error: Cannot unpack \"b\\\": its name ends in a separator"), false, {{"z", "new"}},
       kNothingToReplace},
      {"LastLevelDot", {.entries = {StoredFile("a/.", "2")}}, "a/.: its last level is \".\", which names a folder",
       "Error: Cannot unpack \"a/.\": its last level is \".\", which names a folder", false, {{"z", "new"}},
       kNothingToReplace},
      // Replacing a file where a name needs a folder keeps the problem.
      {"FileBeforeItsFolder", {.entries = {StoredFile("data", "1"), StoredFile("data/x", "2")}},
       "data: \"data/x\" needs a folder of that name",
       "Error: Cannot unpack \"data\": \"data/x\" needs a folder of that name", false, {},
       ReplaceRefused("data: \"data/x\" needs a folder of that name"),
       AddRefused("data: \"data/x\" needs a folder of that name")},
      {"FileAfterItsFolder", {.entries = {StoredFile("data\\x\\y", "1"), StoredFile("data/x", "2")}},
       BackslashesAsShown("data/x: \"data\\x\\y\" needs a folder of that name"),
       BackslashesAsShown("Error: Cannot unpack \"data/x\": \"data\\x\\y\" needs a folder of that name"), false,
       {{"data/x", "new"}}, ReplaceRefused(BackslashesAsShown("data/x: \"data\\x\\y\" needs a folder of that name")),
       AddRefused(BackslashesAsShown("data/x: \"data\\x\\y\" needs a folder of that name"))},
      {"FolderThroughDotLevels", {.entries = {StoredFile("./data//x", "1"), StoredFile("data", "2")}},
       "data: \"./data//x\" needs a folder of that name",
       "Error: Cannot unpack \"data\": \"./data//x\" needs a folder of that name", false, {{"data", "new"}},
       ReplaceRefused("data: \"./data//x\" needs a folder of that name"),
       AddRefused("data: \"./data//x\" needs a folder of that name")},
      // Not present: no file is written, only the folders its name needs;
      // but replacing it would write one.
      {"AbsentFileWhereAFolderIs", {.entries = {MissingFile("data", 5), StoredFile("data/x", "2")}}, "", "", false, {},
       ReplaceRefused("data: \"data/x\" needs a folder of that name"),
       AddRefused("data: \"data/x\" needs a folder of that name")},
      // A new file where a stored name needs a folder, and a new name that
      // needs a folder where a file is stored.
      {"AddedFileWhereAFolderIs", {.entries = {StoredFile("data/config.ini", "1")}}, "", "", false, {{"data", "new"}},
       kNothingToReplace, AddRefused("data: \"data/config.ini\" needs a folder of that name")},
      {"AddedFolderWhereAFileIs", {.entries = {StoredFile("zz.txt", "1")}}, "", "", false, {{"zz.txt/sub", "new"}},
       kNothingToReplace, AddRefused("zz.txt: \"zz.txt/sub\" needs a folder of that name")},
      // Windows takes names that differ in letter case for one.
      {"AddedFileWhereAFolderIsButForLetterCase", {.entries = {StoredFile("Data/config.ini", "1")}}, "", "", false,
       {{"DATA", "new"}}, kNothingToReplace,
       windows ? AddRefused("DATA: \"Data/config.ini\" needs a folder of that name") : ""},
      {"AddedFileWhereAFolderIsButForLetterCaseBeyondAscii", {.entries = {StoredFile("Caf\xC3\xA9/menu.txt", "1")}},
       "", "", false, {{"CAF\xC3\x89", "new"}}, kNothingToReplace,
       windows ? AddRefused("CAF\xC3\x89: \"Caf\xC3\xA9/menu.txt\" needs a folder of that name") : ""},
      {"SameNameTwice", {.entries = {StoredFile("a/b", "1"), StoredFile("a/b", "2")}},
       "a/b: an earlier entry has the same name", "Error: Cannot unpack \"a/b\": an earlier entry has the same name",
       false, {}, ReplaceRefused("a/b: an earlier entry has the same name"),
       AddRefused("a/b: an earlier entry has the same name")},
      {"SameFileByItsLevels", {.entries = {StoredFile("a/b", "1"), StoredFile("a//b", "2")}},
       "a//b: \"a/b\" names the same file", "Error: Cannot unpack \"a//b\": \"a/b\" names the same file", false, {},
       ReplaceRefused("a//b: \"a/b\" names the same file"), AddRefused("a//b: \"a/b\" names the same file")},
      // Only one entry of the two is written: no file comes twice.
      {"SameNameOnceAbsent", {.entries = {StoredFile("a/b", "1"), MissingFile("a/b", 2)}}, "", "", false, {},
       ReplaceRefused("a/b: an earlier entry has the same name"),
       AddRefused("a/b: an earlier entry has the same name")},
      {"SameNameButForLetterCase", {.entries = {StoredFile("a.txt", "1"), StoredFile("A.TXT", "2")}},
       windows ? "A.TXT: \"a.txt\" names the same file" : "",
       windows ? "Error: Cannot unpack \"A.TXT\": \"a.txt\" names the same file" : "", false, {},
       windows ? ReplaceRefused("A.TXT: \"a.txt\" names the same file") : "",
       windows ? AddRefused("A.TXT: \"a.txt\" names the same file") : ""},
      // Read at its stored length, the raw block also runs into big's data.
      {"RawBlockLongerThanItsFile",
       {.entries = {StoredFile("small", RandomBytes(100, 6)), StoredFile("big", RandomBytes(70000, 7))},
        .codes = std::vector<std::uint16_t>{0, 0, 70000 - 65536}},
       "small: block 1 of 1 is stored raw in 65536 bytes, not 100",
       "Error: Problem decompressing file " + ToolPath("out", "small")},
      // The path is shown with the system's separator between all levels.
      {"RawBlockLongerInAFolder",
       {.entries = {StoredFile("docs/sub/small", RandomBytes(100, 6)), StoredFile("docs/sub/big", RandomBytes(70000, 7))},
        .codes = std::vector<std::uint16_t>{0, 0, 70000 - 65536}},
       "docs/sub/small: block 1 of 1 is stored raw in 65536 bytes, not 100",
       "Error: Problem decompressing file " + ToolPath("out", "docs/sub/small")},
  };
  // A byte of a stored name changed ("b.txt" became "c.txt"): its digests
  // are still those of the old name. Unpack does not need them.
  ArchiveRecipe renamed{.entries = {StoredFile("a.txt", "1"), StoredFile("b.txt", "2")}};
  renamed.names = std::string("a.txt\0c.txt\0", 12);
  cases.push_back({"NameDigestsOfAnotherName", renamed, "c.txt: its digests in both name digest tables do not match the name",
                   ""});
  // A second entry named like the capacity table would be taken for the
  // table once the first is gone.
  EntryRecipe table = StoredFile("zra_extra.bin", TableImage({.zero_filler = true}));
  table.raw = true;
  cases.push_back({"SecondTableEntry",
                   {.entries = {StoredFile("a", "1"), table, StoredFile("zra_extra.bin", "2")}},
                   "zra_extra.bin: a second entry named like the capacity table, taken for the table once the first "
                   "is gone",
                   "Error: Cannot unpack \"zra_extra.bin\": a second entry named like the capacity table, taken for "
                   "the table once the first is gone"});
  // Sizes: of a level, of the whole path (the system's limit, which test
  // judges on the name alone and unpack below "out"), and of the data.
  const std::string level255(255, 'n');
  const std::string level256(256, 'n');
  // The Windows build writes through \\?\ paths, whose limit is 32766.
  const std::size_t limit = windows ? 32766 : 4095;
  std::string deep;
  while (deep.size() <= limit) deep += std::string(250, 'p') + "/";
  deep += "f";
  const std::string path_limit = std::to_string(limit);
  cases.push_back({"LevelOf255Bytes", {.entries = {StoredFile(level255, "1")}}, "", ""});
  cases.push_back({"LevelOf256Bytes", {.entries = {StoredFile("a/" + level256 + "/b", "1")}},
                   "a/" + level256 + "/b: a level of the name is longer than 255 bytes",
                   "Error: Cannot unpack \"a/" + level256 + "/b\": a level of the name is longer than 255 bytes",
                   false, {{"z", "new"}}, kNothingToReplace});
  cases.push_back({"PathPastTheSystemsLimit", {.entries = {StoredFile("a", "1"), StoredFile(deep, "2")}},
                   deep + ": the path would be longer than " + path_limit + " bytes",
                   "Error: Cannot unpack \"" + deep + "\": the path would be longer than " + path_limit + " bytes"});
  // 637 bytes of text in one compressed block, recorded as 600.
  ArchiveRecipe longer{.entries = {StoredFile("a", "1"), StoredFile("x", TextBytes(637, 3))}};
  longer.entries[1].size = 600;
  cases.push_back({"BlockDecodesLongerThanItsSize", longer, "x: block 1 of 1 decodes to 637 bytes, not 600",
                   "Error: Problem decompressing file " + ToolPath("out", "x"), true});
  cases.push_back({"SameDataShared", Sharing(0, 70000), "", ""});
  cases.push_back({"DataPartlyOverlapping", Sharing(65536, 4464), "Entry \"first\" overlaps the data of \"second\"",
                   "Error: Entry \"first\" overlaps the data of \"second\""});
  cases.push_back({"SameOffsetOtherCodes", Sharing(0, 600), "Entry \"first\" overlaps the data of \"second\"",
                   "Error: Entry \"first\" overlaps the data of \"second\""});
  return cases;
}

const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
};

// The problem lines of a quiet -t: all but its summary.
std::set<std::string> TestProblems(const ToolRun& test) {
  std::set<std::string> lines;
  for (const std::string& line : SplitLines(test.out)) {
    if (!line.starts_with("OK: ") && !line.starts_with("Damaged: ")) lines.insert(line);
  }
  return lines;
}

class TestUnpackAgreeE2E : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(TestUnpackAgreeE2E, TestSaysOkExactlyWhenUnpackSucceeds) {
  const AgreeCase& c = GetParam();
  ArchiveRecipe recipe = c.recipe;
  TempDir dir;
  WriteArchive(dir.path() / "a.zra", recipe);
  const ToolRun test = RunTool({"-t", "a.zra"}, dir.path());
  const ToolRun unpack = RunTool({"-u", "a.zra", "out"}, dir.path());
  const std::vector<std::string> test_lines = SplitLines(test.out);
  const std::vector<std::string> unpack_lines = SplitLines(unpack.out);
  if (c.error.empty()) {
    // Unpack writes every file; damage it does not need is test's alone.
    if (c.test_line.empty()) {
      EXPECT_EQ(test.exit_status, 0) << test.out;
      EXPECT_TRUE(!test_lines.empty() && test_lines.back().starts_with("OK: ")) << test.out;
    } else {
      EXPECT_NE(test.exit_status, 0);
      EXPECT_TRUE(has(test_lines, c.test_line)) << test.out;
      EXPECT_TRUE(!test_lines.empty() && test_lines.back().starts_with("Damaged: ")) << test.out;
    }
    EXPECT_EQ(unpack.exit_status, 0) << unpack.out << unpack.err;
    EXPECT_TRUE(has(unpack_lines, "Done!")) << unpack.out;
    return;
  }
  EXPECT_NE(test.exit_status, 0);
  EXPECT_TRUE(has(test_lines, c.test_line)) << test.out;
  EXPECT_TRUE(!test_lines.empty() && test_lines.back().starts_with("Damaged: ")) << test.out;
  EXPECT_EQ(unpack.exit_status, 1);
  EXPECT_TRUE(!unpack_lines.empty() && unpack_lines.back() == c.error) << unpack.out;
  if (!c.found_by_decoding) {
    EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra"})) << "the refused unpack wrote something";
  }
}

TEST_P(TestUnpackAgreeE2E, ListShowsEveryEntry) {
  const AgreeCase& c = GetParam();
  TempDir dir;
  WriteArchive(dir.path() / "a.zra", c.recipe);
  const ToolRun list = RunTool({"-v", "a.zra"}, dir.path());
  EXPECT_EQ(list.exit_status, 0) << list.out << list.err;
  const StoredArchive stored = ParseArchive(ReadFileBytes(dir.path() / "a.zra"));
  for (std::size_t i = 0; i < stored.directory.entries.size(); ++i) {
    const std::string name = BackslashesAsShown(stored.directory.NameOf(i));
    EXPECT_NE(list.out.find("  " + name), std::string::npos) << name << "\n" << list.out;
  }
}

TEST_P(TestUnpackAgreeE2E, CompactRefusesExactlyWhatTestCallsDamaged) {
  const AgreeCase& c = GetParam();
  TempDir dir;
  const BuiltArchive built = WriteArchive(dir.path() / "a.zra", c.recipe);
  const ToolRun test = RunTool({"-q", "-t", "a.zra"}, dir.path());
  const ToolRun compact = RunTool({"-k", "a.zra", "k.zra"}, dir.path());
  const std::vector<std::string> test_lines = SplitLines(test.out);
  const std::vector<std::string> compact_lines = SplitLines(compact.out);
  if (c.test_line.empty()) {
    EXPECT_EQ(compact.exit_status, 0) << compact.out << compact.err;
    const ToolRun retest = RunTool({"-q", "-t", "k.zra"}, dir.path());
    EXPECT_EQ(retest.exit_status, 0) << retest.out;
    EXPECT_TRUE(TestProblems(retest).empty()) << retest.out;
    return;
  }
  EXPECT_EQ(compact.exit_status, 1) << compact.out;
  // Every problem line of test, its count, and the way to keep what unpacks.
  for (const std::string& line : TestProblems(test)) EXPECT_TRUE(has(compact_lines, line)) << line << "\n" << compact.out;
  ASSERT_TRUE(!test_lines.empty() && test_lines.back().starts_with("Damaged: ")) << test.out;
  const std::string count = test_lines.back().substr(9, test_lines.back().find(' ', 9) - 9);
  EXPECT_TRUE(has(compact_lines, "What unpacks can be kept: unpack it (-u, with patterns choosing the files that "
                                 "unpack) and create a new archive of them (-c)"))
      << compact.out;
  EXPECT_TRUE(!compact_lines.empty() &&
              compact_lines.back() == "Error: Archive \"a.zra\" is damaged, nothing was written (problems found: " +
                                          count + ")")
      << compact.out;
  EXPECT_TRUE(ReadFileBytes(dir.path() / "a.zra") == std::string(built.bytes.begin(), built.bytes.end()));
  EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra"})) << "the refused compact wrote something";
}

// The recipe with a capacity table behind its entries, when it has none:
// the edits' first run would otherwise need 10 MiB of stored files to move.
ArchiveRecipe WithTable(ArchiveRecipe recipe) {
  for (const EntryRecipe& entry : recipe.entries) {
    if (entry.name == "zra_extra.bin") return recipe;
  }
  EntryRecipe table = StoredFile("zra_extra.bin", TableImage({.zero_filler = true}));
  table.raw = true;
  if (recipe.names) {
    table.name_offset = recipe.names->size();
    *recipe.names += std::string("zra_extra.bin\0", 14);
  }
  // Its blocks are raw and full: code 0 each.
  if (recipe.codes) recipe.codes->resize(recipe.codes->size() + (table.content.size() + 65535) / 65536, 0);
  const std::uint64_t data_before = BuildArchive(recipe).directory_end;
  recipe.entries.push_back(std::move(table));
  // Offsets the row gives stay where they were in the data, which now
  // begins behind a longer directory.
  const std::uint64_t data_after = BuildArchive(recipe).directory_end;
  for (EntryRecipe& entry : recipe.entries) {
    if (entry.offset) *entry.offset += data_after - data_before;
  }
  return recipe;
}

// -r with the row's sources, and -a with those and one new file.
TEST_P(TestUnpackAgreeE2E, EditsRefuseANewProblemAndAddNone) {
  const AgreeCase& c = GetParam();
  const ArchiveRecipe recipe = WithTable(c.recipe);
  Files sources = c.sources;
  if (sources.empty()) sources[c.recipe.entries.front().name] = "new";
  struct Edit {
    const char* option;
    std::string error;
    bool adds;
  };
  for (const Edit& edit : {Edit{"-r", c.replace_error, false}, Edit{"-a", c.add_error, true}}) {
    SCOPED_TRACE(edit.option);
    TempDir dir;
    const BuiltArchive built = WriteArchive(dir.path() / "a.zra", recipe);
    Files tree = sources;
    if (edit.adds) tree[kAddedFile] = "added";
    WriteTree(dir.path() / "src", tree);
    const std::set<std::string> before = TestProblems(RunTool({"-q", "-t", "a.zra"}, dir.path()));
    const ToolRun run = RunTool({edit.option, "src", "a.zra"}, dir.path());
    const std::vector<std::string> lines = SplitLines(run.out);
    if (!edit.error.empty()) {
      EXPECT_EQ(run.exit_status, 1) << run.out;
      EXPECT_TRUE(!lines.empty() && lines.back() == edit.error) << run.out;
      EXPECT_TRUE(ReadFileBytes(dir.path() / "a.zra") == std::string(built.bytes.begin(), built.bytes.end()))
          << "the refused run changed the archive";
      continue;
    }
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    const ToolRun after = RunTool({"-q", "-t", "a.zra"}, dir.path());
    for (const std::string& line : TestProblems(after)) {
      EXPECT_TRUE(before.contains(line)) << "new problem: " << line << "\n" << after.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, TestUnpackAgreeE2E, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AgreeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test
