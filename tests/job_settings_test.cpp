// A job's settings change how its work is spread, never its result: create,
// replace, unpack and test run in this process with one thread, with two,
// with the tool's defaults and with bounds small enough that a small tree
// reaches every one of them (few items and little ring room in flight,
// small files held few at a time, a low whole-entry limit), and each run
// writes the same bytes, prints the same lines and fails with the same
// message, leaving the same files, as the run with the defaults.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/block_code.hpp"
#include "archive/codec.hpp"
#include "archive/layout.hpp"
#include "ops/operations.hpp"
#include "ops/settings.hpp"
#include "support/archive_builder.hpp"
#include "support/replace_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

struct Variant {
  const char* label;
  Settings settings;
};

// The defaults come first: the others are compared with them.
std::vector<Variant> Variants() {
  Settings one;
  one.threads = 1;
  Settings two;
  two.threads = 2;
  Settings small;
  small.threads = 3;
  small.compress = {.items_per_worker = 1, .max_items = 4, .ring_blocks_per_worker = 1, .max_ring_blocks = 2};
  small.decode = {.slots_per_worker = 1, .max_slots = 3};
  small.max_writer_threads = 2;
  small.whole_entry_limit = 20000;
  small.held_bytes = 10000;
  small.held_files = 3;
  Settings one_small = small;
  one_small.threads = 1;
  return {{"defaults", {}}, {"1 thread", one}, {"2 threads", two}, {"small bounds", small},
          {"1 thread, small bounds", one_small}};
}

// What a job printed, and the message it failed with ("" when it did not).
struct JobRun {
  std::string out;
  std::string error;
  std::uint64_t problems = 0;  // what TestArchive returned
};

template <typename Job>
JobRun Captured(Job&& job) {
  JobRun run;
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  try {
    job(run);
  } catch (const std::runtime_error& error) {
    run.error = error.what();
  }
  std::cout.rdbuf(saved);
  run.out = sink.str();
  return run;
}

void ExpectSameRun(const JobRun& run, const JobRun& reference) {
  EXPECT_EQ(run.error, reference.error);
  EXPECT_EQ(run.problems, reference.problems);
  EXPECT_TRUE(run.out == reference.out) << "the lines printed differ:\n" << run.out << "\n---\n" << reference.out;
}

// Every file and directory below `root`, with each file's bytes.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(item.path(), root).generic_string();
    tree[name] = item.is_directory() ? "(directory)" : ReadFileBytes(item.path());
  }
  return tree;
}

// Files of many sizes in a few directories, compressible and not, empty
// ones, and files of several blocks (larger than the small whole-entry
// limit and the small held bytes).
std::map<std::string, std::string> SourceFiles() {
  std::map<std::string, std::string> files;
  for (std::uint32_t i = 0; i < 60; ++i) {
    const std::size_t length = (i * 7919) % 9000;
    files["d" + std::to_string(i % 5) + "/f" + std::to_string(i)] = i % 2 ? RandomBytes(length, i) : TextBytes(length, i);
  }
  files["big.txt"] = TextBytes(5 * 65536 + 123, 100);
  files["big.bin"] = RandomBytes(3 * 65536 + 5, 101);
  files["d1/empty"] = "";
  files["deep/er/mid.txt"] = TextBytes(25000, 102);
  return files;
}

void WriteTree(const TempDir& dir, const std::string& top, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) dir.WriteFile(top + "/" + name, bytes);
}

std::string CodecLabel(CodecKind codec) { return codec == CodecKind::Zlib ? "zlib" : "lz4"; }

// Create with every variant gives the default's archive and lines; unpack
// and test of that archive with every variant give the default's files and
// lines, and the files are the sources.
TEST(JobSettings, CreateUnpackAndTestAreTheSameWithAnySettings) {
  const std::map<std::string, std::string> sources = SourceFiles();
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(CodecLabel(codec));
    TempDir dir;
    WriteTree(dir, "src", sources);
    const std::string archive = (dir / "a.zra").string();
    std::optional<JobRun> created, unpacked, tested;
    std::string archive_bytes;
    int n = 0;
    for (const Variant& variant : Variants()) {
      SCOPED_TRACE(variant.label);
      const std::string name = "v" + std::to_string(n++);
      const std::string own_archive = (dir / (name + ".zra")).string();
      const JobRun create = Captured([&](JobRun&) { CreateArchive((dir / "src").string(), own_archive, codec, variant.settings); });
      ASSERT_EQ(create.error, "");
      if (!created) {
        created = create;
        archive_bytes = ReadFileBytes(own_archive);
        dir.WriteFile("a.zra", archive_bytes);
      }
      ExpectSameRun(create, *created);
      EXPECT_TRUE(ReadFileBytes(own_archive) == archive_bytes) << "the archives differ";

      const std::string out = (dir / ("out-" + name)).string();
      const JobRun unpack = Captured([&](JobRun&) { UnpackArchive(archive, out, codec, variant.settings); });
      if (!unpacked) unpacked = unpack;
      ExpectSameRun(unpack, *unpacked);
      const std::map<std::string, std::string> tree = TreeOf(out);
      for (const auto& [file, bytes] : sources) EXPECT_TRUE(tree.count(file) == 1 && tree.at(file) == bytes) << file;

      const JobRun test = Captured([&](JobRun& run) { run.problems = TestArchive(archive, codec, variant.settings); });
      if (!tested) tested = test;
      ExpectSameRun(test, *tested);
      EXPECT_EQ(test.problems, 0u);
    }
  }
}

