// Unpack, test and list of the entries that patterns select, through the
// built tool: which files come out, the lines printed, and a pattern that
// selects nothing refusing the run before anything is written.

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

// These tests run the built tool on a small archive with one to four patterns, or none, and
// compare its exit status, its printed lines and the files left on disk with what the patterns
// should select. The six entries returned here are the common data: the SelectionE2E fixture packs
// them into a.zra in a temporary directory, and the expected percentages, byte totals and paths
// are worked out from their names and sizes. The SelectionLevelsE2E tests build archives of their
// own, with names chosen to sit close to a match. The list is built once and handed out by
// reference, so tests also index it by position and compare unpacked bytes with it.
const std::vector<EntryRecipe>& Entries() {
  static const std::vector<EntryRecipe> entries = {
      StoredFile("config/Game Settings.ini", TextBytes(3000, 1)),
      StoredFile("config/game.xml", TextBytes(1000, 2)),
      StoredFile("textures/ui/button.dds", RandomBytes(5000, 3)),
      StoredFile("textures/ui/icons/map.dds", TextBytes(7000, 4)),
      StoredFile("textures/wall.dds", TextBytes(80000, 5)),
      StoredFile("readme.txt", "read me"),
  };
  return entries;
}

class SelectionE2E : public ::testing::Test {
 protected:
  // Runs before each test, so one that damages or unpacks the archive cannot affect the next.
  void SetUp() override { built_ = WriteArchive(dir_ / "a.zra", {.entries = Entries()}); }

  TempDir dir_;
  // Keeps the archive's bytes and entry offsets, so a test can change a byte inside a chosen
  // entry.
  BuiltArchive built_;
};

struct UnpackCase {
  // Becomes the last part of the test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  const char* label;
  std::vector<std::string> patterns;
  std::set<std::string> files;  // below out/, directories with '/'
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.label; }

// SelectionE2E already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class SelectedUnpackE2E : public SelectionE2E, public ::testing::WithParamInterface<UnpackCase> {};

