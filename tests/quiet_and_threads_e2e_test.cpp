// -q and -j through the built tool: a quiet run prints only its summary
// (and warnings, errors and hints), and every thread count writes the same
// archive and prints the same lines.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

// Two random files (stored raw, so the sizes are those of every codec
// release) and an empty one.
void WriteSources(const TempDir& dir) {
  dir.WriteFile("src/a.bin", RandomBytes(3000, 1));
  dir.WriteFile("src/d/b.bin", RandomBytes(200000, 2));
  dir.WriteFile("src/d/e/empty", "");
}

TEST(QuietE2E, EachJobPrintsOnlyItsSummary) {
  TempDir dir;
  WriteSources(dir);
  EXPECT_TRUE(PrintedExactly(RunTool({"-q", "-c", "src", "a.zra"}, dir.path()),
                             {"Packed 3 files, 198.2 KiB into 198.5 KiB (100.1%)"}, 0));
  EXPECT_TRUE(PrintedExactly(RunTool({"-u", "a.zra", "out", "-q"}, dir.path()), {"Unpacked 3 files, 198.2 KiB"}, 0));
  EXPECT_TRUE(ReadFileBytes(dir / "out/d/b.bin") == RandomBytes(200000, 2));
  EXPECT_TRUE(PrintedExactly(RunTool({"-t", "-q", "a.zra", "d"}, dir.path()), {"OK: 2 files, 200000 bytes"}, 0));
  // A run that fails still says why.
  EXPECT_TRUE(PrintedExactly(RunTool({"-q", "-u", "a.zra", "out2", "nothing"}, dir.path()),
                             {"Error: No file of the archive matches \"nothing\""}, 1));
  // The note that the archive's codec is not the one given is kept.
  dir.WriteFile("text/t.txt", TextBytes(10000, 3));
  ASSERT_EQ(RunTool({"-q", "-c", "text", "t.zra"}, dir.path()).exit_status, 0);
  EXPECT_TRUE(PrintedExactly(RunTool({"-q", "-l", "-t", "t.zra"}, dir.path()),
                             {"This archive's blocks are zlib: reading them as zlib", "OK: 1 files, 10000 bytes"}, 0));
}

// Replace names every source that matches no entry (a typo, a wrong letter
// case), the first 20 of them, then how many more.
TEST(QuietE2E, ReplaceNamesTheSourcesItLeftOut) {
  TempDir dir;
  dir.WriteFile("src/0lead.bin", RandomBytes(11 << 20, 1));
  dir.WriteFile("src/config/Game Settings.ini", TextBytes(5000, 2));
  ASSERT_EQ(RunTool({"-c", "src", "a.zra"}, dir.path()).exit_status, 0);
  dir.WriteFile("patch/config/Game Settings.ini", TextBytes(4000, 3));
  dir.WriteFile("patch/config/game settings.ini", "wrong case");
  std::vector<std::string> expected = {"Replaced 1 of 24 files (1 in place, 0 moved to the end)",
                                       "Not in the archive: config/game settings.ini"};
  for (int i = 10; i < 32; ++i) {
    dir.WriteFile("patch/typo/n" + std::to_string(i), "x");
    if (i < 29) expected.push_back("Not in the archive: typo/n" + std::to_string(i));
  }
  expected.push_back("... and 3 more");
  const ToolRun run = RunTool({"-q", "-r", "patch", "a.zra"}, dir.path());
  EXPECT_TRUE(PrintedExactly(run, expected, 0));
}

// -j 1 runs everything on the calling thread, -j 2 on two, no -j on every
// CPU: the same archive, the same lines, the same unpacked files.
TEST(ThreadsE2E, EveryCountWritesTheSameArchive) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) dir.WriteFile("src/d" + std::to_string(i % 5) + "/f" + std::to_string(i), TextBytes(30000 + i * 1000, i));
  dir.WriteFile("src/big.bin", TextBytes(3 << 20, 99));
  const ToolRun all = RunTool({"-c", "src", "all.zra"}, dir.path());
  ASSERT_EQ(all.exit_status, 0) << all.out;
  const std::string bytes = ReadFileBytes(dir / "all.zra");
  for (const char* threads : {"1", "2", "7"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    const std::string name = std::string("j") + threads;
    const ToolRun run = RunTool({"-j", threads, "-c", "src", name + ".zra"}, dir.path());
    EXPECT_EQ(run.out, all.out);
    EXPECT_TRUE(ReadFileBytes(dir / (name + ".zra")) == bytes);
    const ToolRun unpack = RunTool({"-u", "-j", threads, "all.zra", name}, dir.path());
    ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
    EXPECT_TRUE(ReadFileBytes(dir / (name + "/big.bin")) == TextBytes(3 << 20, 99));
    const ToolRun test = RunTool({"-t", "-j", threads, "all.zra"}, dir.path());
    EXPECT_EQ(test.exit_status, 0) << test.out;
  }
}

}  // namespace
}  // namespace zra::test