// Replace of an archive that has its capacity table (no first run's moves):
// a file that grows and moves, one that shrinks in place, one of the same
// size, one whose data was not in the archive, one of several blocks.
TEST(JobSettings, ReplaceWritesTheSameArchiveWithAnySettings) {
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(CodecLabel(codec));
    TempDir dir;
    WriteArchive(dir / "old.zra", {.entries = {StoredFile("zra_extra.bin", TableImage({})),
                                               StoredFile("a.bin", RandomBytes(30000, 1)),
                                               StoredFile("b.txt", TextBytes(200000, 2)),
                                               StoredFile("c/d.txt", TextBytes(70000, 3)),
                                               MissingFile("m", 5000),
                                               StoredFile("z.bin", RandomBytes(5000, 4))},
                                   .codec = codec,
                                   .gap_before_data = 256});
    const std::string old_bytes = ReadFileBytes(dir / "old.zra");
    WriteTree(dir, "patch",
              {{"a.bin", RandomBytes(90000, 11)},
               {"b.txt", TextBytes(50000, 12)},
               {"c/d.txt", TextBytes(70000, 13)},
               {"m", TextBytes(300000, 14)},
               {"not/in/archive", "ignored"}});
    std::optional<JobRun> reference;
    std::string replaced;
    for (const Variant& variant : Variants()) {
      SCOPED_TRACE(variant.label);
      dir.WriteFile("a.zra", old_bytes);
      const JobRun run = Captured(
          [&](JobRun&) { ReplaceFiles((dir / "patch").string(), (dir / "a.zra").string(), codec, variant.settings); });
      ASSERT_EQ(run.error, "");
      if (!reference) {
        reference = run;
        replaced = ReadFileBytes(dir / "a.zra");
        EXPECT_TRUE(HoldsReplaceInvariants(dir / "a.zra"));
        EXPECT_NE(run.out.find("has been relocated"), std::string::npos) << "a.bin should have moved";
      }
      ExpectSameRun(run, *reference);
      EXPECT_TRUE(ReadFileBytes(dir / "a.zra") == replaced) << "the archives differ";
    }
  }
}

// Add (new files among the old, one replaced) and then compact of the
// result: every variant writes the default's archives and lines.
TEST(JobSettings, AddAndCompactWriteTheSameArchivesWithAnySettings) {
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    SCOPED_TRACE(CodecLabel(codec));
    TempDir dir;
    WriteArchive(dir / "old.zra", {.entries = {StoredFile("a.bin", RandomBytes(30000, 1)),
                                               StoredFile("b.txt", TextBytes(200000, 2)),
                                               MissingFile("m", 5000),
                                               StoredFile("z.bin", RandomBytes(5000, 4)),
                                               StoredFile("zra_extra.bin", TableImage({}))},
                                   .codec = codec,
                                   .gap_before_data = 4096});
    const std::string old_bytes = ReadFileBytes(dir / "old.zra");
    WriteTree(dir, "add",
              {{"0.txt", TextBytes(3 * 65536 + 7, 21)}, {"b.txt", TextBytes(50000, 22)}, {"c/new.bin", RandomBytes(9000, 23)}});
    std::optional<JobRun> added_run, compacted_run;
    std::string added, compacted;
    for (const Variant& variant : Variants()) {
      SCOPED_TRACE(variant.label);
      dir.WriteFile("a.zra", old_bytes);
      const JobRun add = Captured(
          [&](JobRun&) { AddFiles((dir / "add").string(), (dir / "a.zra").string(), codec, variant.settings); });
      ASSERT_EQ(add.error, "");
      if (!added_run) {
        added_run = add;
        added = ReadFileBytes(dir / "a.zra");
      }
      ExpectSameRun(add, *added_run);
      EXPECT_TRUE(ReadFileBytes(dir / "a.zra") == added) << "the added archives differ";

      const JobRun compact = Captured([&](JobRun&) { CompactArchive((dir / "a.zra").string(), "", codec, variant.settings); });
      ASSERT_EQ(compact.error, "");
      if (!compacted_run) {
        compacted_run = compact;
        compacted = ReadFileBytes(dir / "a.zra");
      }
      ExpectSameRun(compact, *compacted_run);
      EXPECT_TRUE(ReadFileBytes(dir / "a.zra") == compacted) << "the compacted archives differ";
    }
  }
}

