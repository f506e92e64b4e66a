// The undo history through the built tool: a chain of edits taken back step
// by step, several at once and all, each time to the archive byte for byte
// as it was; a history that no longer applies (the archive written anew, a
// copy put in its place); a damaged history; what compact and forget do
// with it.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/file_tree.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStale =
    "The archive changed since its last recorded edit (another program wrote it): the history cannot be applied";

// The tree of the archive: more than 10 MiB of leading data, which the
// first replace moves to make room, and files of both kinds of blocks.
Files GameTree() {
  return {{"0lead.bin", RandomBytes(11 << 20, 1)},
          {"a.txt", TextBytes(200000, 2)},
          {"b.bin", RandomBytes(90000, 3)},
          {"c/d.txt", TextBytes(50000, 4)}};
}

class UndoE2E : public ::testing::TestWithParam<const char*> {
 protected:
  // The codec option of the run ("" or "-l") before `args`.
  ToolRun Run(std::vector<std::string> args) const {
    if (std::string(GetParam()) != "") args.insert(args.begin(), GetParam());
    return RunTool(args, dir_.path());
  }
  std::string Archive() const { return ReadFileBytes(dir_ / "a.zra"); }
  bool HasHistory() const { return fs::exists(dir_ / "a.zra-undo"); }
  // Makes a.zra from GameTree and gives back its bytes.
  std::string Create() const {
    WriteTree(dir_ / "game", GameTree());
    EXPECT_EQ(Run({"-q", "-c", "game", "a.zra"}).exit_status, 0);
    return Archive();
  }
  // Runs edit `job` (-r or -a) of folder `mod` holding `files`; gives back
  // the archive's bytes after it.
  std::string Edit(const char* job, const std::string& mod, const Files& files) const {
    WriteTree(dir_ / mod, files);
    const ToolRun run = Run({"-q", job, mod, "a.zra"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    return Archive();
  }
  std::vector<std::string> Listed() const { return SplitLines(Run({"-v", "a.zra"}).out); }

  TempDir dir_;
};

// The mods of the chain: a replace (the first: it moves the leading data),
// an add with new files and a changed one, a replace that grows a file.
const Files kMod1 = {{"a.txt", RandomBytes(150000, 11)}, {"b.bin", RandomBytes(90000, 12)}};
const Files kMod2 = {{"new/e.txt", TextBytes(30000, 13)}, {"c/d.txt", TextBytes(50000, 14)}, {"z.bin", ""}};
const Files kMod3 = {{"a.txt", RandomBytes(400000, 15)}};

TEST_P(UndoE2E, EditsAreTakenBackOneByOneSeveralAtOnceAndAllToTheBytesBeforeThem) {
  const std::string created = Create();
  ASSERT_FALSE(HasHistory()) << "create records nothing";
  const std::string after1 = Edit("-r", "mod1", kMod1);
  const std::string after2 = Edit("-a", "mod2", kMod2);
  const std::string after3 = Edit("-r", "mod3", kMod3);
  ASSERT_NE(after2, after3);
  // A delete and a rename, which change only the directory.
  ASSERT_EQ(Run({"-q", "-d", "a.zra", "b.bin"}).exit_status, 0);
  const std::string after4 = Archive();
  ASSERT_EQ(Run({"-q", "-m", "a.zra", "c", "cc"}).exit_status, 0);
  const std::string after5 = Archive();
  ASSERT_NE(after4, after5);

  // The listing ends with the history, the last edit first.
  const std::vector<std::string> listed = Listed();
  ASSERT_GE(listed.size(), 6u);
  const auto from_end = [&](std::size_t k) { return listed[listed.size() - k]; };
  EXPECT_TRUE(from_end(6).starts_with("Undo history \"a.zra-undo\": 5 edits, ")) << from_end(6);
  EXPECT_TRUE(from_end(5).starts_with("  1  rename 1 file: \"c\" to \"cc\", ")) << from_end(5);
  EXPECT_TRUE(from_end(4).starts_with("  2  delete 1 file: \"b.bin\", ")) << from_end(4);
  EXPECT_TRUE(from_end(3).starts_with("  3  replace 1 file from \"mod3\", ")) << from_end(3);
  EXPECT_TRUE(from_end(2).starts_with("  4  add 3 files from \"mod2\", ")) << from_end(2);
  EXPECT_TRUE(from_end(1).starts_with("  5  replace 2 files from \"mod1\", ")) << from_end(1);

  struct Step {
    std::vector<std::string> args;
    std::string line;
    const std::string* bytes;  // what the archive is afterwards
  };
  const std::vector<Step> steps = {
      {{"-q", "-b", "a.zra"}, "Took back 1 edit of \"a.zra\" (4 left to take back)", &after4},
      {{"-q", "-b", "a.zra", "1"}, "Took back 1 edit of \"a.zra\" (3 left to take back)", &after3},
      {{"-q", "-b", "a.zra", "1"}, "Took back 1 edit of \"a.zra\" (2 left to take back)", &after2},
      {{"-q", "-b", "a.zra", "1"}, "Took back 1 edit of \"a.zra\" (1 left to take back)", &after1},
      {{"-q", "-b", "a.zra", "all"}, "Took back 1 edit of \"a.zra\" (0 left to take back)", &created},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_TRUE(PrintedExactly(Run(step.args), {step.line}, 0));
    EXPECT_TRUE(Archive() == *step.bytes);
    EXPECT_EQ(Run({"-t", "a.zra"}).exit_status, 0);
  }
  EXPECT_FALSE(HasHistory()) << "every step taken back";
  EXPECT_TRUE(PrintedExactly(Run({"-b", "a.zra"}), {"Error: \"a.zra\" has no recorded edits to take back"}, 1));

  // The same edits again, taken back two at once, then all the rest.
  EXPECT_TRUE(Edit("-r", "mod1", kMod1) == after1);
  EXPECT_TRUE(Edit("-a", "mod2", kMod2) == after2);
  EXPECT_TRUE(Edit("-r", "mod3", kMod3) == after3);
  EXPECT_TRUE(PrintedExactly(Run({"-b", "a.zra", "4"}), {"Error: \"a.zra\" has only 3 edits to take back"}, 1));
  EXPECT_TRUE(Archive() == after3) << "a refused undo writes nothing";
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra", "2"}), {"Took back 2 edits of \"a.zra\" (1 left to take back)"}, 0));
  EXPECT_TRUE(Archive() == after1);
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra", "all"}), {"Took back 1 edit of \"a.zra\" (0 left to take back)"}, 0));
  EXPECT_TRUE(Archive() == created);
  EXPECT_EQ(Run({"-t", "a.zra"}).exit_status, 0);
}

