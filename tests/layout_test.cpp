// Reading an archive's header and directory: valid directories as other
// writers may lay them down, and directories that do not fit their file,
// which must be refused with the caller's message before anything reads
// past a buffer or allocates memory the file cannot back. The archives are
// read from memory, as the reader reads any ByteSource.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/byte_source.hpp"
#include "archive/directory_writer.hpp"
#include "archive/layout.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_reader.hpp"
#include "support/malformed_directories.hpp"
#include "support/md5.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZRA_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRA_TEST_UNDER_ASAN 1
#endif
#endif

namespace zra::test {
namespace {

// The caller names the message that a refused directory gives.
const zra::Msg kMessage = zra::Msg::InvalidZraFormat;
// The name the archives in memory are given in failures.
const std::string kArchiveName = "a.zra";

// "accepted", "refused: MESSAGE" for a run-time error, or "other error: ..."
// for anything else (an allocation failure, for example).
std::string ReadOutcome(std::span<const std::uint8_t> bytes) {
  try {
    MemoryBytes archive(bytes, kArchiveName);
    ReadArchiveDirectory(archive, kMessage);
    return "accepted";
  } catch (const std::runtime_error& e) {
    return std::string("refused: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
}

// ReadOutcome in a child process whose address space may grow by at most
// 256 MiB, so that a reader allocating what a directory claims instead of
// what the file holds fails visibly. AddressSanitizer needs its own address
// space and reports oversized allocations itself, so there the read runs
// in-process.
std::string ReadOutcomeWithBoundedMemory(std::span<const std::uint8_t> bytes) {
#ifdef ZRA_TEST_UNDER_ASAN
  return ReadOutcome(bytes);
#else
  long pages = 0;
  {
    std::ifstream statm("/proc/self/statm");
    statm >> pages;
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(fds[0]);
    const rlimit bound{limit, limit};
    std::string result = ::setrlimit(RLIMIT_AS, &bound) == 0 ? ReadOutcome(bytes) : "setrlimit failed";
    const char* p = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "reader killed by signal " + std::to_string(WTERMSIG(status));
  return result;
#endif
}

// Three entries: a compressible two-block file, a two-block file that is not
// present, and a one-block file. n = 3, N = 8 ("a/x", "m", "b"), B = 5.
ArchiveRecipe Base() {
  return {.entries = {StoredFile("a/x", TextBytes(100000, 1)), MissingFile("m", 70000), StoredFile("b", "hello")}};
}

TEST(Layout, ReadsDirectoryAsStored) {
  // Names out of entry order with gaps between them, first_block_copy values
  // that differ from first_block, payloads in reverse order behind a gap, a
  // not-present entry with non-zero codes of its own, and an empty entry.
  const std::string names = std::string("XX") + "dir/three" + '\0' + "a/one" + '\0' + "--" + '\0' + "two" + '\0' +
                            "empty" + '\0';
  auto offset_of = [&](const std::string& name) { return static_cast<std::uint64_t>(names.find(name + '\0')); };
  ArchiveRecipe plan{.entries = {StoredFile("a/one", TextBytes(70000, 1)), MissingFile("two", 200000),
                               StoredFile("dir/three", RandomBytes(65536 + 10, 2)), StoredFile("empty", "")},
                   .names = names,
                   .gap_before_data = 5,
                   .payloads_reversed = true};
  plan.entries[0].name_offset = offset_of("a/one");
  plan.entries[0].first_block_copy = 77;
  plan.entries[1].name_offset = offset_of("two");
  plan.entries[2].name_offset = offset_of("dir/three");
  plan.entries[2].first_block_copy = 0xFFFFFFFF;
  plan.entries[3].name_offset = offset_of("empty");
  std::vector<std::uint16_t> codes = BuildArchive(plan).codes;
  ASSERT_EQ(codes.size(), 2u + 4u + 2u);
  codes[2] = 11;
  codes[3] = 22;
  codes[4] = 33;
  codes[5] = 0;
  plan.codes = codes;
  const BuiltArchive built = BuildArchive(plan);

  MemoryBytes archive(built.bytes, kArchiveName);
  const ArchiveContents contents = ReadArchiveDirectory(archive, kMessage);

  EXPECT_EQ(contents.header.magic, kArchiveMagic);
  EXPECT_EQ(contents.header.header_size, built.directory_end);
  EXPECT_EQ(contents.header.file_count, 4u);
  const ArchiveDirectory& d = contents.directory;
  ASSERT_EQ(d.EntryCount(), 4u);
  const std::vector<std::string> expected_names = {"a/one", "two", "dir/three", "empty"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(d.Entry(i).first_block, built.entries[i].first_block);
    EXPECT_EQ(d.Entry(i).first_block_copy, built.entries[i].first_block_copy);
    EXPECT_EQ(d.Entry(i).size, built.entries[i].size);
    EXPECT_EQ(d.Entry(i).offset, built.entries[i].offset);
    EXPECT_EQ(d.Entry(i).name_offset, built.entries[i].name_offset);
    EXPECT_EQ(d.NameOf(i), expected_names[i]);
    EXPECT_EQ(d.DigestTable1()[i], DigestOfName(expected_names[i]));
    EXPECT_EQ(d.DigestTable2()[i], DigestOfName(expected_names[i]));
  }
  // The entry that is not present owns its four codes; the ones after it
  // start behind them.
  EXPECT_EQ(d.Entry(1).offset, NotPresentOffset);
  EXPECT_EQ(d.Entry(2).first_block, 6u);
  EXPECT_EQ(d.Entry(3).first_block, 8u);
  EXPECT_EQ(d.Names(), names);
  EXPECT_EQ(d.Codes(), codes);
}

// Replace edits the directory it read and create builds one up; the writer
// lays either out afresh: first_block and name_offset as running sums in
// entry order, the names packed, each entry's codes in entry order, the
// digests as held. Read here from another writer's layout, with two entries
// sharing one code, so that an edit written over the shared code would show.
TEST(Layout, EditedDirectoryIsWrittenInEntryOrder) {
  ArchiveRecipe plan{.entries = {StoredFile("a", "xyz"), StoredFile("b", "hello"), StoredFile("c", RandomBytes(70000, 1))},
                     .scrambled_name_digests = true};
  plan.entries[1].first_block = 0;  // b's code is a's
  const BuiltArchive built = BuildArchive(plan);
  ASSERT_EQ(built.codes, (std::vector<std::uint16_t>{3, 5, 0, 4464}));
  MemoryBytes archive(built.bytes, kArchiveName);
  ArchiveContents contents = ReadArchiveDirectory(archive, kMessage);
  ArchiveDirectory& d = contents.directory;
  const std::vector<NameDigest> digests_1 = d.DigestTable1();
  const std::vector<NameDigest> digests_2 = d.DigestTable2();

  const std::vector<std::uint16_t> a_codes = {7};              // same block count
  const std::vector<std::uint16_t> c_codes = {0};              // two blocks become one
  const std::vector<std::uint16_t> added_codes = {100, 1};
  d.SetPayload(0, 5000, 3, a_codes);
  EXPECT_EQ(std::vector<std::uint16_t>(d.CodesOf(1).begin(), d.CodesOf(1).end()), std::vector<std::uint16_t>{3})
      << "b's codes changed with a's";
  d.SetPayload(2, 6000, 65536, c_codes);
  const std::size_t added = d.Append("added", 65537);
  EXPECT_EQ(added, 3u);
  d.SetPayload(added, 7000, 65537, added_codes);
  d.SetOffset(1, 8000);

  const DirectoryWriter writer(d);
  ASSERT_TRUE(writer.HeaderSize().has_value());
  std::vector<std::uint8_t> encoded = EncodeHeader(writer.Header());
  const std::vector<std::uint8_t> region = writer.EncodeDirectory();
  encoded.insert(encoded.end(), region.begin(), region.end());
  const std::string bytes(encoded.begin(), encoded.end());

  const StoredArchive parsed = ParseArchive(bytes);
  EXPECT_EQ(parsed.header.magic, kZraMagic);
  EXPECT_EQ(parsed.header.header_size, bytes.size());
  EXPECT_EQ(*writer.HeaderSize(), bytes.size());
  EXPECT_EQ(parsed.header.file_count, 4u);
  const StoredDirectory& got = parsed.directory;
  EXPECT_EQ(got.names, std::string("a\0b\0c\0added\0", 12));
  EXPECT_EQ(got.codes, (std::vector<std::uint16_t>{7, 3, 0, 100, 1}));
  struct Want {
    std::uint32_t first_block;
    std::uint64_t size, offset, name_offset;
  };
  const std::vector<Want> want = {{0, 3, 5000, 0}, {1, 5, 8000, 2}, {2, 65536, 6000, 4}, {3, 65537, 7000, 6}};
  ASSERT_EQ(got.entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(got.entries[i].first_block, want[i].first_block);
    EXPECT_EQ(got.entries[i].first_block_copy, want[i].first_block);
    EXPECT_EQ(got.entries[i].size, want[i].size);
    EXPECT_EQ(got.entries[i].offset, want[i].offset);
    EXPECT_EQ(got.entries[i].name_offset, want[i].name_offset);
  }
  // The digests read are kept; the added entry's are those of its name.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got.digest_table_1[i], digests_1[i]);
    EXPECT_EQ(got.digest_table_2[i], digests_2[i]);
  }
  EXPECT_EQ(got.digest_table_1[3], Md5Of("added"));
  EXPECT_EQ(got.digest_table_2[3], Md5Of("added"));

  // Create's pieces are the same bytes: through the names, the entries, the codes.
  const std::uint64_t codes_at = CodesAt(4, 12);
  EXPECT_EQ(writer.CodesAt(), codes_at);
  EXPECT_EQ(writer.EncodeThroughNames(), std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + codes_at));
  EXPECT_EQ(writer.EncodeCodes(), std::vector<std::uint8_t>(encoded.begin() + codes_at, encoded.end()));
  EXPECT_EQ(writer.EncodeEntries(),
            std::vector<std::uint8_t>(encoded.begin() + 16 + 32 * 4, encoded.begin() + NameTableAt(4)));

  // Any part of the region is the same bytes as the whole holds there (a
  // replace digests one part before its patches and the rest after), also
  // for names that no longer lie in entry order, which are packed afresh.
  const auto expect_parts_match = [](const DirectoryWriter& w, const std::vector<std::uint8_t>& whole) {
    const std::uint64_t end = whole.size();
    const std::vector<std::uint64_t> bounds = {0,   1,   15,  16,           17,     16 + 16 * 4, 16 + 32 * 4 + 5,
                                               NameTableAt(4), NameTableAt(4) + 3, NameTableAt(4) + 9,
                                               end - 10, end - 1, end};
    for (const std::uint64_t from : bounds) {
      for (const std::uint64_t to : bounds) {
        if (to < from) continue;
        SCOPED_TRACE("bytes " + std::to_string(from) + " to " + std::to_string(to));
        std::vector<std::uint8_t> pieces;
        w.EncodeRegion(from, to, [&](const std::uint8_t* bytes, std::size_t length) {
          EXPECT_GT(length, 0u);
          pieces.insert(pieces.end(), bytes, bytes + length);
        });
        EXPECT_EQ(pieces, std::vector<std::uint8_t>(whole.begin() + from, whole.begin() + to));
        EXPECT_EQ(w.EncodeRegion(from, to), pieces);
      }
    }
  };
  expect_parts_match(writer, encoded);
  d.Reorder(std::vector<std::size_t>{3, 1, 2, 0});
  const std::vector<std::uint8_t> reordered = writer.EncodeRegion(0, *writer.HeaderSize());
  const StoredArchive reparsed = ParseArchive(std::string(reordered.begin(), reordered.end()));
  EXPECT_EQ(reparsed.directory.names, std::string("added\0b\0c\0a\0", 12));
  EXPECT_EQ(reparsed.directory.codes, (std::vector<std::uint16_t>{100, 1, 3, 0, 7}));
  expect_parts_match(writer, reordered);
}

// The shared table of directories that do not fit their file; unpack's
// end-to-end tests run it through the tool.
TEST(Layout, RefusesDirectoriesThatDoNotFitTheFile) {
  for (const MalformedDirectory& c : MalformedDirectories()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadOutcomeWithBoundedMemory(c.bytes()),
              std::string("refused: ") + zra::MessageText(kMessage) + ": " + RefusalReason(c, kArchiveName));
  }
}

TEST(Layout, AcceptsDirectoriesThatJustFit) {
  struct Case {
    const char* label;
    ArchiveRecipe plan;
  };
  ArchiveRecipe ends_at_eof = Base();
  ends_at_eof.without_header_digest = true;  // the last payload ends with the file
  ArchiveRecipe empty_at_end = Base();
  empty_at_end.entries.push_back(StoredFile("z", ""));
  empty_at_end.without_header_digest = true;
  empty_at_end.entries.back().offset = BuildArchive(empty_at_end).bytes.size();
  const std::vector<Case> cases = {
      {"no entries", {}},
      {"no entries, no digest: 20 bytes", {.without_header_digest = true}},
      {"last payload ending at the end of the file", ends_at_eof},
      {"empty entry whose offset is the end of the file", empty_at_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadOutcomeWithBoundedMemory(BuildArchive(c.plan).bytes), "accepted");
  }
}

// The one check of the header digest that unpack, test and the journal
// make: the last 16 bytes against the MD5 of [0, header_size), by the
// header_size the caller read.
TEST(Layout, HeaderDigestCheck) {
  const BuiltArchive built = BuildArchive(Base());
  const auto header_size = static_cast<std::uint32_t>(built.directory_end);
  const std::size_t length = built.bytes.size();
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::uint32_t header_size;
    HeaderDigest expected;
  };
  auto changed = [&](std::size_t at) {
    std::vector<std::uint8_t> bytes = built.bytes;
    bytes[at] ^= 0x01;
    return bytes;
  };
  auto cut = [&](std::size_t keep) { return std::vector<std::uint8_t>(built.bytes.begin(), built.bytes.begin() + keep); };
  const std::vector<Case> cases = {
      {"as written", built.bytes, header_size, HeaderDigest::Matches},
      {"a byte of the directory changed", changed(header_size - 1), header_size, HeaderDigest::Differs},
      {"a byte of the digest changed", changed(length - 16), header_size, HeaderDigest::Differs},
      {"a byte of the data changed", changed(header_size), header_size, HeaderDigest::Matches},
      {"another header size", built.bytes, header_size - 1, HeaderDigest::Differs},
      {"the region and a digest just fit", cut(header_size + 16), header_size, HeaderDigest::Differs},
      {"one byte short of a digest behind the region", cut(header_size + 15), header_size, HeaderDigest::Missing},
      {"shorter than a digest", cut(15), 0, HeaderDigest::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryBytes archive(c.bytes, kArchiveName);
    EXPECT_EQ(CheckHeaderDigest(archive, c.header_size), c.expected);
  }
  MemoryBytes archive(built.bytes, kArchiveName);
  EXPECT_EQ(ComputeHeaderDigest(archive, header_size), Md5Of(built.bytes.data(), header_size));
}

TEST(Layout, HeaderSizeForLimits) {
  struct Case {
    std::uint64_t n, name_bytes, blocks;
    std::optional<std::uint32_t> expected;
  };
  constexpr std::uint64_t k2to31 = std::uint64_t{1} << 31;
  const std::vector<Case> cases = {
      {0, 0, 0, 20},
      {2, 10, 3, 20 + 128 + 10 + 6},
      // The largest header region, 2^32 - 1 bytes, and one byte more.
      {0, 1, (0xFFFFFFFFull - 21) / 2, 0xFFFFFFFFu},
      {0, 2, (0xFFFFFFFFull - 21) / 2, std::nullopt},
      {(0xFFFFFFFFull - 20) / 64, 0, 0, static_cast<std::uint32_t>(20 + 64 * ((0xFFFFFFFFull - 20) / 64))},
      {std::uint64_t{1} << 26, 0, 0, std::nullopt},
      // Fewer than 2^31 blocks, whatever the rest.
      {0, 0, k2to31 - 1, std::nullopt},  // 2 B alone passes 4 GiB
      {0, 0, k2to31, std::nullopt},
      // Terms that would wrap 64 bits.
      {std::uint64_t{1} << 58, 0, 0, std::nullopt},
      {0, ~std::uint64_t{0}, 0, std::nullopt},
      {0, 0, std::uint64_t{1} << 63, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", N " + std::to_string(c.name_bytes) + ", B " +
                 std::to_string(c.blocks));
    EXPECT_EQ(HeaderSizeFor(c.n, c.name_bytes, c.blocks), c.expected);
  }
}

}  // namespace
}  // namespace zra::test