// The output tree gets the selected files and the levels their names need.
TEST_P(SelectedUnpackE2E, WritesOnlyTheSelectedFiles) {
  const UnpackCase& c = GetParam();
  std::vector<std::string> args = {"-u", "a.zra", "out"};
  args.insert(args.end(), c.patterns.begin(), c.patterns.end());
  const ToolRun run = RunTool(args, dir_.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  // The whole tree is compared, so an unselected file or a needless folder fails the test just as
  // a missing file does.
  std::set<std::string> expected = {"a.zra", "out/"};
  for (const std::string& file : c.files) expected.insert("out/" + file);
  EXPECT_EQ(dir_.Listing(), expected);
  for (const EntryRecipe& entry : Entries()) {
    // Directories in c.files match no entry name and so get no content check; the listing above
    // covers them.
    if (c.files.count(entry.name) != 0) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 80000 bytes; the entry's
      // name is shown instead.
      EXPECT_TRUE(ReadFileBytes(dir_ / ("out/" + entry.name)) == entry.content) << entry.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    , SelectedUnpackE2E,
    ::testing::Values(
        UnpackCase{"OneName", {"config/Game Settings.ini"}, {"config/", "config/Game Settings.ini"}},
        UnpackCase{"AFolder",
                   {"textures/ui/"},
                   {"textures/", "textures/ui/", "textures/ui/button.dds", "textures/ui/icons/", "textures/ui/icons/map.dds"}},
        UnpackCase{"StarAndTwoStars",
                   {"*.txt", "textures/**.dds"},
                   {"readme.txt", "textures/", "textures/ui/", "textures/ui/button.dds", "textures/ui/icons/",
                    "textures/ui/icons/map.dds", "textures/wall.dds"}},
        UnpackCase{"QuestionAndSet", {"config/gam?.[wx]ml"}, {"config/", "config/game.xml"}},
        UnpackCase{"Overlapping", {"config", "config/game.xml"},
                   {"config/", "config/Game Settings.ini", "config/game.xml"}}),
    [](const ::testing::TestParamInfo<UnpackCase>& info) { return std::string(info.param.label); });

// Progress counts the selected files only; the summary names what was written.
TEST_F(SelectionE2E, ProgressAndSummaryCountTheSelectedFiles) {
  const ToolRun run = RunTool({"-u", "a.zra", "out", "config"}, dir_.path());
  // The selection is 3000 + 1000 bytes: 3000 / 4000 gives 75.00%, and 4000 / 1024 = 3.906 is shown
  // as 3.9 KiB. Counting the whole archive would make both percentages far smaller.
  EXPECT_TRUE(PrintedExactly(run,
                             {"Reading file structure...", "Creating directory structure. Please wait, it may take a while",
                              "Creating: config/", "", "Collecting size data...", "", "Extracting files...",
                              " 75.00%: config/Game Settings.ini", "100.00%: config/game.xml",
                              "Unpacked 2 files, 3.9 KiB", "Done!"},
                             0));
}

// Every pattern must select a file; one that selects none stops the run
// before anything is written. Letter case counts on Linux, not on Windows.
TEST_F(SelectionE2E, APatternThatSelectsNothingRefusesTheRun) {
  struct Case {
    std::vector<std::string> args;
    const char* pattern;
  };
  // In the first case "config" matches, yet "*.dds" still stops the run: a single star stays
  // within one level and no .dds file is at the top. "textures/u" is only part of the level name
  // "ui", which is not enough. "[!a-z]*" finds nothing because every stored name starts with a
  // lower-case letter.
  for (const Case& c : {Case{{"-u", "a.zra", "out", "config", "*.dds"}, "*.dds"},
                        Case{{"-u", "a.zra", "out", "textures/u"}, "textures/u"},
                        Case{{"-t", "a.zra", "readme.txt", "nothing/"}, "nothing/"},
                        Case{{"-v", "a.zra", "[!a-z]*"}, "[!a-z]*"}}) {
    const ToolRun run = RunTool(c.args, dir_.path());
    std::vector<std::string> lines;
    // List does not print this line before the error, unlike test and unpack.
    if (c.args[0] != "-v") lines.push_back("Reading file structure...");
    lines.push_back(std::string("Error: No file of the archive matches \"") + c.pattern + "\"");
    EXPECT_TRUE(PrintedExactly(run, lines, 1));
    EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra"}));
  }
  const ToolRun run = RunTool({"-u", "a.zra", "out", "CONFIG/game.XML"}, dir_.path());
  if (ToolIsWindowsBuild()) {
    EXPECT_EQ(run.exit_status, 0) << run.out;
    // The file comes out under its stored spelling, not the pattern's.
    EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra", "out/", "out/config/", "out/config/game.xml"}));
  } else {
    EXPECT_TRUE(PrintedExactly(
        run, {"Reading file structure...", "Error: No file of the archive matches \"CONFIG/game.XML\""}, 1));
    EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"a.zra"}));
  }
}

