// Delete (-d) and rename (-m) through the built tool, on an archive as
// create wrote it (no capacity table, its data right behind the directory)
// and on one a replace has worked on (a table, room behind the directory):
// what stays unpacks unchanged, test finds nothing, and every refusal
// leaves the archive byte for byte as it was.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/codec.hpp"
#include "ops/format.hpp"
#include "support/archive_builder.hpp"
#include "support/archive_check.hpp"
#include "support/archive_reader.hpp"
#include "support/file_tree.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

struct EditCase {
  const char* label;
  CodecKind codec;
  // A first replace has run: the archive holds a capacity table.
  bool replaced;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

// Three leading files of 3.5 MiB of stored data, which a first replace
// moves to make room, then a few small ones.
Files BaseTree() {
  return {{"0lead1.bin", RandomBytes(3670016, 1)}, {"0lead2.bin", RandomBytes(3670016, 2)},
          {"0lead3.bin", RandomBytes(3670016, 3)}, {"a.txt", TextBytes(200000, 4)},
          {"b.bin", RandomBytes(100000, 5)},       {"c/d.txt", TextBytes(70000, 6)},
          {"c/e/f.txt", TextBytes(9000, 7)},       {"e.txt", TextBytes(3000, 8)},
          {"empty.txt", ""}};
}
// What the first replace of a `replaced` case writes.
Files FirstPatch() { return {{"a.txt", RandomBytes(300000, 14)}, {"b.bin", RandomBytes(60000, 15)}}; }

Files Updated(Files tree, const Files& patch) {
  for (const auto& [name, bytes] : patch) tree[name] = bytes;
  return tree;
}

Files ReadTree(const fs::path& root) {
  Files files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).generic_string()] = ReadFileBytes(item.path());
  }
  return files;
}

bool HasLine(const std::string& out, const std::string& line) {
  const std::vector<std::string> lines = SplitLines(out);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> EntryNames(const StoredArchive& archive) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
    names.emplace_back(archive.directory.NameOf(i));
  }
  return names;
}

class DeleteRenameE2E : public ::testing::TestWithParam<EditCase> {
 protected:
  void SetUp() override {
    WriteTree(tmp_ / "src", BaseTree());
    ASSERT_EQ(Tool({"-c", "src", "a.zra"}).exit_status, 0);
    tree_ = BaseTree();
    if (GetParam().replaced) {
      WriteTree(tmp_ / "first", FirstPatch());
      ASSERT_EQ(Tool({"-r", "first", "a.zra"}).exit_status, 0);
      tree_ = Updated(tree_, FirstPatch());
    }
    original_ = ReadFileBytes(tmp_ / "a.zra");
  }

  ToolRun Tool(std::vector<std::string> args) {
    if (GetParam().codec == CodecKind::Lz4) args.insert(args.begin(), "-l");
    return RunTool(args, tmp_.path());
  }
  void Restore() { WriteBytes(tmp_ / "a.zra", original_); }
  // The archive's files as the tool unpacks them, the capacity table left out.
  Files Unpacked() {
    fs::remove_all(tmp_ / "out");
    const ToolRun run = Tool({"-u", "a.zra", "out"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    Files files = ReadTree(tmp_ / "out");
    files.erase("zra_extra.bin");
    return files;
  }
  // Test's verdict on the archive, and what the invariants of every archive find.
  void ExpectSound() {
    const ToolRun test = Tool({"-t", "a.zra"});
    EXPECT_EQ(test.exit_status, 0) << test.out;
    const std::vector<std::string> lines = SplitLines(test.out);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("OK: ", 0) == 0; }))
        << test.out;
    // The invariants of a replaced archive include its table.
    EXPECT_TRUE(GetParam().replaced ? HoldsReplaceInvariants(tmp_ / "a.zra") : HoldsArchiveInvariants(tmp_ / "a.zra"));
  }
  // What a run left beside the archive but its undo history: a journal, a
  // temporary file.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(tmp_.path())) {
      const std::string name = item.path().filename().string();
      if (name.rfind("a.zra", 0) == 0 && name != "a.zra" && name != "a.zra-undo") names.push_back(name);
    }
    return names;
  }

  TempDir tmp_;
  Files tree_;
  std::string original_;
};

