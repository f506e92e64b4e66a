// Test and unpack agree: every archive of the table goes through -t and -u,
// and -t says OK exactly when -u succeeds; when -t reports, -u refuses with
// its message before it writes anything (not even the output directory), or,
// for a block that decodes to another length, fails when it reaches it.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

struct AgreeCase {
  const char* label;
  ArchiveRecipe recipe;
  std::string test_line;  // the problem line of -t, or "" when it says OK
  std::string error;      // the error of -u, or "" when it succeeds
  // What only decoding finds fails -u when it reaches the entry, after the
  // files before it; everything else refuses it before the first write.
  bool found_by_decoding = false;
};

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
  std::vector<AgreeCase> cases = {
      {"PlainNames", {.entries = {StoredFile("data/x", "1"), StoredFile("data/y/z", "2"), StoredFile("d", "3")}}, "", ""},
      {"EmptyName", {.entries = {StoredFile("a", "1"), StoredFile("", "2")}}, "Entry 2: its name is empty",
       "Error: Cannot unpack \"\": its name is empty"},
      {"NameEndsInSeparator", {.entries = {StoredFile("a", "1"), StoredFile("b/", "2")}},
       "b/: its name ends in a separator", "Error: Cannot unpack \"b/\": its name ends in a separator"},
      {"NameEndsInBackslash", {.entries = {StoredFile("b\\", "2")}}, BackslashesAsShown("b\\: its name ends in a separator"),
       BackslashesAsShown("Error: Cannot unpack \"b\\\": its name ends in a separator")},
      {"LastLevelDot", {.entries = {StoredFile("a/.", "2")}}, "a/.: its last level is \".\", which names a folder",
       "Error: Cannot unpack \"a/.\": its last level is \".\", which names a folder"},
      {"FileBeforeItsFolder", {.entries = {StoredFile("data", "1"), StoredFile("data/x", "2")}},
       "data: \"data/x\" needs a folder of that name",
       "Error: Cannot unpack \"data\": \"data/x\" needs a folder of that name"},
      {"FileAfterItsFolder", {.entries = {StoredFile("data\\x\\y", "1"), StoredFile("data/x", "2")}},
       BackslashesAsShown("data/x: \"data\\x\\y\" needs a folder of that name"),
       BackslashesAsShown("Error: Cannot unpack \"data/x\": \"data\\x\\y\" needs a folder of that name")},
      {"FolderThroughDotLevels", {.entries = {StoredFile("./data//x", "1"), StoredFile("data", "2")}},
       "data: \"./data//x\" needs a folder of that name",
       "Error: Cannot unpack \"data\": \"./data//x\" needs a folder of that name"},
      // Not present: no file is written, only the folders its name needs.
      {"AbsentFileWhereAFolderIs", {.entries = {MissingFile("data", 5), StoredFile("data/x", "2")}}, "", ""},
      {"SameNameTwice", {.entries = {StoredFile("a/b", "1"), StoredFile("a/b", "2")}}, "", ""},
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
  // Sizes: of a level, of the whole path (the system's limit, which test
  // judges on the name alone and unpack below "out"), and of the data.
  const std::string level255(255, 'n');
  const std::string level256(256, 'n');
  // The Windows build writes through \\?\ paths, whose limit is 32766.
  const std::size_t limit = ToolIsWindowsBuild() ? 32766 : 4095;
  std::string deep;
  while (deep.size() <= limit) deep += std::string(250, 'p') + "/";
  deep += "f";
  const std::string path_limit = std::to_string(limit);
  cases.push_back({"LevelOf255Bytes", {.entries = {StoredFile(level255, "1")}}, "", ""});
  cases.push_back({"LevelOf256Bytes", {.entries = {StoredFile("a/" + level256 + "/b", "1")}},
                   "a/" + level256 + "/b: a level of the name is longer than 255 bytes",
                   "Error: Cannot unpack \"a/" + level256 + "/b\": a level of the name is longer than 255 bytes"});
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
  const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  if (c.test_line.empty()) {
    EXPECT_EQ(test.exit_status, 0) << test.out;
    EXPECT_TRUE(!test_lines.empty() && test_lines.back().starts_with("OK: ")) << test.out;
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

INSTANTIATE_TEST_SUITE_P(, TestUnpackAgreeE2E, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AgreeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test
