#include "support/malformed_directories.hpp"

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"

namespace zra::test {
namespace {

// Two entries: a/one.txt (one compressed block) and two.bin (two raw
// blocks). n = 2, N = 18 ("a/one.txt\0two.bin\0"), B = 3.
ArchiveRecipe TwoEntries() {
  return {.entries = {StoredFile("a/one.txt", TextBytes(5000, 11)), StoredFile("two.bin", RandomBytes(70000, 12))}};
}

// Three entries: a compressible two-block file, a two-block file that is not
// present, and a one-block file. n = 3, N = 8 ("a/x\0m\0b\0"), B = 5.
ArchiveRecipe ThreeEntries() {
  return {.entries = {StoredFile("a/x", TextBytes(100000, 1)), MissingFile("m", 70000), StoredFile("b", "hello")}};
}

std::vector<std::uint8_t> Build(const ArchiveRecipe& plan) { return BuildArchive(plan).bytes; }
std::size_t LengthOf(const ArchiveRecipe& plan) { return BuildArchive(plan).bytes.size(); }

// `plan` with one change applied.
template <typename Change>
std::vector<std::uint8_t> BuildWith(ArchiveRecipe plan, Change change) {
  change(plan);
  return Build(plan);
}

// What the reader says is wrong, after its message.
constexpr const char* kNoHeader = "{archive} does not begin with a ZRA header";
constexpr const char* kEmpty = "{archive} is empty";
constexpr const char* kPastEnd = "its directory runs past the end of the file";
constexpr const char* kOutsideTables = "its directory points outside its own tables";

std::vector<MalformedDirectory> MakeTable() {
  return {
      // ---- Header ----
      {"WrongMagic", kNoHeader, [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.magic = 0x4B595254; }); }},  // "TRYK"
      {"WrongMagicLetterCase", kNoHeader,
       [] { return BuildWith(ThreeEntries(), [](ArchiveRecipe& s) { s.magic = kZraMagic ^ 0x20000000; }); }},  // "SRYk"
      {"EmptyFile", kEmpty, [] { return std::vector<std::uint8_t>{}; }},
      {"ShorterThanHeader", kNoHeader, [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.truncate_to = 12; }); }},
      {"OneByteShortOfHeader", kNoHeader, [] { return BuildWith(ThreeEntries(), [](ArchiveRecipe& s) { s.truncate_to = 15; }); }},

      // ---- Entry count ----
      {"FileCount2To40In100Bytes", kPastEnd,
       [] {
         std::vector<std::uint8_t> bytes = Build({.file_count = std::uint64_t{1} << 40, .gap_before_data = 64});
         EXPECT_EQ(bytes.size(), 100u);
         return bytes;
       }},
      {"FileCountBeyondFile", kPastEnd,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.file_count = std::uint64_t{1} << 32; }); }},
      // 64 n wraps around to 0.
      {"FileCountWrappingTablesToZero", kPastEnd, [] { return Build({.file_count = std::uint64_t{1} << 58}); }},
      // 64 n wraps around to 128, the size two entries need.
      {"FileCountWrappingTableSize", kPastEnd,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.file_count = (std::uint64_t{1} << 58) + 2; }); }},
      {"FileCountAllOnes", kPastEnd, [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.file_count = ~std::uint64_t{0}; }); }},
      {"FixedTablesCutOneByteShort", kPastEnd,
       [] { return BuildWith(ThreeEntries(), [](ArchiveRecipe& s) { s.truncate_to = NameTableAt(3) + 3; }); }},

      // ---- Name table size ----
      {"NameTableSizeBelowItsField", kOutsideTables, [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.name_table_size = 3; }); }},
      {"NameTableSizeZero", kOutsideTables, [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.name_table_size = 0; }); }},
      {"NamesBlockOneBytePastEnd", kPastEnd,
       [] {
         const std::size_t length = LengthOf(ThreeEntries());
         return BuildWith(ThreeEntries(), [length](ArchiveRecipe& s) {
           s.name_table_size = static_cast<std::uint32_t>(length + 1 - CodesAt(3, 0) + 4);
         });
       }},
      {"NameTableBeyondFile", kPastEnd,
       [] {
         const std::size_t length = LengthOf(TwoEntries());
         return BuildWith(TwoEntries(),
                          [length](ArchiveRecipe& s) { s.name_table_size = static_cast<std::uint32_t>(length + 1); });
       }},
      {"NameTableSizeAllOnes", kPastEnd,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.name_table_size = 0xFFFFFFFF; }); }},
      {"NamesBlockCutOff", kPastEnd,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.truncate_to = NameTableAt(2) + 4 + 5; }); }},

      // ---- Names ----
      // "a/one.txt\0two.bin\0" is 18 bytes.
      {"NameOffsetAtEndOfNames", kOutsideTables,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.entries[1].name_offset = 18; }); }},
      // Cut to 32 bits this offset would be 0, a valid name.
      {"NameOffsetBeyond32Bits", kOutsideTables,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.entries[1].name_offset = std::uint64_t{1} << 32; }); }},
      {"NameOffset2To63", kOutsideTables,
       [] { return BuildWith(ThreeEntries(), [](ArchiveRecipe& s) { s.entries[0].name_offset = std::uint64_t{1} << 63; }); }},
      // Same length as the packed names, but the last one runs to the end of
      // the block without a NUL.
      {"LastNameWithoutNul", kOutsideTables,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.names = std::string("a/one.txt\0two.binX", 18); }); }},

      // ---- Block codes ----
      {"BlockTotal2To31", kOutsideTables,
       [] {
         return Build({.entries = {MissingFile("big", ((std::uint64_t{1} << 31) - 1) * 65536), MissingFile("one", 1)},
                       .codes = std::vector<std::uint16_t>{}});
       }},
      // 2^31 + 3 blocks: more than the format holds; twice that in 32 bits is 6.
      {"BlockTotalBeyondLimit", kOutsideTables,
       [] {
         ArchiveRecipe s = TwoEntries();
         s.codes = BuildArchive(s).codes;
         s.entries.push_back(MissingFile("huge", std::uint64_t{1} << 47));
         return Build(s);
       }},
      // 2^32 blocks in one entry: 0 in 32 bits.
      {"OneEntryOf2To32Blocks", kOutsideTables,
       [] { return Build({.entries = {MissingFile("huge", std::uint64_t{1} << 48)}, .codes = std::vector<std::uint16_t>{}}); }},
      {"CodesOneCodePastEnd", kPastEnd,
       [] {
         return Build({.entries = {MissingFile("m", 3 * 65536)},
                       .codes = std::vector<std::uint16_t>{0, 0},
                       .without_header_digest = true});
       }},
      // Only entries without data, so the block codes alone reach past the
      // end; the file ends inside a code.
      {"CodesBeyondFile", kPastEnd,
       [] {
         ArchiveRecipe s = {.entries = {MissingFile("m", 3 * 65536)}};
         s.truncate_to = BuildArchive(s).codes_offset + 5;
         return Build(s);
       }},
      {"CodesOf2To30BlocksInSmallFile", kPastEnd,
       [] {
         return Build({.entries = {MissingFile("m", (std::uint64_t{1} << 30) * 65536)},
                       .codes = std::vector<std::uint16_t>{}});
       }},
      // two.bin needs codes 2 and 3 of 3.
      {"FirstBlockPastCodes", kOutsideTables, [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.entries[1].first_block = 2; }); }},
      // first_block + 2 wraps around to 1 in 32 bits.
      {"FirstBlockWrapping", kOutsideTables,
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.entries[1].first_block = 0xFFFFFFFF; }); }},

      // ---- Payloads ----
      // The digest and the last payload byte cut off.
      {"PayloadBeyondFile", "the data of \"two.bin\" runs past the end of the file",
       [] {
         const std::size_t length = LengthOf(TwoEntries());
         return BuildWith(TwoEntries(), [length](ArchiveRecipe& s) { s.truncate_to = length - 17; });
       }},
      {"OffsetAtEndOfFile", "the data of \"a/one.txt\" runs past the end of the file",
       [] {
         const std::size_t length = LengthOf(TwoEntries());
         return BuildWith(TwoEntries(), [length](ArchiveRecipe& s) { s.entries[0].offset = length; });
       }},
      // offset + payload length wraps around past 2^64: two raw blocks, and
      // two compressed ones.
      {"OffsetWrapping", "the data of \"two.bin\" runs past the end of the file",
       [] { return BuildWith(TwoEntries(), [](ArchiveRecipe& s) { s.entries[1].offset = 0xFFFFFFFFFFFF0000; }); }},
      {"OffsetWrappingPastCompressedBlocks", "the data of \"a/x\" runs past the end of the file",
       [] { return BuildWith(ThreeEntries(), [](ArchiveRecipe& s) { s.entries[0].offset = 0xFFFFFFFFFFFFFFF0; }); }},
  };
}

}  // namespace

const std::vector<MalformedDirectory>& MalformedDirectories() {
  static const std::vector<MalformedDirectory> table = MakeTable();
  return table;
}

std::string RefusalReason(const MalformedDirectory& c, const std::string& archive_path) {
  std::string reason = c.reason;
  const std::size_t at = reason.find("{archive}");
  if (at != std::string::npos) reason.replace(at, 9, "\"" + archive_path + "\"");
  return reason;
}

void PrintTo(const MalformedDirectory& c, std::ostream* os) { *os << c.label; }

}  // namespace zra::test
