// Compact (-k) and add (-a) through the built tool: compact gives back what
// replace left behind and yields the archive create makes of the same
// files; add puts new files among the old in name order, all of it inside
// replace's machinery, on small archives and ones with no data too, and
// grows its directory over free room and capacity pairs soundly.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/codec.hpp"
#include "ops/format.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_check.hpp"
#include "support/archive_reader.hpp"
#include "support/md5.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

struct CodecCase {
  const char* label;
  CodecKind codec;
};
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.label; }

void WriteTree(const fs::path& root, const Files& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << bytes;
  }
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

Files ReadTree(const fs::path& root) {
  Files files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).generic_string()] = ReadFileBytes(item.path());
  }
  return files;
}

Files Updated(Files tree, const Files& patch) {
  for (const auto& [name, bytes] : patch) tree[name] = bytes;
  return tree;
}

bool HasLine(const std::string& out, const std::string& line) {
  const std::vector<std::string> lines = SplitLines(out);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(out)) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// Index of the entry named `name`; fails the test when there is none.
std::size_t IndexOf(const StoredArchive& archive, std::string_view name) {
  for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
    if (archive.directory.NameOf(i) == name) return i;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Marks entry `name` of the archive as not present (its data stays where
// it was, unreferenced), the header digest made to match again: what an
// archive that holds only part of a game's files looks like.
void MakeNotPresent(const fs::path& file, const std::string& name) {
  std::string bytes = ReadFileBytes(file);
  const StoredArchive archive = ParseArchive(bytes);
  for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
    if (archive.directory.NameOf(i) != name) continue;
    const std::size_t at = 16 + 32 * archive.directory.entries.size() + 32 * i + 16;
    for (std::size_t b = 0; b < 8; ++b) bytes[at + b] = '\xff';
  }
  const Digest16 digest = Md5Of(std::string_view(bytes).substr(0, archive.header.header_size));
  std::copy(digest.begin(), digest.end(), bytes.end() - 16);
  WriteBytes(file, bytes);
}

class CompactAddE2E : public ::testing::TestWithParam<CodecCase> {
 protected:
  ToolRun Tool(std::vector<std::string> args) {
    if (GetParam().codec == CodecKind::Lz4) args.insert(args.begin(), "-l");
    return RunTool(args, tmp_.path());
  }
  // The archive's files as the tool unpacks them, the capacity table left out.
  Files Unpacked(const std::string& archive) {
    fs::remove_all(tmp_ / "out");
    const ToolRun run = Tool({"-u", archive, "out"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    Files files = ReadTree(tmp_ / "out");
    files.erase("zra_extra.bin");
    return files;
  }
  // The archive create makes of `files`.
  std::string Created(const Files& files) {
    fs::remove_all(tmp_ / "tree");
    WriteTree(tmp_ / "tree", files);
    const ToolRun run = Tool({"-c", "tree", "created.zra"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    return ReadFileBytes(tmp_ / "created.zra");
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(tmp_.path())) {
      const std::string name = item.path().filename().string();
      if (name.rfind("a.zra", 0) == 0 && name != "a.zra") names.push_back(name);
    }
    return names;
  }

  TempDir tmp_;
};

// Three leading files of 3.5 MiB of stored data: a first replace moves them.
Files BaseTree() {
  return {{"0lead1.bin", RandomBytes(3670016, 1)}, {"0lead2.bin", RandomBytes(3670016, 2)},
          {"0lead3.bin", RandomBytes(3670016, 3)}, {"a.txt", TextBytes(200000, 4)},
          {"b.bin", RandomBytes(100000, 5)},       {"c/d.txt", TextBytes(70000, 6)},
          {"e.txt", TextBytes(3000, 7)},           {"empty.txt", ""},
          {"gone.bin", TextBytes(90000, 8)},       {"z.txt", TextBytes(150000, 9)}};
}

TEST_P(CompactAddE2E, CompactOfAPatchedArchiveIsTheArchiveCreateMakesOfItsFiles) {
  WriteTree(tmp_ / "src", BaseTree());
  ASSERT_EQ(Tool({"-c", "src", "a.zra"}).exit_status, 0);
  MakeNotPresent(tmp_ / "a.zra", "gone.bin");
  // A first replace (leading files moved, one grown and moved, one shrunk),
  // then a later one (spare room used, a move, a file emptied).
  const Files first = {{"a.txt", RandomBytes(300000, 14)}, {"b.bin", RandomBytes(60000, 15)},
                       {"0lead2.bin", RandomBytes(1000000, 17)}};
  const Files later = {{"a.txt", RandomBytes(360000, 24)}, {"e.txt", RandomBytes(80000, 27)},
                       {"z.txt", ""}, {"c/d.txt", TextBytes(1000, 26)}};
  WriteTree(tmp_ / "first", first);
  WriteTree(tmp_ / "later", later);
  ASSERT_EQ(Tool({"-r", "first", "a.zra"}).exit_status, 0);
  ASSERT_EQ(Tool({"-r", "later", "a.zra"}).exit_status, 0);
  const std::string patched = ReadFileBytes(tmp_ / "a.zra");

  Files expected = Updated(Updated(BaseTree(), first), later);
  expected.erase("gone.bin");
  ASSERT_TRUE(Unpacked("a.zra") == expected);
  const std::string created = Created(expected);

  // To another file: the archive stays as it was.
  const ToolRun to_other = Tool({"-k", "a.zra", "k.zra"});
  ASSERT_EQ(to_other.exit_status, 0) << to_other.out;
  EXPECT_TRUE(ReadFileBytes(tmp_ / "a.zra") == patched);
  EXPECT_TRUE(ReadFileBytes(tmp_ / "k.zra") == created) << "compacted to another file";

  // Over the archive itself.
  const ToolRun in_place = Tool({"-k", "a.zra"});
  ASSERT_EQ(in_place.exit_status, 0) << in_place.out;
  EXPECT_TRUE(ReadFileBytes(tmp_ / "a.zra") == created) << "compacted in place";
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(HoldsArchiveInvariants(tmp_ / "a.zra", Layout::AsCreated));
  const std::vector<std::string> lines = SplitLines(in_place.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(HasLine(in_place.out, "Compacting " + std::to_string(expected.size()) + " files")) << in_place.out;
  EXPECT_TRUE(HasLine(in_place.out, "100.00%: z.txt")) << in_place.out;
  EXPECT_EQ(lines[lines.size() - 2], "Freed " + FormatBinarySize(patched.size() - created.size()) + " (" +
                                         FormatBinarySize(patched.size()) + " -> " +
                                         FormatBinarySize(created.size()) + ")");
  EXPECT_EQ(lines.back(), "Done!");
}

// A damaged archive is refused with the lines test gives for it, and
// nothing is written, neither over it nor to another file.
TEST_P(CompactAddE2E, ADamagedArchiveIsRefusedWithTestsLinesAndNothingWritten) {
  const Files tree = {{"a.txt", TextBytes(150000, 1)}, {"b.txt", TextBytes(90000, 2)}, {"c.bin", RandomBytes(5000, 3)}};
  struct Damage {
    const char* label;
    std::string entry;  // whose lines test and compact give
    void (*apply)(std::string& bytes, const StoredArchive& archive);
  };
  const std::vector<Damage> damages = {
      {"a block that does not decode", "b.txt",
       [](std::string& bytes, const StoredArchive& archive) {
         const std::size_t at = archive.directory.entries[1].offset;
         bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
         bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x55);
       }},
      {"data past the end", "c.bin", [](std::string& bytes, const StoredArchive&) { bytes.resize(bytes.size() - 200); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.label);
    fs::remove_all(tmp_ / "src");
    WriteTree(tmp_ / "src", tree);
    ASSERT_EQ(Tool({"-c", "src", "a.zra"}).exit_status, 0);
    std::string bytes = ReadFileBytes(tmp_ / "a.zra");
    damage.apply(bytes, ParseArchive(bytes));
    WriteBytes(tmp_ / "a.zra", bytes);
    const ToolRun test = Tool({"-t", "a.zra"});
    const std::vector<std::string> problems = LinesStartingWith(test.out, damage.entry + ": ");
    ASSERT_FALSE(problems.empty()) << test.out;
    // Compact counts every problem test counts (the header digest of a cut
    // archive among them).
    const std::vector<std::string> damaged = LinesStartingWith(test.out, "Damaged: ");
    ASSERT_EQ(damaged.size(), 1u) << test.out;
    const std::string count = damaged[0].substr(9, damaged[0].find(' ', 9) - 9);

    for (const std::vector<std::string>& args : {std::vector<std::string>{"-k", "a.zra"},
                                                 std::vector<std::string>{"-k", "a.zra", "k.zra"}}) {
      const ToolRun run = Tool(args);
      EXPECT_EQ(run.exit_status, 1) << run.out;
      for (const std::string& line : problems) EXPECT_TRUE(HasLine(run.out, line)) << line << "\n" << run.out;
      EXPECT_TRUE(HasLine(run.out, "Error: Archive \"a.zra\" is damaged, nothing was written (problems found: " +
                                       count + ")"))
          << run.out;
      EXPECT_TRUE(ReadFileBytes(tmp_ / "a.zra") == bytes);
      EXPECT_FALSE(fs::exists(tmp_ / "k.zra"));
      EXPECT_TRUE(Leftovers().empty());
    }
  }
}

TEST_P(CompactAddE2E, AddPutsNewFilesInNameOrderWithTheirOwnRoom) {
  WriteTree(tmp_ / "src", BaseTree());
  ASSERT_EQ(Tool({"-c", "src", "a.zra"}).exit_status, 0);
  // A first run: the archive has no table yet. New names before, among and
  // behind the old ones, one replaced file, and a top-level source named
  // like the table, which is skipped.
  const Files first = {{"0new.txt", TextBytes(40000, 31)}, {"c/new.bin", RandomBytes(70000, 32)},
                       {"zz/last.txt", ""}, {"b.bin", RandomBytes(120000, 33)},
                       {"zra_extra.bin", "not a table"}};
  WriteTree(tmp_ / "first", first);
  const ToolRun run = Tool({"-a", "first", "a.zra"});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  for (const char* line : {"Adding 0new.txt", "Adding c/new.bin", "Adding zz/last.txt",
                           "Skipping zra_extra.bin: reserved for the capacity table", "Replaced 1, added 3"}) {
    EXPECT_TRUE(HasLine(run.out, line)) << line << "\n" << run.out;
  }
  EXPECT_EQ(LinesStartingWith(run.out, "Patching b.bin ").size(), 1u) << run.out;
  EXPECT_TRUE(HoldsReplaceInvariants(tmp_ / "a.zra"));
  Files expected = Updated(BaseTree(), first);
  expected.erase("zra_extra.bin");
  ASSERT_TRUE(Unpacked("a.zra") == expected);

  // A later run: the table is there. The new file gets a capacity pair and
  // spare room by its size: its stored length rounded up to 4 KiB, at most
  // the 128 KiB a moved file gets.
  const Files later = {{"d.txt", TextBytes(50000, 41)}, {"0new.txt", TextBytes(30000, 42)}};
  fs::remove_all(tmp_ / "later");
  WriteTree(tmp_ / "later", later);
  const ToolRun again = Tool({"-a", "later", "a.zra"});
  ASSERT_EQ(again.exit_status, 0) << again.out;
  EXPECT_TRUE(HasLine(again.out, "Replaced 1, added 1")) << again.out;
  EXPECT_TRUE(HoldsReplaceInvariants(tmp_ / "a.zra"));
  expected = Updated(expected, later);
  ASSERT_TRUE(Unpacked("a.zra") == expected);
  const std::string bytes = ReadFileBytes(tmp_ / "a.zra");
  const StoredArchive archive = ParseArchive(bytes);
  const std::vector<std::uint64_t> lengths = PayloadLengths(archive);
  const std::size_t di = IndexOf(archive, "d.txt");
  const TableFields table = ReadTableFields(ReadStoredTable(archive, bytes).image);
  const std::uint64_t spare = std::min<std::uint64_t>((lengths[di] + 4095) / 4096 * 4096, kSpareRoom);
  EXPECT_LT(spare, kSpareRoom) << "a test of the rounding wants a file that stores less than 128 KiB";
  const CapacityPair pair{archive.directory.entries[di].offset, lengths[di] + spare};
  EXPECT_NE(std::find(table.pairs.begin(), table.pairs.end(), pair), table.pairs.end());

  // Name order among the old entries: compacted, it is what create makes.
  ASSERT_EQ(Tool({"-k", "a.zra"}).exit_status, 0);
  EXPECT_TRUE(ReadFileBytes(tmp_ / "a.zra") == Created(expected));
}

// An archive whose data begins right behind its directory (the table
// there, no room freed): the entries whose data lies lowest move to the end
// first, and the directory grows into their place.
TEST_P(CompactAddE2E, AddMovesTheLowestDataToTheEndWhenTheDirectoryGrowsIntoIt) {
  ArchiveRecipe recipe;
  recipe.codec = GetParam().codec;
  const Files old = {{"a.bin", RandomBytes(70000, 51)}, {"b.txt", TextBytes(100000, 52)},
                     {"c.bin", RandomBytes(300000, 53)}};
  for (const auto& [name, content] : old) recipe.entries.push_back(StoredFile(name, content));
  EntryRecipe table = StoredFile("zra_extra.bin", TableImage({.zero_filler = true}));
  table.raw = true;
  recipe.entries.push_back(table);
  const BuiltArchive built = WriteArchive(tmp_ / "a.zra", recipe);
  const std::uint64_t old_size = built.bytes.size();

  Files added;
  for (int i = 0; i < 40; ++i) added["new/file" + std::to_string(100 + i) + ".txt"] = TextBytes(1000 + i, 60 + i);
  WriteTree(tmp_ / "add", added);
  const ToolRun run = Tool({"-a", "add", "a.zra"});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(HasLine(run.out, "Replaced 0, added 40")) << run.out;
  EXPECT_TRUE(HoldsReplaceInvariants(tmp_ / "a.zra"));
  ASSERT_TRUE(Unpacked("a.zra") == Updated(old, added));

  const std::string bytes = ReadFileBytes(tmp_ / "a.zra");
  const StoredArchive archive = ParseArchive(bytes);
  // a.bin's data lay first: it moved behind the old end.
  EXPECT_GE(archive.directory.entries[IndexOf(archive, "a.bin")].offset, old_size - 16);
  EXPECT_EQ(archive.directory.NameOf(archive.directory.entries.size() - 1), "zra_extra.bin")
      << "the table stays where it was";
  const TableFields fields = ReadTableFields(ReadStoredTable(archive, bytes).image);
  EXPECT_GE(fields.data_start, archive.header.header_size);
}

const char kSetUpLine[] = "zra_extra.bin not found. Creating and moving files around.";

// A fresh mod archive of about 1 MiB (far less than the 10 MiB a first run
// frees): add and replace both move all its data behind the directory.
TEST_P(CompactAddE2E, ASmallModArchiveTakesAddAndReplace) {
  const Files mod = {{"data/map.bin", RandomBytes(450000, 71)}, {"data/script.txt", TextBytes(400000, 72)},
                     {"gfx/icon.bin", RandomBytes(200000, 73)}, {"readme.txt", TextBytes(900, 74)},
                     {"empty.dat", ""}};
  struct Case {
    const char* option;
    Files sources;
    Files expected;
  };
  const Files added = {{"0first.txt", TextBytes(3000, 75)}, {"gfx/new.bin", RandomBytes(90000, 76)},
                       {"data/script.txt", TextBytes(420000, 77)}};
  const Files replaced = {{"data/map.bin", RandomBytes(500000, 78)}, {"empty.dat", TextBytes(100, 79)}};
  const std::vector<Case> cases = {{"-a", added, Updated(mod, added)}, {"-r", replaced, Updated(mod, replaced)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    fs::remove_all(tmp_ / "src");
    fs::remove_all(tmp_ / "new");
    WriteTree(tmp_ / "src", mod);
    ASSERT_EQ(Tool({"-c", "src", "a.zra"}).exit_status, 0);
    WriteTree(tmp_ / "new", c.sources);
    const ToolRun run = Tool({c.option, "new", "a.zra"});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, kSetUpLine)) << run.out;
    EXPECT_TRUE(HoldsReplaceInvariants(tmp_ / "a.zra"));
    const ToolRun test = Tool({"-t", "a.zra"});
    EXPECT_EQ(test.exit_status, 0) << test.out;
    EXPECT_TRUE(Unpacked("a.zra") == c.expected);
  }
  // The table is there now: a later add finds it.
  const Files later = {{"later.txt", TextBytes(5000, 80)}};
  fs::remove_all(tmp_ / "new");
  WriteTree(tmp_ / "new", later);
  const ToolRun run = Tool({"-a", "new", "a.zra"});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_FALSE(HasLine(run.out, kSetUpLine)) << run.out;
  EXPECT_EQ(Tool({"-t", "a.zra"}).exit_status, 0);
  EXPECT_TRUE(Unpacked("a.zra") == Updated(Updated(mod, replaced), later));
}

// An archive with no data at all can be added to; a run refused before it
// writes says nothing of the table it would have made.
TEST_P(CompactAddE2E, AnArchiveWithoutDataIsAddedTo) {
  const Files added = {{"a.txt", TextBytes(20000, 81)}, {"b/c.bin", RandomBytes(70000, 82)}, {"d.txt", ""}};
  const std::vector<std::pair<const char*, Files>> cases = {
      {"no entries", {}}, {"only empty files", {{"e1.txt", ""}, {"f/e2.txt", ""}}}};
  for (const auto& [label, old] : cases) {
    SCOPED_TRACE(label);
    fs::remove_all(tmp_ / "src");
    fs::create_directories(tmp_ / "src");
    WriteTree(tmp_ / "src", old);
    ASSERT_EQ(Tool({"-c", "src", "a.zra"}).exit_status, 0);
    const std::string before = ReadFileBytes(tmp_ / "a.zra");

    fs::remove_all(tmp_ / "new");
    fs::create_directories(tmp_ / "new");
    const ToolRun nothing = Tool({"-a", "new", "a.zra"});
    EXPECT_EQ(nothing.exit_status, 1) << nothing.out;
    EXPECT_FALSE(HasLine(nothing.out, kSetUpLine)) << nothing.out;
    EXPECT_TRUE(ReadFileBytes(tmp_ / "a.zra") == before);

    WriteTree(tmp_ / "new", added);
    const ToolRun run = Tool({"-a", "new", "a.zra"});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, kSetUpLine)) << run.out;
    EXPECT_TRUE(HasLine(run.out, "Replaced 0, added 3")) << run.out;
    EXPECT_TRUE(HoldsReplaceInvariants(tmp_ / "a.zra"));
    const ToolRun test = Tool({"-t", "a.zra"});
    EXPECT_EQ(test.exit_status, 0) << test.out;
    EXPECT_TRUE(Unpacked("a.zra") == Updated(old, added));

    // The data began behind the directory with room left for it to grow:
    // a replace that gives a file more blocks has it.
    const Files grown = {{"d.txt", RandomBytes(140000, 83)}};
    fs::remove_all(tmp_ / "new");
    WriteTree(tmp_ / "new", grown);
    const ToolRun replace = Tool({"-r", "new", "a.zra"});
    ASSERT_EQ(replace.exit_status, 0) << replace.out;
    EXPECT_EQ(Tool({"-t", "a.zra"}).exit_status, 0);
    EXPECT_TRUE(Unpacked("a.zra") == Updated(Updated(old, added), grown));
  }
}

// A capacity pair just behind the directory names free room there (an
// emptied file's, say): an add whose directory grows over it, into the
// free room only or on into the data, leaves a table that test finds sound.
// The emptied file lies there too, and the add gives it empty content
// again: it records no room where the directory now is.
TEST_P(CompactAddE2E, AnAddThatGrowsOverAPairBehindTheDirectoryTestsSound) {
  const Files old = {{"a.bin", RandomBytes(70000, 91)}, {"b.txt", TextBytes(100000, 92)}, {"e.txt", ""}};
  Files added = {{"e.txt", ""}};
  for (int i = 0; i < 40; ++i) added["new/file" + std::to_string(100 + i) + ".txt"] = TextBytes(1000 + i, 93 + i);
  struct Case {
    const char* what;
    std::size_t gap;  // free bytes between the directory and the data
  };
  for (const Case& c : {Case{"into the free room", 8192}, Case{"on into the data", 1000}}) {
    SCOPED_TRACE(c.what);
    ArchiveRecipe recipe;
    recipe.codec = GetParam().codec;
    recipe.gap_before_data = c.gap;
    for (const auto& [name, content] : old) recipe.entries.push_back(StoredFile(name, content));
    EntryRecipe table = StoredFile("zra_extra.bin", TableImage({.zero_filler = true}));
    table.raw = true;
    recipe.entries.push_back(table);
    // The pairs go where the first build puts the directory's end and a.bin.
    const BuiltArchive plain = BuildArchive(recipe);
    const std::uint64_t behind = plain.directory_end;
    const std::uint64_t a_at = plain.entries[0].offset;
    const std::uint64_t a_room = plain.entries[1].offset - a_at;  // up to b.txt's data
    recipe.entries[2].offset = behind;  // e.txt
    recipe.entries.back() = StoredFile(
        "zra_extra.bin",
        TableImage({.pairs = {{behind, 600}, {a_at, a_room}}, .data_start = a_at, .zero_filler = true}));
    recipe.entries.back().raw = true;
    WriteArchive(tmp_ / "a.zra", recipe);
    const ToolRun sound = Tool({"-t", "a.zra"});
    ASSERT_EQ(sound.exit_status, 0) << "the pairs are sound before the add\n" << sound.out;

    fs::remove_all(tmp_ / "add");
    WriteTree(tmp_ / "add", added);
    const ToolRun run = Tool({"-a", "add", "a.zra"});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const ToolRun test = Tool({"-t", "a.zra"});
    EXPECT_EQ(test.exit_status, 0) << test.out;
    EXPECT_TRUE(HoldsReplaceInvariants(tmp_ / "a.zra"));
    EXPECT_TRUE(Unpacked("a.zra") == Updated(old, added));
    const std::string bytes = ReadFileBytes(tmp_ / "a.zra");
    const StoredArchive archive = ParseArchive(bytes);
    ASSERT_GT(archive.header.header_size, behind) << "the directory grew over the pair";
    for (const CapacityPair& pair : ReadTableFields(ReadStoredTable(archive, bytes).image).pairs) {
      EXPECT_GE(pair.data_offset, archive.header.header_size);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompactAddE2E,
                         ::testing::Values(CodecCase{"Zlib", CodecKind::Zlib}, CodecCase{"Lz4", CodecKind::Lz4}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test
