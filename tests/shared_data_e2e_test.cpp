// Entries that share their stored data (the same offset, codes and size)
// through test and unpack: each job must print, return and leave exactly
// what it does for the same archive with every entry holding its own copy
// of those bytes, on one CPU and on many, whether the data decodes or not
// and whichever of the sharers are selected.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

struct SharedCase {
  const char* label;
  CodecKind codec;
  std::vector<EntryRecipe> entries;
  // Each group's later entries take the first one's data; all of a group
  // have the same content.
  std::vector<std::vector<std::size_t>> groups;
  std::optional<std::size_t> damaged_group = std::nullopt;  // a byte of its data changed
  std::vector<std::string> patterns = {};
  int unpack_status = 0;
  // The archive stores a name twice: test reports it and unpack refuses it
  // before it writes anything, for shared data as for own copies (the
  // scheduler's copy of a file written over is tested on its own).
  bool name_twice = false;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.label; }

// Files around the sharers, so that several writers have work.
std::vector<EntryRecipe> Around(std::vector<EntryRecipe> entries, std::uint32_t seed) {
  for (std::uint32_t i = 0; i < 40; ++i) {
    entries.push_back(StoredFile("d" + std::to_string(i % 5) + "/f" + std::to_string(i), TextBytes(300 + 50 * i, seed + i)));
  }
  return entries;
}

// The archive with every entry's own copy of its data, and the same
// archive with each group's later entries pointing at the first one's
// data, each changed at the same byte when the case says so.
struct Archives {
  std::vector<std::uint8_t> own;
  std::vector<std::uint8_t> shared;
};

const std::string kSmall = TextBytes(5000, 1);
const std::string kOther = TextBytes(5000, 3);
// The cases hold this mark where an entry's content is large (above the
// size decoded whole); WithLargeText puts the bytes in when a test runs, so
// that registering the cases copies no megabytes.
const std::string kLarge = "(large content)";

// The case's entries, each marked as large holding the large bytes.
std::vector<EntryRecipe> WithLargeText(std::vector<EntryRecipe> entries) {
  static const std::string large = TextBytes(2500000, 2);
  for (EntryRecipe& entry : entries) {
    if (entry.content == kLarge) entry.content = large;
  }
  return entries;
}

Archives Build(const SharedCase& c) {
  ArchiveRecipe recipe{.entries = WithLargeText(c.entries), .codec = c.codec};
  const BuiltArchive own = BuildArchive(recipe);
  for (const std::vector<std::size_t>& group : c.groups) {
    for (std::size_t k = 1; k < group.size(); ++k) recipe.entries[group[k]].offset = own.entries[group[0]].offset;
  }
  Archives archives{own.bytes, BuildArchive(recipe).bytes};
  EXPECT_EQ(archives.shared.size(), archives.own.size());
  if (c.damaged_group) {
    // The middle of each copy's first stored block.
    for (const std::size_t entry : c.groups[*c.damaged_group]) {
      const StoredEntry& stored = own.entries[entry];
      const std::uint16_t code = own.codes[stored.first_block];
      const std::uint64_t at = stored.offset + (code == 0 ? 65536 : code) / 2;
      archives.own[at] ^= 0x5a;
      archives.shared[at] ^= 0x5a;
    }
  }
  return archives;
}

std::map<std::string, std::string> TreeOf(const TempDir& dir) {
  std::map<std::string, std::string> tree;
  for (const std::string& path : dir.Listing()) {
    if (path == "a.zra") continue;
    tree[path] = path.back() == '/' ? "(directory)" : ReadFileBytes(dir / path);
  }
  return tree;
}

class SharedDataE2E : public ::testing::TestWithParam<SharedCase> {
 protected:
  struct Outcome {
    ToolRun run;
    std::map<std::string, std::string> tree;
  };
  static Outcome Run(const std::vector<std::uint8_t>& archive, std::vector<std::string> args,
                     const std::vector<std::string>& patterns, bool one_cpu) {
    TempDir dir;
    dir.WriteFile("a.zra", std::string(archive.begin(), archive.end()));
    args.insert(args.end(), patterns.begin(), patterns.end());
    ToolRun run = RunTool(args, dir.path(), {.one_cpu = one_cpu});
    return {std::move(run), TreeOf(dir)};
  }
};

