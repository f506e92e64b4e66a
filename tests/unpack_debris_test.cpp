// Unpack leaves no debris: a run stopped by an interrupt removes the file it
// was writing (finished files stay), and a run whose files would not fit
// refuses before it writes anything.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/quiet_console.hpp"

#include "ops/operations.hpp"
#include "platform/fault_seam.hpp"
#include "support/archive_builder.hpp"
#include "support/run_tool.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;
using platform::FaultAction;
using platform::FaultPoint;


// Two small files, then one written in several chunks.
const std::string kBig = RandomBytes(5 << 20, 3);

std::string Unpack(const TempDir& dir, const std::string& out, const Settings& settings,
                   CodecKind codec = CodecKind::Zlib) {
  QuietConsole quiet;
  try {
    UnpackArchive((dir / "a.zra").string(), (dir / out).string(), codec, settings);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// With more than one thread the big file is written by a writer thread
// (LZ4: decoded there too; zlib: handed over in chunks), which the interrupt
// stops there.
TEST(UnpackInterrupt, RemovesTheFileBeingWrittenAndKeepsTheFinishedOnes) {
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(codec == CodecKind::Zlib ? "zlib" : "lz4");
    TempDir dir;
    WriteArchive(dir / "a.zra", {.entries = {StoredFile("a.txt", TextBytes(3000, 1)), StoredFile("b.txt", "bee"),
                                             StoredFile("z/big.bin", kBig)},
                                 .codec = codec});
    Settings one;
    one.threads = 1;
    for (const Settings& settings : {one, Settings{}}) {
      SCOPED_TRACE(settings.threads == 1 ? "one thread" : "every CPU");
      fs::remove_all(dir / "counted");
      platform::CountOperations(FaultPoint::Write);
      ASSERT_EQ(Unpack(dir, "counted", settings, codec), "");
      const std::uint64_t writes = platform::OperationsSeen();
      platform::DisarmFault();
      // The big file's 2 MiB chunks at least (small files written by writer
      // threads do not pass the seam).
      ASSERT_GE(writes, 3u);

      // Within the big file (its second chunk): it goes, the others stay.
      fs::remove_all(dir / "out");
      platform::ArmFault(FaultPoint::Write, writes - 1, FaultAction::Interrupt);
      EXPECT_EQ(Unpack(dir, "out", settings, codec), "Interrupted");
      platform::DisarmFault();
      // When a writer thread writes the big file, the small files before it
      // may still wait for their writer when the interrupt comes. What is
      // left is then the files up to some point in the order, each whole:
      // once one is left out, so is every file after it.
      const bool side_by_side = settings.threads != 1;
      const std::pair<std::string, std::string> before_big[] = {{"a.txt", TextBytes(3000, 1)}, {"b.txt", "bee"}};
      bool one_left_out = false;
      for (const auto& [name, bytes] : before_big) {
        if (side_by_side && !fs::exists(dir / "out" / name)) {
          one_left_out = true;
          continue;
        }
        EXPECT_FALSE(one_left_out) << name << " is there although a file before it is not";
        EXPECT_EQ(ReadFileBytes(dir / "out" / name), bytes) << name;
      }
      EXPECT_FALSE(fs::exists(dir / "out/z/big.bin"));

      // At the first file's write: no file is left.
      if (settings.threads != 1) continue;
      fs::remove_all(dir / "out");
      platform::ArmFault(FaultPoint::Write, 1, FaultAction::Interrupt);
      EXPECT_EQ(Unpack(dir, "out", settings, codec), "Interrupted");
      platform::DisarmFault();
      EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
      EXPECT_FALSE(fs::exists(dir / "out/z/big.bin"));
    }
  }
}

TEST(UnpackFreeSpaceE2E, RefusesBeforeTheFirstWriteWhenTheFilesDoNotFit) {
  TempDir dir;
  const SmallFileSystem small(dir / "small", "1m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (mount -t tmpfs needs root)";
  WriteArchive(dir / "a.zra", {.entries = {StoredFile("a.txt", "a"), StoredFile("d/big.bin", RandomBytes(2 << 20, 1))}});
  const ToolRun run = RunTool({"-u", "a.zra", "small/out"}, dir.path());
  EXPECT_TRUE(PrintedExactly(run,
                             {"Reading file structure...",
                              "Error: Not enough free space in \"small/out\": 2.0 MiB needed, 1.0 MiB free"},
                             1));
  EXPECT_TRUE(fs::is_empty(dir / "small"));

  // The bytes of the files it overwrites count as free.
  dir.WriteFile("small/out/x.bin", std::string(600 << 10, 'o'));
  WriteArchive(dir / "b.zra", {.entries = {StoredFile("x.bin", RandomBytes(800 << 10, 2))}});
  const ToolRun over = RunTool({"-u", "b.zra", "small/out"}, dir.path());
  EXPECT_EQ(over.exit_status, 0) << over.out;
  EXPECT_TRUE(ReadFileBytes(dir / "small/out/x.bin") == RandomBytes(800 << 10, 2));
}

// Each file takes whole blocks of the file system, and each folder one:
// many one-byte files that fit by their bytes but not by their blocks are
// refused before the first write.
TEST(UnpackFreeSpaceE2E, CountsEachFileInWholeBlocksAndEachFolder) {
  TempDir dir;
  const SmallFileSystem small(dir / "small", "1m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (mount -t tmpfs needs root)";
  std::vector<EntryRecipe> entries;
  for (int i = 0; i < 300; ++i) entries.push_back(StoredFile("d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x"));
  WriteArchive(dir / "a.zra", {.entries = entries});
  const ToolRun run = RunTool({"-u", "a.zra", "small/out"}, dir.path());
  EXPECT_TRUE(PrintedExactly(run,
                             {"Reading file structure...",
                              "Error: Not enough free space in \"small/out\": 1.2 MiB needed, 1.0 MiB free"},
                             1));
  EXPECT_TRUE(fs::is_empty(dir / "small"));
}

// An output the run may not write in is refused with the system's reason
// before the space is counted: a read-only file system, whether the output
// directory is to be made there or is there already.
TEST(UnpackFreeSpaceE2E, AReadOnlyOutputIsRefusedWithItsReason) {
  TempDir dir;
  const SmallFileSystem small(dir / "small", "1m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (mount -t tmpfs needs root)";
  fs::create_directories(dir / "small/there");
  ASSERT_EQ(std::system(("mount -o remount,ro '" + (dir / "small").string() + "'").c_str()), 0);
  WriteArchive(dir / "a.zra", {.entries = {StoredFile("a.txt", RandomBytes(2 << 20, 1))}});
  const ToolRun missing = RunTool({"-u", "a.zra", "small/out"}, dir.path());
  EXPECT_TRUE(PrintedExactly(
      missing, {"Reading file structure...", WithSystemReason("Error: Couldn't create directory 'small/out'", EROFS)},
      1));
  const ToolRun there = RunTool({"-u", "a.zra", "small/there"}, dir.path());
  EXPECT_TRUE(PrintedExactly(
      there, {"Reading file structure...", WithSystemReason("Error: Cannot write in directory \"small/there\"", EROFS)},
      1));
}

}  // namespace
}  // namespace zra::test
