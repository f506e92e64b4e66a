// The rollback journal's format: which ranges it saves, and that only a
// complete, unaltered journal is ever applied.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/journal.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace zra {

bool operator==(const ByteRange& a, const ByteRange& b) { return a.offset == b.offset && a.length == b.length; }
void PrintTo(const ByteRange& range, std::ostream* os) { *os << "{" << range.offset << ", " << range.length << "}"; }

namespace test {
namespace {

TEST(JournalRanges, SortedMergedAndCutToTheOldLength) {
  struct Case {
    const char* label;
    std::vector<ByteRange> in;
    std::vector<ByteRange> out;
  };
  const std::uint64_t limit = 1000;
  for (const Case& c : std::vector<Case>{
           {"apart, out of order", {{500, 10}, {0, 16}}, {{0, 16}, {500, 10}}},
           {"overlapping", {{0, 100}, {50, 100}}, {{0, 150}}},
           {"touching", {{0, 100}, {100, 5}}, {{0, 105}}},
           {"inside another", {{10, 500}, {20, 5}}, {{10, 500}}},
           {"empty ones dropped", {{5, 0}, {7, 1}}, {{7, 1}}},
           {"past the end cut", {{990, 100}, {1000, 5}, {5000, 1}}, {{990, 10}}},
       }) {
    EXPECT_EQ(NormalizeRanges(c.in, limit), c.out) << c.label;
  }
}

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_bytes_ = RandomBytes(3000000, 9);
    tmp_.WriteFile("archive", archive_bytes_);
    platform::File archive(Path("archive"), platform::OpenMode::Read);
    platform::File journal(Path("journal"), platform::OpenMode::CreateNew);
    ASSERT_TRUE(archive.IsOpen() && journal.IsOpen());
    // A range larger than the copy buffer, so that ranges span chunks.
    WriteJournal(journal, archive, archive_bytes_.size(), {{0, 100}, {5000, 2500000}});
    journal.Close();
    journal_bytes_ = ReadFileBytes(tmp_ / "journal");
  }

  std::string Path(const char* name) const { return (tmp_ / name).string(); }

  JournalCheck Check(const std::string& bytes) {
    tmp_.WriteFile("probe", bytes);
    platform::File probe(Path("probe"), platform::OpenMode::Read);
    return CheckJournal(probe);
  }

  TempDir tmp_;
  std::string archive_bytes_;
  std::string journal_bytes_;
};

TEST_F(JournalFile, PutsBackEverySavedRangeAndTheOldLength) {
  const JournalCheck check = Check(journal_bytes_);
  ASSERT_EQ(check.state, JournalState::Valid);
  EXPECT_EQ(check.archive_length, archive_bytes_.size());
  // The run overwrote both ranges and grew the file.
  std::string changed = archive_bytes_;
  for (std::size_t i = 0; i < 100; ++i) changed[i] = 'x';
  for (std::size_t i = 5000; i < 2505000; ++i) changed[i] = 'y';
  changed += std::string(4096, 'z');
  tmp_.WriteFile("archive", changed);
  {
    platform::File archive(Path("archive"), platform::OpenMode::ReadWrite);
    platform::File journal(Path("journal"), platform::OpenMode::Read);
    ApplyJournal(journal, archive);
    archive.Close();
  }
  EXPECT_TRUE(ReadFileBytes(tmp_ / "archive") == archive_bytes_);
}

TEST_F(JournalFile, AnythingShortOfTheWholeJournalIsNeverApplied) {
  // Cut short anywhere: the header is written last, so every prefix fails.
  for (const std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{47}, std::size_t{48},
                                   std::size_t{64}, journal_bytes_.size() / 2, journal_bytes_.size() - 1}) {
    EXPECT_EQ(Check(journal_bytes_.substr(0, length)).state, JournalState::Incomplete) << length;
  }
  // A byte changed anywhere past the magic.
  for (const std::size_t at : {std::size_t{9}, std::size_t{20}, std::size_t{40}, std::size_t{60}, std::size_t{200},
                               journal_bytes_.size() - 1}) {
    std::string altered = journal_bytes_;
    altered[at] ^= 1;
    EXPECT_EQ(Check(altered).state, JournalState::Incomplete) << at;
  }
  std::string longer = journal_bytes_ + "!";
  EXPECT_EQ(Check(longer).state, JournalState::Incomplete);
  // What does not begin as a journal is somebody else's file.
  EXPECT_EQ(Check("notes of my own").state, JournalState::Foreign);
  EXPECT_EQ(Check("ZRAJ-but-not-quite").state, JournalState::Foreign);
}

TEST_F(JournalFile, TheHeaderStandsWithoutItsChecksumUntilTheBodyIsWritten) {
  // What a journal holds while its body is being written: the final header
  // fields but no checksum.
  std::string unfinished = journal_bytes_;
  for (std::size_t i = 32; i < 48; ++i) unfinished[i] = 0;
  EXPECT_EQ(Check(unfinished).state, JournalState::Incomplete);
}

}  // namespace
}  // namespace test
}  // namespace zra