TEST_P(UndoE2E, AHistoryThatNoLongerAppliesIsRefusedAndTheNextEditRemovesIt) {
  const std::string created = Create();
  const std::string after1 = Edit("-r", "mod1", kMod1);
  Edit("-r", "mod3", kMod3);
  const std::string history = ReadFileBytes(dir_ / "a.zra-undo");
  // Another archive of the game, from elsewhere.
  Files other = GameTree();
  other["more.txt"] = TextBytes(1000, 5);
  WriteTree(dir_ / "other", other);
  ASSERT_EQ(Run({"-q", "-c", "other", "copy.zra"}).exit_status, 0);
  const std::string copy = ReadFileBytes(dir_ / "copy.zra");

  struct Case {
    const char* label;
    std::function<void()> rewrite;
  };
  for (const Case& c : std::vector<Case>{
           {"a copy from elsewhere",
            [&] { fs::copy_file(dir_ / "copy.zra", dir_ / "a.zra", fs::copy_options::overwrite_existing); }},
           // Written anew by a create whose history went elsewhere (here:
           // put back afterwards).
           {"written anew by create", [&] { ASSERT_EQ(Run({"-q", "-c", "other", "a.zra"}).exit_status, 0); }},
       }) {
    SCOPED_TRACE(c.label);
    c.rewrite();
    WriteBytes(dir_ / "a.zra-undo", history);
    const std::string rewritten = Archive();
    EXPECT_TRUE(PrintedExactly(Run({"-b", "a.zra"}), {std::string("Error: ") + kStale}, 1));
    EXPECT_TRUE(Archive() == rewritten) << "a refused undo writes nothing";
    EXPECT_TRUE(ReadFileBytes(dir_ / "a.zra-undo") == history);
    const std::vector<std::string> listed = Listed();
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(listed[listed.size() - 3], std::string("  ") + kStale);
  }
  // The next edit removes it in one line, and records itself alone.
  WriteTree(dir_ / "mod4", {{"b.bin", RandomBytes(1000, 16)}});
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-r", "mod4", "a.zra"}),
                             {"Removed \"a.zra-undo\": the archive changed since its last recorded edit (another "
                              "program wrote it)",
                              "Replaced 1 of 1 file (1 in place, 0 moved to the end)"},
                             0));
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra", "all"}), {"Took back 1 edit of \"a.zra\" (0 left to take back)"}, 0));
  EXPECT_TRUE(Archive() == copy);

  // A copy of the archive as it was before its last edit (a backup put
  // back): the history still applies up to there.
  WriteBytes(dir_ / "a.zra", after1);
  WriteBytes(dir_ / "a.zra-undo", history);
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra"}), {"Took back 1 edit of \"a.zra\" (0 left to take back)"}, 0));
  EXPECT_TRUE(Archive() == created);

  // Create over the archive removes the history, saying so.
  Edit("-r", "mod1", kMod1);
  const ToolRun create = Run({"-q", "-c", "game", "a.zra"});
  ASSERT_EQ(create.exit_status, 0);
  EXPECT_EQ(SplitLines(create.out).front(),
            "Removed \"a.zra-undo\": the archive was written anew, so its 1 recorded edit can no longer be taken back");
  EXPECT_FALSE(HasHistory());
}