TEST_P(DeleteRenameE2E, DeleteTakesTheSelectedEntriesOutAndLeavesTheirDataForCompact) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> deleted;
  };
  for (const Case& c : {Case{{"b.bin"}, {"b.bin"}},
                        Case{{"c"}, {"c/d.txt", "c/e/f.txt"}},
                        Case{{"*.txt", "0lead2.bin"}, {"0lead2.bin", "a.txt", "e.txt", "empty.txt"}},
                        Case{{"**/f.txt", "c/d.txt"}, {"c/d.txt", "c/e/f.txt"}}}) {
    SCOPED_TRACE(c.patterns.front());
    Restore();
    const StoredArchive before = ParseArchive(original_);
    std::map<std::string, std::uint64_t> offset_before;
    std::uint64_t freed = 0;
    const std::vector<std::uint64_t> lengths = PayloadLengths(before);
    for (std::size_t i = 0; i < before.directory.entries.size(); ++i) {
      const std::string name(before.directory.NameOf(i));
      offset_before[name] = before.directory.entries[i].offset;
      if (std::count(c.deleted.begin(), c.deleted.end(), name) != 0) freed += lengths[i];
    }

    std::vector<std::string> args = {"-d", "a.zra"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    const ToolRun run = Tool(args);
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const std::string summary = "Deleted " + CountOf(c.deleted.size(), "file") + " (" + FormatBinarySize(freed) +
                                " left for -k to free)";
    EXPECT_TRUE(HasLine(run.out, summary)) << run.out;
    for (const std::string& name : c.deleted) EXPECT_TRUE(HasLine(run.out, "Deleting " + name)) << run.out;
    EXPECT_TRUE(Leftovers().empty());

    Files expected = tree_;
    for (const std::string& name : c.deleted) expected.erase(name);
    EXPECT_TRUE(Unpacked() == expected);
    ExpectSound();
    // Nothing kept has moved: only the directory changed.
    const StoredArchive after = ReadArchiveFile(tmp_ / "a.zra");
    for (std::size_t i = 0; i < after.directory.entries.size(); ++i) {
      EXPECT_EQ(after.directory.entries[i].offset, offset_before.at(std::string(after.directory.NameOf(i))));
    }
    // What is left for compact is the deleted data: compact gives the
    // archive create makes of the files kept.
    ASSERT_EQ(Tool({"-k", "a.zra"}).exit_status, 0);
    fs::remove_all(tmp_ / "kept");
    WriteTree(tmp_ / "kept", expected);
    ASSERT_EQ(Tool({"-c", "kept", "created.zra"}).exit_status, 0);
    EXPECT_TRUE(ReadFileBytes(tmp_ / "a.zra") == ReadFileBytes(tmp_ / "created.zra"));
  }
}

