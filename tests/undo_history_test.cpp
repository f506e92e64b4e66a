// The undo history's record: a step appended from an edit's journal is no
// larger than that journal; a step cut short anywhere (a torn append) never
// verifies and leaves the steps before it sound; a damaged step drops itself
// and everything before it; and which steps apply is told by the archive's
// state before and after each edit, also when an edit leaves length and
// digest as they were.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/byte_source.hpp"
#include "archive/journal.hpp"
#include "archive/undo_history.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

class UndoHistoryFile : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return (tmp_ / name).string(); }

  // Overwrites `ranges` of the archive with other bytes as an edit would,
  // under a journal, and appends the edit's step to the history; gives back
  // the journal's size.
  std::uint64_t Edit(const std::vector<ByteRange>& ranges, std::uint32_t seed, std::uint64_t grow = 0) {
    {
      platform::File archive(Path("archive"), platform::OpenMode::Read);
      platform::File journal(Path("journal"), platform::OpenMode::CreateNew);
      WriteJournal(journal, archive, archive.Size(), NormalizeRanges(ranges, archive.Size()));
      journal.Close();
    }
    std::string bytes = ReadFileBytes(tmp_ / "archive");
    for (const ByteRange& range : ranges) {
      bytes.replace(range.offset, range.length, RandomBytes(range.length, seed++));
    }
    bytes += RandomBytes(grow, seed);
    WriteBytes(tmp_ / "archive", bytes);
    const std::uint64_t journal_size = std::filesystem::file_size(tmp_ / "journal");
    {
      platform::File journal(Path("journal"), platform::OpenMode::Read);
      platform::File archive(Path("archive"), platform::OpenMode::Read);
      platform::File history(Path("history"), std::filesystem::exists(tmp_ / "history")
                                                  ? platform::OpenMode::ReadWrite
                                                  : platform::OpenMode::CreateNew);
      FileBytes archive_bytes(archive);
      AppendUndoStep(history, journal, {"replace", "mods", 2, 1000}, archive_bytes);
      history.Close();
    }
    std::filesystem::remove(tmp_ / "journal");
    return journal_size;
  }

  UndoHistory Read() const {
    platform::File history(Path("history"), platform::OpenMode::Read);
    return ReadUndoHistory(history);
  }
  // How many steps apply to the archive as it is; -1: none does.
  int Applying() const {
    platform::File history(Path("history"), platform::OpenMode::Read);
    platform::File archive(Path("archive"), platform::OpenMode::Read);
    FileBytes bytes(archive);
    const std::optional<UndoHistory> applies = StepsThatApply(history, ReadUndoHistory(history), bytes);
    return applies ? static_cast<int>(applies->steps.size()) : -1;
  }

  TempDir tmp_;
};

TEST_F(UndoHistoryFile, AStepIsNoLargerThanItsJournalAndItsFactsReadBack) {
  tmp_.WriteFile("archive", RandomBytes(2000000, 1));
  const std::uint64_t journal = Edit({{0, 100}, {50000, 1100000}}, 10, 70000);
  const UndoHistory read = Read();
  ASSERT_EQ(read.steps.size(), 1u);
  EXPECT_LE(read.file_size, journal);
  const UndoStep& step = read.steps[0];
  EXPECT_EQ(step.facts.job, "replace");
  EXPECT_EQ(step.facts.what, "mods");
  EXPECT_EQ(step.facts.files, 2u);
  EXPECT_EQ(step.facts.when, 1000u);
  EXPECT_EQ(step.before.length, 2000000u);
  EXPECT_EQ(step.after.length, 2070000u);
}

TEST_F(UndoHistoryFile, AStepCutShortAnywhereNeverVerifiesAndTheOnesBeforeStaySound) {
  tmp_.WriteFile("archive", RandomBytes(300000, 2));
  Edit({{0, 64}, {1000, 20000}}, 20);
  const std::uint64_t first = std::filesystem::file_size(tmp_ / "history");
  Edit({{0, 64}, {40000, 3000}}, 30, 100);
  const std::string whole = ReadFileBytes(tmp_ / "history");
  for (std::uint64_t cut = first + 1; cut < whole.size(); cut += (cut < first + 200 ? 1 : 97)) {
    SCOPED_TRACE(cut);
    WriteBytes(tmp_ / "history", whole.substr(0, cut));
    const UndoHistory read = Read();
    EXPECT_EQ(read.sound_to, first);
    EXPECT_TRUE(read.steps.empty());
    EXPECT_EQ(read.damaged, 2u);
  }
}

TEST_F(UndoHistoryFile, ADamagedStepDropsItselfAndTheOlderOnesOnly) {
  tmp_.WriteFile("archive", RandomBytes(300000, 3));
  Edit({{0, 64}, {1000, 20000}}, 20);
  const std::uint64_t first = std::filesystem::file_size(tmp_ / "history");
  Edit({{0, 64}, {40000, 3000}}, 30);
  const std::uint64_t second = std::filesystem::file_size(tmp_ / "history");
  Edit({{0, 64}, {90000, 5000}}, 40);
  const std::string whole = ReadFileBytes(tmp_ / "history");
  struct Case {
    const char* label;
    std::uint64_t at;  // the byte flipped
    std::size_t kept;
    std::uint64_t damaged;
  };
  for (const Case& c : std::vector<Case>{
           {"the oldest step's bytes", first / 2, 2, 1},
           {"the middle step's bytes", first + 2000, 1, 2},
           // Nothing behind a step whose head does not verify can be found.
           {"the middle step's head", first + 20, 0, 2},
           {"the newest step's bytes", second + 3000, 0, 3},
       }) {
    SCOPED_TRACE(c.label);
    std::string damaged = whole;
    damaged[c.at] ^= 0x10;
    WriteBytes(tmp_ / "history", damaged);
    const UndoHistory read = Read();
    EXPECT_EQ(read.steps.size(), c.kept);
    EXPECT_EQ(read.damaged, c.damaged);
    // The steps kept are the newest, and still apply.
    EXPECT_EQ(Applying(), static_cast<int>(c.kept));
  }
}

TEST_F(UndoHistoryFile, TheStepsThatApplyAreToldByTheBytesEachEditWrote) {
  tmp_.WriteFile("archive", RandomBytes(300000, 4));
  const std::string before = ReadFileBytes(tmp_ / "archive");
  // The archive's last 16 bytes stay as they were: only the bytes the
  // edits wrote tell the states apart.
  Edit({{1000, 20000}}, 50);
  const std::string middle = ReadFileBytes(tmp_ / "archive");
  Edit({{40000, 3000}}, 60);
  EXPECT_EQ(Applying(), 2);
  WriteBytes(tmp_ / "archive", middle);
  EXPECT_EQ(Applying(), 1) << "the newest edit was taken back";
  WriteBytes(tmp_ / "archive", before);
  EXPECT_EQ(Applying(), 0) << "every edit was taken back";
  std::string other = middle;
  other[42500] ^= 1;  // a byte the newest edit wrote, changed by another program
  WriteBytes(tmp_ / "archive", other);
  EXPECT_EQ(Applying(), 1) << "still the archive after the oldest edit: the byte lies in the newest edit's range";
  other = middle;
  other[5000] ^= 1;  // a byte the oldest edit wrote
  WriteBytes(tmp_ / "archive", other);
  EXPECT_EQ(Applying(), -1);
}

}  // namespace
}  // namespace zra::test