TEST_P(UndoE2E, ADamagedHistoryStopsNoJobAndOnlyTheStepsAboveTheDamageAreTakenBack) {
  Create();
  const std::string after1 = Edit("-r", "mod1", kMod1);
  const std::uint64_t first_step = fs::file_size(dir_ / "a.zra-undo");
  const std::string after2 = Edit("-a", "mod2", kMod2);
  const std::string after3 = Edit("-r", "mod3", kMod3);
  const std::string history = ReadFileBytes(dir_ / "a.zra-undo");

  struct Case {
    const char* label;
    std::string history;
    const char* damaged_line;  // what list says below the steps it shows
    std::vector<std::string> shown;  // the steps list shows, from the top
  };
  std::string flipped = history;
  flipped[first_step / 2] ^= 0x40;  // in the oldest step's saved bytes
  std::string torn = history.substr(0, history.size() - 100);
  const std::vector<Case> cases = {
      {"a byte of the oldest step", flipped, "  and 1 step below, damaged: not to be taken back, the next edit drops them",
       {"  1  replace 1 file from \"mod3\", ", "  2  add 3 files from \"mod2\", "}},
      {"no history at all", "not an undo history",
       "  and 1 step below, damaged: not to be taken back, the next edit drops them", {}},
      {"the newest step cut short", torn,
       "  and 3 steps below, damaged: not to be taken back, the next edit drops them", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteBytes(dir_ / "a.zra", after3);
    WriteBytes(dir_ / "a.zra-undo", c.history);
    // Test, unpack and list go on as without a history.
    EXPECT_EQ(Run({"-t", "a.zra"}).exit_status, 0);
    fs::remove_all(dir_ / "out");
    EXPECT_EQ(Run({"-q", "-u", "a.zra", "out"}).exit_status, 0);
    const ToolRun list = Run({"-v", "a.zra"});
    EXPECT_EQ(list.exit_status, 0);
    const std::vector<std::string> lines = SplitLines(list.out);
    ASSERT_GE(lines.size(), c.shown.size() + 2);
    EXPECT_EQ(lines.back(), c.damaged_line);
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_TRUE(lines[lines.size() - 1 - c.shown.size() + i].starts_with(c.shown[i]))
          << lines[lines.size() - 1 - c.shown.size() + i];
    }
    EXPECT_TRUE(ReadFileBytes(dir_ / "a.zra-undo") == c.history) << "only an edit changes the history";
  }

  // Above the damage, steps are taken back; the next edit drops the rest.
  WriteBytes(dir_ / "a.zra-undo", flipped);
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra", "2"}), {"Took back 2 edits of \"a.zra\" (0 left to take back)"}, 0));
  EXPECT_TRUE(Archive() == after1);
  WriteBytes(dir_ / "a.zra", after3);
  WriteBytes(dir_ / "a.zra-undo", flipped);
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra", "3"}), {"Error: \"a.zra\" has only 2 edits to take back"}, 1));
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra"}), {"Took back 1 edit of \"a.zra\" (1 left to take back)"}, 0));
  EXPECT_TRUE(Archive() == after2);
  WriteTree(dir_ / "mod4", {{"b.bin", RandomBytes(1000, 16)}});
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-r", "mod4", "a.zra"}),
                             {"Dropped 1 step of \"a.zra-undo\" that could not be taken back: damaged",
                              "Replaced 1 of 1 file (1 in place, 0 moved to the end)"},
                             0));
  EXPECT_TRUE(PrintedExactly(Run({"-q", "-b", "a.zra", "all"}), {"Took back 2 edits of \"a.zra\" (0 left to take back)"}, 0));
  EXPECT_TRUE(Archive() == after1) << "back to where the damage began";
}

TEST_P(UndoE2E, CompactInPlaceAndForgetRemoveTheHistoryCompactElsewhereKeepsIt) {
  Create();
  Edit("-r", "mod1", kMod1);
  const std::string after2 = Edit("-r", "mod3", kMod3);
  const std::string history = ReadFileBytes(dir_ / "a.zra-undo");

  EXPECT_EQ(Run({"-q", "-k", "a.zra", "small.zra"}).exit_status, 0);
  EXPECT_TRUE(ReadFileBytes(dir_ / "a.zra-undo") == history);
  EXPECT_FALSE(fs::exists(dir_ / "small.zra-undo"));

  EXPECT_TRUE(PrintedExactly(Run({"-b", "a.zra", "forget"}),
                             {"Removed \"a.zra-undo\": its 2 recorded edits can no longer be taken back; the archive is "
                              "unchanged"},
                             0));
  EXPECT_TRUE(Archive() == after2);
  EXPECT_FALSE(HasHistory());

  Edit("-r", "mod1", kMod1);
  const ToolRun compact = Run({"-q", "-k", "a.zra"});
  ASSERT_EQ(compact.exit_status, 0);
  EXPECT_EQ(SplitLines(compact.out).front(),
            "Removed \"a.zra-undo\": compacting rewrites the archive, so its 1 recorded edit can no longer be taken "
            "back");
  EXPECT_FALSE(HasHistory());
}

INSTANTIATE_TEST_SUITE_P(Codecs, UndoE2E, ::testing::Values("", "-l"),
                         [](const auto& info) { return std::string(info.param[0] == '\0' ? "Zlib" : "Lz4"); });

}  // namespace
}  // namespace zra::test