// Flips bytes inside block `block` of entry `entry`, which must be compressed.
void DamageBlock(const fs::path& file, const BuiltArchive& built, std::size_t entry, std::uint32_t block) {
  const StoredEntry& e = built.entries.at(entry);
  ASSERT_LT(block, BlocksOf(e.size));
  std::uint64_t at = e.offset;
  for (std::uint32_t k = 0; k < block; ++k) at += StoredBytesOf(built.codes.at(e.first_block + k));
  const std::uint16_t code = built.codes.at(e.first_block + block);
  ASSERT_NE(code, 0) << "the block must be compressed";
  std::string bytes = ReadFileBytes(file);
  for (std::uint64_t k = at + code / 2; k < at + code / 2 + 8; ++k) bytes[k] = static_cast<char>(bytes[k] ^ 0x5A);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct ReadCase {
  const char* label;
  std::map<std::string, std::string> before;  // files in the output directory before the unpack
  // The entry whose block `damaged_block` is made undecodable, if any.
  std::optional<std::size_t> damaged;
  std::uint32_t damaged_block = 0;
};

// Unpack and test of archives that make unpack fall back to writing in
// order (a file that exists) or fail part-way (a block that does not
// decode, in a small and in a large entry): every variant prints, fails and
// leaves what the defaults do.
TEST(JobSettings, UnpackAndTestFailAlikeWithAnySettings) {
  std::vector<EntryRecipe> entries;
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::size_t length = 500 + (i * 7919) % 6000;
    entries.push_back(StoredFile("d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                                 i % 3 ? TextBytes(length, i) : RandomBytes(length, i)));
  }
  entries[20] = StoredFile("d0/small.txt", TextBytes(15000, 50));  // under every whole-entry limit
  entries[30] = StoredFile("d2/large.txt", TextBytes(6 * 65536, 51));
  const std::vector<ReadCase> cases = {
      {"an existing file", {{"d1/f5", "older"}}, std::nullopt},
      {"an existing file where a large entry goes", {{"d2/large.txt", "older"}}, std::nullopt},
      {"a damaged small entry", {}, 20, 0},
      {"a damaged large entry", {}, 30, 4},
  };
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    for (const ReadCase& c : cases) {
      SCOPED_TRACE(CodecLabel(codec));
      SCOPED_TRACE(c.label);
      TempDir dir;
      const BuiltArchive built = WriteArchive(dir / "a.zra", {.entries = entries, .codec = codec});
      if (c.damaged) DamageBlock(dir / "a.zra", built, *c.damaged, c.damaged_block);
      const std::string archive = (dir / "a.zra").string();
      std::optional<JobRun> unpacked, tested;
      std::map<std::string, std::string> reference_tree;
      int n = 0;
      for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.label);
        const fs::path out = dir / ("out" + std::to_string(n++));
        for (const auto& [name, bytes] : c.before) dir.WriteFile(out.filename().string() + "/" + name, bytes);
        const JobRun unpack = Captured([&](JobRun&) { UnpackArchive(archive, out.string(), codec, variant.settings); });
        const std::map<std::string, std::string> tree = TreeOf(out);
        if (!unpacked) {
          unpacked = unpack;
          reference_tree = tree;
          if (c.damaged) {
            EXPECT_EQ(unpack.error, "Problem decompressing file " + (out / entries[*c.damaged].name).make_preferred().string());
          } else {
            EXPECT_EQ(unpack.error, "");
            for (const EntryRecipe& entry : entries) EXPECT_EQ(tree.at(entry.name), entry.content) << entry.name;
          }
        }
        // Error messages name the output directory, which differs per run.
        JobRun unpack_same = unpack;
        if (c.damaged) unpack_same.error = unpacked->error;
        ExpectSameRun(unpack_same, *unpacked);
        if (c.damaged) {
          EXPECT_EQ(unpack.error, "Problem decompressing file " + (out / entries[*c.damaged].name).make_preferred().string());
        }
        EXPECT_TRUE(tree == reference_tree) << "the files left differ";

        const JobRun test = Captured([&](JobRun& run) { run.problems = TestArchive(archive, codec, variant.settings); });
        if (!tested) tested = test;
        ExpectSameRun(test, *tested);
        EXPECT_EQ(test.problems, c.damaged ? 1u : 0u);
      }
    }
  }
}

}  // namespace
}  // namespace zra::test