// Only the selected entries' blocks are read: a damaged entry that is not
// selected is never seen by unpack or test.
TEST_F(SelectionE2E, BlocksOfOtherEntriesAreNotRead) {
  std::vector<std::uint8_t> bytes = built_.bytes;
  // XOR with a non-zero value is sure to change the byte, and at() throws if the offset lies
  // outside the archive.
  bytes.at(static_cast<std::size_t>(built_.entries[4].offset + 20)) ^= 0x5A;  // textures/wall.dds
  {
    std::ofstream out(dir_ / "a.zra", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Shows that the damage is noticed when everything is tested; without this, the passing runs
  // below would prove nothing.
  EXPECT_EQ(RunTool({"-t", "a.zra"}, dir_.path()).exit_status, 1);
  // 1000 of the 1007 selected bytes are done after game.xml, which gives 99.30%.
  EXPECT_TRUE(PrintedExactly(RunTool({"-t", "a.zra", "config/game.xml", "readme.txt"}, dir_.path()),
                             {"Reading file structure...", "Testing files...", " 99.30%: config/game.xml",
                              "100.00%: readme.txt", "OK: 2 files, 1007 bytes"},
                             0));
  const ToolRun run = RunTool({"-u", "a.zra", "out", "textures/ui"}, dir_.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
}

// List shows the selected rows and their totals.
TEST_F(SelectionE2E, ListShowsTheSelectedRows) {
  const ToolRun run = RunTool({"-v", "a.zra", "textures/ui/**"}, dir_.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::vector<std::string> lines = SplitLines(run.out);
  // The lines are a heading, two rows, the totals and the codec; the count must hold before they
  // are indexed.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_NE(lines[1].find("  textures/ui/button.dds"), std::string::npos);
  EXPECT_NE(lines[2].find("  textures/ui/icons/map.dds"), std::string::npos);
  // rfind with position 0 is a prefix test; 5000 + 7000 = 12000 bytes, while the stored size that
  // follows is left open.
  EXPECT_EQ(lines[3].rfind("2 files, 12000 bytes, ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "Codec: zlib");
}

// "**/" takes whole levels only, through the tool: list and unpack select
// the same names.
TEST(SelectionLevelsE2E, TwoStarsAsALevelTakeWholeLevels) {
  TempDir dir;
  // "a/xb", "ab" and "textures/bigmap.dds" are the near misses: each ends like a wanted name, but
  // not at a level boundary.
  const std::vector<std::string> names = {"a/b", "a/x/b", "a/x/y/b", "a/xb", "ab", "b", "textures/bigmap.dds",
                                          "textures/map.dds", "textures/ui/map.dds"};
  ArchiveRecipe recipe;
  for (const std::string& name : names) recipe.entries.push_back(StoredFile(name, "content of " + name));
  WriteArchive(dir / "a.zra", recipe);
  struct Case {
    const char* pattern;
    std::vector<std::string> listed;
  };
  for (const Case& c : {Case{"**/b", {"a/b", "a/x/b", "a/x/y/b", "b"}}, Case{"a/**/b", {"a/b", "a/x/b", "a/x/y/b"}},
                        Case{"textures/**/map.dds", {"textures/map.dds", "textures/ui/map.dds"}},
                        Case{"textures/**.dds", {"textures/bigmap.dds", "textures/map.dds", "textures/ui/map.dds"}}}) {
    SCOPED_TRACE(c.pattern);
    const ToolRun run = RunTool({"-v", "a.zra", c.pattern}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    std::vector<std::string> listed;
    for (const std::string& line : SplitLines(run.out)) {
      for (const std::string& name : names) {
        // The two spaces before the name column keep "b" from matching the row of "a/b". Names are
        // gathered in row order, so the comparison below checks the order as well.
        if (line.ends_with("  " + name)) listed.push_back(name);
      }
    }
    EXPECT_EQ(listed, c.listed) << run.out;
  }
  const ToolRun unpack = RunTool({"-u", "a.zra", "out", "textures/**/map.dds"}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra", "out/", "out/textures/", "out/textures/map.dds",
                                                   "out/textures/ui/", "out/textures/ui/map.dds"}));
}

// With entries "a" and "a/b", a run that takes "a" alone makes no folder
// "a": it is not refused for "a/b", which it does not write; taking both is.
TEST(SelectionLevelsE2E, AClashWithAnEntryNotTakenDoesNotCount) {
  TempDir dir;
  WriteArchive(dir / "a.zra", {.entries = {StoredFile("a", "file a"), StoredFile("a/b", "file b")}});
  // The brackets make a pattern that matches the name "a" alone; the 6 bytes are those of "file
  // a".
  EXPECT_TRUE(PrintedExactly(RunTool({"-t", "a.zra", "[a]"}, dir.path()),
                             {"Reading file structure...", "Testing files...", "100.00%: a", "OK: 1 files, 6 bytes"}, 0));
  const ToolRun unpack = RunTool({"-u", "a.zra", "out", "[a]"}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra", "out/", "out/a"}));
  EXPECT_EQ(ReadFileBytes(dir / "out/a"), "file a");
  const std::string refused = "Error: Cannot unpack \"a\": \"a/b\" needs a folder of that name";
  const ToolRun both = RunTool({"-u", "a.zra", "out2", "[a]", "a/b"}, dir.path());
  EXPECT_EQ(both.exit_status, 1);
  EXPECT_EQ(SplitLines(both.out).back(), refused) << both.out;
  // Plain "a" also selects what lies below a folder of that name, as "config" does above, so "a/b"
  // is taken too and the clash counts.
  const ToolRun test_both = RunTool({"-t", "a.zra", "a"}, dir.path());
  EXPECT_NE(test_both.exit_status, 0) << test_both.out;
}

}  // namespace
}  // namespace zra::test
