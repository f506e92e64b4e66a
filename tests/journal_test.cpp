// The rollback journal's format: which ranges it saves, that only a
// complete, unaltered journal is ever applied, and that it is applied only
// to the archive it was written for, in whatever state a run left it.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/byte_order.hpp"
#include "archive/byte_source.hpp"
#include "archive/journal.hpp"
#include "archive/md5.hpp"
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
  // But nothing but zeros is what a journal written in place left when its
  // first writes were lost (the previous release wrote it so).
  EXPECT_EQ(Check(std::string(3 << 20, '\0')).state, JournalState::Incomplete);
  EXPECT_EQ(Check(std::string(2 << 20, '\0') + "x" + std::string(100, '\0')).state, JournalState::Foreign);
}

TEST_F(JournalFile, TheHeaderStandsWithoutItsChecksumUntilTheBodyIsWritten) {
  // What a journal holds while its body is being written: the final header
  // fields but no checksum.
  std::string unfinished = journal_bytes_;
  for (std::size_t i = 32; i < 48; ++i) unfinished[i] = 0;
  EXPECT_EQ(Check(unfinished).state, JournalState::Incomplete);
}

std::string Md5Of(const std::string& bytes) {
  std::uint8_t digest[16];
  Md5Digest(bytes).digest(digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// A whole archive as a run may leave it: `bytes` with its last 16 bytes
// made the digest of its header region.
std::string Sealed(std::string bytes, std::size_t header_size) {
  bytes.replace(bytes.size() - 16, 16, Md5Of(bytes.substr(0, header_size)));
  return bytes;
}

class JournalIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    const BuiltArchive built = BuildArchive(
        {.entries = {StoredFile("a.bin", RandomBytes(200000, 1)), StoredFile("b.txt", TextBytes(50000, 2))}});
    old_.assign(built.bytes.begin(), built.bytes.end());
    header_size_ = built.directory_end;
    // As replace saves them: the header region and the last 16 bytes.
    ranges_ = {{0, header_size_}, {old_.size() - 16, 16}};
    tmp_.WriteFile("archive", old_);
    platform::File archive(Path("archive"), platform::OpenMode::Read);
    platform::File journal(Path("journal"), platform::OpenMode::CreateNew);
    ASSERT_TRUE(archive.IsOpen() && journal.IsOpen());
    WriteJournal(journal, archive, old_.size(), ranges_);
    journal.Close();
    journal_ = ReadFileBytes(tmp_ / "journal");
  }

  std::string Path(const char* name) const { return (tmp_ / name).string(); }

  // Whether the journal `journal` belongs to a file of `bytes`.
  std::optional<bool> Belongs(const std::string& journal, const std::string& bytes) {
    tmp_.WriteFile("j", journal);
    platform::File j(Path("j"), platform::OpenMode::Read);
    const JournalCheck check = CheckJournal(j);
    if (check.state != JournalState::Valid) return std::nullopt;
    MemoryBytes file({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, "file");
    return JournalBelongsTo(j, check, file);
  }

  // The journal with `digest` recorded as the one the archive will end with.
  std::string WithNewDigest(const std::string& digest) {
    tmp_.WriteFile("j", journal_);
    platform::File j(Path("j"), platform::OpenMode::ReadWrite);
    JournalDigest bytes{};
    std::memcpy(bytes.data(), digest.data(), bytes.size());
    RecordNewDigest(j, bytes);
    j.Close();
    return ReadFileBytes(tmp_ / "j");
  }

  TempDir tmp_;
  std::string old_;
  std::uint64_t header_size_ = 0;
  std::vector<ByteRange> ranges_;
  std::string journal_;
};

TEST_F(JournalIdentity, ItBelongsToItsArchiveInEveryStateARunLeavesAndToNoOtherFile) {
  const std::string grown = old_ + std::string(90000, 'p');
  // The run's new directory: another byte in the region (a name's digest).
  std::string rewritten = grown;
  rewritten[20] ^= 0x40;
  const std::string new_archive = Sealed(rewritten, header_size_);
  const std::string new_digest = new_archive.substr(new_archive.size() - 16);
  // The recorded digest's slot torn: its own checksum no longer matches.
  std::string torn_slot = WithNewDigest(new_digest);
  torn_slot[230] ^= 1;
  std::string half_rewritten = grown;
  half_rewritten.replace(16, 64, 64, 'h');
  std::string other_bytes = old_;
  for (std::size_t i = header_size_; i < old_.size() - 16; ++i) other_bytes[i] ^= 0x33;
  const BuiltArchive other = BuildArchive({.entries = {StoredFile("c.bin", RandomBytes(400000, 3))}});

  struct Case {
    const char* label;
    std::string journal;
    std::string file;
    bool belongs;
  };
  for (const Case& c : std::vector<Case>{
           {"the old archive, untouched", journal_, old_, true},
           {"grown, its last 16 bytes written over", journal_, grown, true},
           {"its directory written part-way", journal_, half_rewritten, true},
           {"whole again with the old directory", journal_, Sealed(grown, header_size_), true},
           {"the run's new archive, its digest recorded", WithNewDigest(new_digest), new_archive, true},
           {"a whole archive with another directory", journal_, new_archive, false},
           {"the same, the recorded digest torn", torn_slot, new_archive, false},
           {"another archive", journal_, std::string(other.bytes.begin(), other.bytes.end()), false},
           {"the old archive cut short", journal_, old_.substr(0, old_.size() - 1), false},
           {"no whole archive, other bytes where the run never writes", journal_, other_bytes + "tail", false},
       }) {
    EXPECT_EQ(Belongs(c.journal, c.file), std::optional<bool>(c.belongs)) << c.label;
  }
}

TEST_F(JournalIdentity, AJournalOfThePreviousReleaseIsKnownByItsSavedBytes) {
  // The same journal as version 1 wrote it: a 48-byte header, no identity.
  std::string v1 = journal_.substr(0, 48) + journal_.substr(kJournalHeaderBytes);
  auto* head = reinterpret_cast<std::uint8_t*>(v1.data());
  StoreU32(head + 8, 1);
  std::memset(head + 32, 0, 16);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, head, 32);
  crc = crc32(crc, head + 48, static_cast<uInt>(v1.size() - 48));
  StoreU32(head + 32, static_cast<std::uint32_t>(crc));

  std::string grown = old_ + std::string(90000, 'p');
  grown.replace(0, 10, 10, 'w');
  const BuiltArchive other = BuildArchive({.entries = {StoredFile("c.bin", RandomBytes(400000, 3))}});
  EXPECT_EQ(Belongs(v1, old_), std::optional<bool>(true));
  EXPECT_EQ(Belongs(v1, grown), std::optional<bool>(true));
  EXPECT_EQ(Belongs(v1, Sealed(old_ + "more", header_size_)), std::optional<bool>(true));
  EXPECT_EQ(Belongs(v1, std::string(other.bytes.begin(), other.bytes.end())), std::optional<bool>(false));

  tmp_.WriteFile("j", v1);
  tmp_.WriteFile("file", grown);
  {
    platform::File j(Path("j"), platform::OpenMode::Read);
    platform::File file(Path("file"), platform::OpenMode::ReadWrite);
    ApplyJournal(j, file);
    file.Close();
  }
  EXPECT_TRUE(ReadFileBytes(tmp_ / "file") == old_);
}

}  // namespace
}  // namespace test
}  // namespace zra