TEST_P(DeleteRenameE2E, RenameGivesAnEntryOrAFolderItsNewNameInNameOrder) {
  struct Case {
    const char* old_name;
    const char* new_name;
    std::map<std::string, std::string> renamed;  // old entry name: new one
  };
  for (const Case& c : {Case{"a.txt", "zz/a.txt", {{"a.txt", "zz/a.txt"}}},
                        Case{"c", "0c", {{"c/d.txt", "0c/d.txt"}, {"c/e/f.txt", "0c/e/f.txt"}}},
                        Case{"c/e", "c/e2/deeper", {{"c/e/f.txt", "c/e2/deeper/f.txt"}}},
                        Case{"e.txt", "c/e.txt", {{"e.txt", "c/e.txt"}}},
                        // Letter case only: a rename in both builds.
                        Case{"e.txt", "E.txt", {{"e.txt", "E.txt"}}},
                        Case{"c/", "b", {{"c/d.txt", "b/d.txt"}, {"c/e/f.txt", "b/e/f.txt"}}}}) {
    SCOPED_TRACE(c.old_name);
    Restore();
    const ToolRun run = Tool({"-m", "a.zra", c.old_name, c.new_name});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    std::string shown_old = c.old_name;
    if (shown_old.back() == '/') shown_old.pop_back();
    EXPECT_TRUE(HasLine(run.out, "Renamed \"" + shown_old + "\" to \"" + c.new_name + "\" (" +
                                     CountOf(c.renamed.size(), "file") + ")"))
        << run.out;
    EXPECT_TRUE(Leftovers().empty());

    Files expected = tree_;
    for (const auto& [from, to] : c.renamed) {
      expected[to] = expected.at(from);
      expected.erase(from);
    }
    EXPECT_TRUE(Unpacked() == expected);
    ExpectSound();
    // The entries stay in name order, the capacity table where it was.
    std::vector<std::string> names = EntryNames(ReadArchiveFile(tmp_ / "a.zra"));
    if (GetParam().replaced) {
      EXPECT_EQ(names.back(), "zra_extra.bin");
      names.pop_back();
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), expected.size());
  }
}

// A name long enough to grow the directory past the first stored data of
// a created archive: that data moves to the end, copied as it is stored.
// After a replace there is room behind the directory and nothing moves.
TEST_P(DeleteRenameE2E, ARenameThatGrowsTheDirectoryMovesTheDataItWouldReach) {
  const std::string long_name = std::string(150, 'n') + "/" + std::string(150, 'm');
  const StoredArchive before = ParseArchive(original_);
  const ToolRun run = Tool({"-m", "a.zra", "c", long_name});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  Files expected = tree_;
  for (const char* name : {"d.txt", "e/f.txt"}) {
    expected[long_name + "/" + name] = expected.at(std::string("c/") + name);
    expected.erase(std::string("c/") + name);
  }
  EXPECT_TRUE(Unpacked() == expected);
  ExpectSound();
  const StoredArchive after = ReadArchiveFile(tmp_ / "a.zra");
  const auto offset_of = [](const StoredArchive& archive, std::string_view name) {
    for (std::size_t i = 0; i < archive.directory.entries.size(); ++i) {
      if (archive.directory.NameOf(i) == name) return archive.directory.entries[i].offset;
    }
    ADD_FAILURE() << "no entry " << name;
    return std::uint64_t{0};
  };
  if (GetParam().replaced) {
    EXPECT_EQ(offset_of(after, "0lead1.bin"), offset_of(before, "0lead1.bin"));
    EXPECT_EQ(offset_of(after, "e.txt"), offset_of(before, "e.txt"));
  } else {
    EXPECT_GE(offset_of(after, "0lead1.bin"), original_.size() - 16) << "the lowest data moved to the end";
    EXPECT_EQ(offset_of(after, "e.txt"), offset_of(before, "e.txt"));
  }
}