TEST_P(SharedDataE2E, TestAndUnpackAsIfEachEntryHadItsOwnCopy) {
  const SharedCase& c = GetParam();
  const Archives archives = Build(c);
  const std::vector<std::string> lz4 = c.codec == CodecKind::Lz4 ? std::vector<std::string>{"-l"}
                                                                 : std::vector<std::string>{};
  std::vector<std::string> test_args = lz4, unpack_args = lz4;
  test_args.insert(test_args.end(), {"-t", "a.zra"});
  unpack_args.insert(unpack_args.end(), {"-u", "a.zra", "out"});
  for (const bool one_cpu : {true, false}) {
    SCOPED_TRACE(one_cpu ? "one CPU" : "all CPUs");
    const Outcome own_test = Run(archives.own, test_args, c.patterns, one_cpu);
    const Outcome shared_test = Run(archives.shared, test_args, c.patterns, one_cpu);
    EXPECT_EQ(shared_test.run.exit_status, c.damaged_group || c.name_twice ? 1 : 0);
    EXPECT_EQ(shared_test.run.exit_status, own_test.run.exit_status);
    EXPECT_EQ(shared_test.run.out, own_test.run.out);

    const Outcome own = Run(archives.own, unpack_args, c.patterns, one_cpu);
    const Outcome shared = Run(archives.shared, unpack_args, c.patterns, one_cpu);
    EXPECT_EQ(shared.run.exit_status, c.unpack_status) << shared.run.out;
    EXPECT_EQ(shared.run.exit_status, own.run.exit_status);
    EXPECT_EQ(shared.run.out, own.run.out);
    EXPECT_EQ(shared.run.err, own.run.err);
    EXPECT_TRUE(shared.tree == own.tree) << "the files left differ from those of the archive of own copies";
    if (c.unpack_status != 0) continue;
    // Every selected entry's bytes, a later name over an earlier one.
    std::map<std::string, std::string> expected;
    for (const EntryRecipe& entry : WithLargeText(c.entries)) {
      bool selected = c.patterns.empty();
      for (const std::string& pattern : c.patterns) selected = selected || pattern == entry.name;
      if (selected) expected["out/" + entry.name] = entry.content;
    }
    for (const auto& [name, content] : expected) {
      const auto found = shared.tree.find(name);
      ASSERT_NE(found, shared.tree.end()) << name;
      EXPECT_TRUE(found->second == content) << name << " does not hold its entry's bytes";
    }
  }
}

std::vector<SharedCase> Cases() {
  std::vector<SharedCase> cases;
  for (const CodecKind codec : {CodecKind::Zlib, CodecKind::Lz4}) {
    const bool lz4 = codec == CodecKind::Lz4;
    cases.push_back({lz4 ? "SmallSharersLz4" : "SmallSharersZlib", codec,
                     Around({StoredFile("a/one", kSmall), StoredFile("b/two", kSmall), StoredFile("a/three", kOther),
                             StoredFile("c/four", kSmall)},
                            10),
                     {{0, 1, 3}}});
    // Above the size that is decoded whole: written by a writer's task
    // (decoded there, or handed over in chunks), and copied the same way.
    cases.push_back({lz4 ? "LargeSharersLz4" : "LargeSharersZlib", codec,
                     Around({StoredFile("big/first", kLarge), StoredFile("small", kOther), StoredFile("big/second", kLarge),
                             StoredFile("other/third", kLarge)},
                            20),
                     {{0, 2, 3}}});
  }
  // zlib's check refuses a changed byte; an LZ4 block may still decode.
  cases.push_back({"DamagedSharedData", CodecKind::Zlib,
                   Around({StoredFile("a/one", kSmall), StoredFile("b/two", kSmall), StoredFile("c/three", kSmall)}, 30),
                   {{0, 1, 2}},
                   0,
                   {},
                   1});
  cases.push_back({"DamagedLargeSharedData", CodecKind::Zlib,
                   Around({StoredFile("a/one", kLarge), StoredFile("b/two", kSmall), StoredFile("c/three", kLarge)}, 35),
                   {{0, 2}},
                   0,
                   {},
                   1});
  // The first sharer not selected: the later one is decoded, not copied
  // from a file this run does not write.
  cases.push_back({"OnlyTheLaterSharerSelected", CodecKind::Zlib,
                   {StoredFile("a/one", kSmall), StoredFile("b/two", kSmall), StoredFile("c/big", kLarge),
                    StoredFile("d/big", kLarge)},
                   {{0, 1}, {2, 3}},
                   std::nullopt,
                   {"b/two", "d/big"}});
  cases.push_back({"OnlyLaterSharersOfDamagedData", CodecKind::Zlib,
                   Around({StoredFile("a/one", kSmall), StoredFile("b/two", kSmall), StoredFile("c/three", kSmall)}, 40),
                   {{0, 1, 2}},
                   0,
                   {"b/two", "c/three"},
                   1});
  // The first sharer's file written over by a later entry of its name
  // before the copy is due, and a sharer of the first one's own name: the
  // bytes are those of the entries, not of the file last written there.
  cases.push_back({"FirstSharersFileWrittenOver", CodecKind::Zlib,
                   Around({StoredFile("x", kSmall), StoredFile("x", kOther), StoredFile("y", kSmall),
                           StoredFile("p/big", kLarge), StoredFile("p/big", kOther), StoredFile("q/big", kLarge)},
                          50),
                   {{0, 2}, {3, 5}}, std::nullopt, {}, 1, true});
  cases.push_back({"SharerOfTheFirstsOwnName", CodecKind::Lz4,
                   Around({StoredFile("x", kSmall), StoredFile("z", kOther), StoredFile("x", kSmall),
                           StoredFile("p/big", kLarge), StoredFile("p/big", kLarge)},
                          60),
                   {{0, 2}, {3, 4}}, std::nullopt, {}, 1, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, SharedDataE2E, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test