TEST_P(DeleteRenameE2E, ARefusedRunLeavesTheArchiveByteForByte) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool needs_table = false;
    // Names that differ in letter case only are one name to the Windows
    // build alone.
    bool windows_only = false;
  };
  const std::vector<Case> cases = {
      {{"-d", "a.zra", "b.bin", "nothing*"}, "Error: No file of the archive matches \"nothing*\""},
      {{"-m", "a.zra", "nothing.txt", "x.txt"}, "Error: No file of the archive matches \"nothing.txt\""},
      {{"-m", "a.zra", "a.txt", "b.bin"}, "Error: Cannot rename \"a.txt\" to \"b.bin\": \"b.bin\" is in the archive already"},
      {{"-m", "a.zra", "a.txt", "a.txt"}, "Error: Cannot rename \"a.txt\" to \"a.txt\": \"a.txt\" is in the archive already"},
      {{"-m", "a.zra", "a.txt", "c/e"}, "Error: Cannot rename \"a.txt\" to \"c/e\": \"c/e/f.txt\" needs a folder of that name"},
      {{"-m", "a.zra", "a.txt", "e.txt/a.txt"},
       "Error: Cannot rename \"a.txt\" to \"e.txt/a.txt\": \"e.txt\" is a file, not a folder"},
      {{"-m", "a.zra", "c", "b.bin"}, "Error: Cannot rename \"c/d.txt\" to \"b.bin/d.txt\": \"b.bin\" is a file, not a folder"},
      {{"-m", "a.zra", "a.txt", "../a.txt"},
       "Error: Cannot rename \"a.txt\" to \"../a.txt\": unsafe name: it could lead outside the output directory"},
      {{"-m", "a.zra", "a.txt", "x/."},
       "Error: Cannot rename \"a.txt\" to \"x/.\": its last level is \".\", which names a folder"},
      {{"-m", "a.zra", "a.txt", "zra_extra.bin"},
       "Error: Cannot rename \"a.txt\" to \"zra_extra.bin\": the name is the capacity table's"},
      {{"-m", "a.zra", "zra_extra.bin", "x.bin"}, "Error: Cannot rename zra_extra.bin: the capacity table keeps its name",
       true},
      {{"-d", "a.zra", "zra_extra.bin"}, "Error: Nothing to delete: zra_extra.bin stays, replace keeps it", true},
      {{"-m", "a.zra", "a.txt", "B.BIN"}, "Error: Cannot rename \"a.txt\" to \"B.BIN\": \"b.bin\" is in the archive already",
       false, true},
      {{"-m", "a.zra", "e.txt", "C"}, "Error: Cannot rename \"e.txt\" to \"C\": \"c/d.txt\" needs a folder of that name",
       false, true},
  };
  for (const Case& c : cases) {
    if (c.needs_table && !GetParam().replaced) continue;
    if (c.windows_only && !ToolIsWindowsBuild()) continue;
    SCOPED_TRACE(c.args[2]);
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(HasLine(run.out, c.error)) << run.out;
    EXPECT_TRUE(ReadFileBytes(tmp_ / "a.zra") == original_);
    EXPECT_TRUE(Leftovers().empty());
  }
}

// The runs that need a capacity table: on replaced archives only.
class DeleteRenameAfterReplaceE2E : public DeleteRenameE2E {};

// A pattern that selects the capacity table among others: the table stays,
// with a line, and the rest goes.
TEST_P(DeleteRenameAfterReplaceE2E, DeleteKeepsTheCapacityTable) {
  const ToolRun run = Tool({"-d", "a.zra", "*.bin"});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(HasLine(run.out, SkippedTableLine())) << run.out;
  Files expected = tree_;
  for (const char* name : {"0lead1.bin", "0lead2.bin", "0lead3.bin", "b.bin"}) expected.erase(name);
  EXPECT_TRUE(Unpacked() == expected);
  ExpectSound();
  EXPECT_EQ(EntryNames(ReadArchiveFile(tmp_ / "a.zra")).back(), "zra_extra.bin");
}

INSTANTIATE_TEST_SUITE_P(Archives, DeleteRenameE2E,
                         ::testing::Values(EditCase{"CreatedZlib", CodecKind::Zlib, false},
                                           EditCase{"CreatedLz4", CodecKind::Lz4, false},
                                           EditCase{"ReplacedZlib", CodecKind::Zlib, true},
                                           EditCase{"ReplacedLz4", CodecKind::Lz4, true}),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Archives, DeleteRenameAfterReplaceE2E,
                         ::testing::Values(EditCase{"ReplacedZlib", CodecKind::Zlib, true},
                                           EditCase{"ReplacedLz4", CodecKind::Lz4, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test
