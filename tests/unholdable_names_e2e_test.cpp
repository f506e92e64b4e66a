// Names Windows cannot hold, through test, unpack and list of each build:
// the Windows build's test reports each one, apart from damage, and its
// unpack refuses exactly those archives before it makes anything; the Linux
// build tests and unpacks them as any other name, and its create, replace
// and add warn of each such name they store. List shows them as every line
// shows names (a control character escaped).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/archive_reader.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

struct NameRow {
  const char* label;
  std::string name;
  std::string reason;  // why Windows cannot hold it; "" when it can
  std::string shown = {};  // how lines show the name; "" when as it is
};

const std::string& ShownOf(const NameRow& row) { return row.shown.empty() ? row.name : row.shown; }

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.label; }

const std::vector<NameRow>& Rows() {
  static const std::vector<NameRow> rows = {
      {"QuestionMark", "docs/what?.txt", "'?' is not allowed in a Windows file name"},
      {"Star", "star*.txt", "'*' is not allowed in a Windows file name"},
      {"Pipe", "pipe|.txt", "'|' is not allowed in a Windows file name"},
      {"Quote", "quote\".txt", "'\"' is not allowed in a Windows file name"},
      {"AngleBrackets", "lt<gt>.txt", "'<' is not allowed in a Windows file name"},
      {"Colon", "bad:colon.txt", "':' is not allowed in a Windows file name"},
      {"ControlCharacter", "bell\x07.txt", "a control character (0x07) is not allowed in a Windows file name",
       "bell\\x07.txt"},
      {"DeviceWithExtension", "CON.ogg", "CON is the name of a device on Windows"},
      {"DeviceDeeper", "sounds/nul", "NUL is the name of a device on Windows"},
      {"DeviceAsFolder", "aux/readme.txt", "AUX is the name of a device on Windows"},
      {"PortDevice", "COM1.txt", "COM1 is the name of a device on Windows"},
      {"DeviceInOtherCase", "Con.txt", "CON is the name of a device on Windows"},
      {"TrailingDot", "trailing dot.", "a Windows file or folder name cannot end in a dot"},
      {"TrailingSpace", "trailing space ", "a Windows file or folder name cannot end in a space"},
      {"PortPastNine", "COM10.txt", ""},
      {"LongerThanADevice", "CONSOLE.txt", ""},
      {"Fine", "music/fine.ogg", ""},
  };
  return rows;
}

const char kContent[] = "abc";

// What the Windows build refuses is what Windows cannot hold; the Linux
// build refuses none of it.
bool Refused(const NameRow& row) { return ToolIsWindowsBuild() && !row.reason.empty(); }

std::string CannotUnpackLine(const NameRow& row) {
  return "\"" + ShownOf(row) + "\" cannot be unpacked on this system: " + row.reason;
}

// The "Creating:" lines of unpack for the folders of `name`.
std::vector<std::string> CreatingLines(const std::string& name) {
  std::vector<std::string> lines;
  for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
    lines.push_back("Creating: " + name.substr(0, at + 1));
  }
  return lines;
}

std::string Row(const std::string& size, const std::string& stored, const std::string& ratio, const std::string& offset,
                const std::string& name) {
  char text[80];
  std::snprintf(text, sizeof(text), "%12s %12s %7s %12s  ", size.c_str(), stored.c_str(), ratio.c_str(),
                offset.c_str());
  return text + name;
}

class UnholdableNamesE2E : public ::testing::TestWithParam<NameRow> {};

// Test, unpack and list of an archive holding one such name, with the exact
// lines; test says OK exactly when unpack writes the file.
TEST_P(UnholdableNamesE2E, TestUnpackAndListAgree) {
  const NameRow& row = GetParam();
  TempDir dir;
  const BuiltArchive built = WriteArchive(dir / "a.zra", {.entries = {StoredFile(row.name, kContent)}});

  const ToolRun test = RunTool({"-t", "a.zra"}, dir.path());
  const ToolRun unpack = RunTool({"-u", "a.zra", "out"}, dir.path());
  const std::vector<std::string> tested = {"Reading file structure...", "Testing files...", "100.00%: " + ShownOf(row)};
  if (Refused(row)) {
    std::vector<std::string> lines = tested;
    lines.push_back(CannotUnpackLine(row));
    lines.push_back("The archive is not damaged, but 1 name cannot be unpacked on this system");
    EXPECT_TRUE(PrintedExactly(test, lines, 1));
    EXPECT_TRUE(PrintedExactly(unpack, {"Reading file structure...", "Error: " + CannotUnpackLine(row)}, 1));
    EXPECT_EQ(dir.Listing(), std::set<std::string>{"a.zra"}) << "the refused unpack made something";
  } else {
    std::vector<std::string> lines = tested;
    lines.push_back("OK: 1 files, 3 bytes");
    EXPECT_TRUE(PrintedExactly(test, lines, 0));
    lines = {"Reading file structure...", "Creating directory structure. Please wait, it may take a while"};
    for (const std::string& line : CreatingLines(row.name)) lines.push_back(line);
    for (const char* line : {"", "Collecting size data...", "", "Extracting files..."}) lines.push_back(line);
    lines.push_back("100.00%: " + ShownOf(row));
    lines.push_back("Unpacked 1 file, 3 B");
    lines.push_back("Done!");
    EXPECT_TRUE(PrintedExactly(unpack, lines, 0));
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + row.name)), kContent);
  }

  const ToolRun list = RunTool({"-v", "a.zra"}, dir.path());
  EXPECT_TRUE(PrintedExactly(list,
                             {Row("size", "stored", "ratio", "offset", "name"),
                              Row("3", "3", "100.0%", Hex(built.entries[0].offset), ShownOf(row)),
                              "1 files, 3 bytes, 3 bytes stored, archive " + std::to_string(built.bytes.size()) +
                                  " bytes",
                              "Codec: none (every block is stored raw)"},
                             0));
}

INSTANTIATE_TEST_SUITE_P(, UnholdableNamesE2E, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.label); });

// Every row in one archive: the Windows build's test gives each such entry
// its line and counts them at the end, and unpack refuses with the first
// in entry order; an absent entry's own name makes no file, but its folders
// are judged. With damage besides, both counts are told.
TEST(UnholdableNamesAllE2E, EachReportedAndCountedApartFromDamage) {
  TempDir dir;
  ArchiveRecipe recipe;
  for (const NameRow& row : Rows()) recipe.entries.push_back(StoredFile(row.name, kContent));
  recipe.entries.push_back(MissingFile("gone/nul", 3));
  recipe.entries.push_back(MissingFile("lpt9/gone", 3));
  WriteArchive(dir / "a.zra", recipe);
  const std::size_t entries = recipe.entries.size();

  std::vector<std::string> lines = {"Reading file structure...", "Testing files..."};
  std::size_t refused = 0;
  std::uint64_t running = 0;
  const auto progress = [&](const std::string& name) {
    running += 3;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%6.2f%%: ", 100.0 * running / (3.0 * entries));
    lines.push_back(percent + name);
  };
  for (const NameRow& row : Rows()) {
    progress(ShownOf(row));
    if (Refused(row)) {
      lines.push_back(CannotUnpackLine(row));
      ++refused;
    }
  }
  progress("gone/nul");
  lines.push_back("Warrning: File not present in the archive. Skipping.");
  progress("lpt9/gone");
  if (ToolIsWindowsBuild()) {
    lines.push_back("\"lpt9/gone\" cannot be unpacked on this system: LPT9 is the name of a device on Windows");
    ++refused;
  }
  lines.push_back("Warrning: File not present in the archive. Skipping.");
  std::vector<std::string> test_lines = lines;
  if (ToolIsWindowsBuild()) {
    test_lines.push_back("The archive is not damaged, but " + std::to_string(refused) +
                         " names cannot be unpacked on this system");
  } else {
    test_lines.push_back("OK: " + std::to_string(Rows().size()) + " files, " + std::to_string(3 * Rows().size()) +
                         " bytes");
  }
  EXPECT_TRUE(PrintedExactly(RunTool({"-t", "a.zra"}, dir.path()), test_lines, ToolIsWindowsBuild() ? 1 : 0));

  const ToolRun unpack = RunTool({"-u", "-q", "a.zra", "out"}, dir.path());
  if (ToolIsWindowsBuild()) {
    EXPECT_TRUE(PrintedExactly(unpack, {"Error: " + CannotUnpackLine(Rows().front())}, 1));
    EXPECT_EQ(dir.Listing(), std::set<std::string>{"a.zra"});
  } else {
    EXPECT_EQ(unpack.exit_status, 0) << unpack.out;
    for (const NameRow& row : Rows()) EXPECT_EQ(ReadFileBytes(dir / ("out/" + row.name)), kContent) << row.label;
  }

  // Compact writes no file of the names: it copies them in either build
  // (the entries that are not present are left out).
  const ToolRun compact = RunTool({"-q", "-k", "a.zra", "c.zra"}, dir.path());
  ASSERT_EQ(compact.exit_status, 0) << compact.out;
  const StoredArchive compacted = ReadArchiveFile(dir / "c.zra");
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < compacted.directory.entries.size(); ++i) {
    kept.emplace_back(compacted.directory.NameOf(i));
  }
  std::vector<std::string> expected_names;
  for (const NameRow& row : Rows()) expected_names.push_back(row.name);
  EXPECT_EQ(kept, expected_names);

  // Damage as well: a raw block recorded longer than its file, which then
  // runs into the next entry's data (three problems).
  recipe.entries.insert(recipe.entries.begin(), {StoredFile("small", RandomBytes(100, 6)),
                                                 StoredFile("big", RandomBytes(70000, 7))});
  std::vector<std::uint16_t> codes = BuildArchive(recipe).codes;
  codes[0] = 0;  // a full block of 65536 bytes, stored raw
  recipe.codes = codes;
  WriteArchive(dir / "b.zra", recipe);
  const ToolRun damaged = RunTool({"-t", "-q", "b.zra"}, dir.path());
  EXPECT_EQ(damaged.exit_status, 1);
  std::vector<std::string> ending = {"Damaged: 3 problems"};
  if (ToolIsWindowsBuild()) {
    ending.push_back("Besides, " + std::to_string(refused) + " names cannot be unpacked on this system");
  }
  const std::vector<std::string> damaged_lines = SplitLines(damaged.out);
  ASSERT_GE(damaged_lines.size(), ending.size());
  EXPECT_EQ(std::vector<std::string>(damaged_lines.end() - static_cast<long>(ending.size()), damaged_lines.end()),
            ending)
      << damaged.out;
}

// Linux create, replace and add store these names as they are and warn of
// each, in name order, quiet or not; names Windows holds get no warning.
TEST(UnholdableNamesWarnE2E, CreateReplaceAndAddWarnOfEachName) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "Windows holds no source file of such a name";
  TempDir dir;
  std::vector<std::string> warnings;
  std::vector<std::string> names;
  for (const NameRow& row : Rows()) {
    dir.WriteFile("src/" + row.name, kContent);
    names.push_back(row.name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const auto row = std::find_if(Rows().begin(), Rows().end(), [&](const NameRow& r) { return r.name == name; });
    if (!row->reason.empty()) warnings.push_back("Warning: \"" + ShownOf(*row) + "\" cannot be unpacked on Windows");
  }
  // The one name with a control character is warned of again, for that.
  warnings.push_back("Warning: \"bell\\x07.txt\" holds a control character, shown escaped");

  const ToolRun create = RunTool({"-c", "src", "a.zra"}, dir.path());
  ASSERT_EQ(create.exit_status, 0) << create.out;
  std::vector<std::string> lines = SplitLines(create.out);
  ASSERT_GE(lines.size(), warnings.size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(warnings.size()) - 1, lines.end() - 1), warnings);
  EXPECT_EQ(lines.back(), "Done!");
  const ToolRun quiet = RunTool({"-q", "-c", "src", "b.zra"}, dir.path());
  ASSERT_EQ(quiet.exit_status, 0) << quiet.out;
  lines = SplitLines(quiet.out);
  ASSERT_EQ(lines.size(), warnings.size() + 1) << quiet.out;
  EXPECT_TRUE(lines.front().starts_with("Packed " + std::to_string(Rows().size()) + " files")) << quiet.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), warnings);

  // Replace and add: the first run moves 10 MiB of leading data, so the
  // archive starts with it.
  EntryRecipe lead = StoredFile("0lead.bin", RandomBytes(10 << 20 | 4096, 1));
  lead.raw = true;
  WriteArchive(dir / "r.zra", {.entries = {lead, StoredFile("CON.ogg", "old"), StoredFile("music/fine.ogg", "old"),
                                           StoredFile("sounds/nul", "old")}});
  dir.WriteFile("mods/CON.ogg", "new");
  dir.WriteFile("mods/music/fine.ogg", "new");
  dir.WriteFile("mods/sounds/nul", "new");
  dir.WriteFile("mods/pipe|.txt", "not in the archive");
  const ToolRun replace = RunTool({"-q", "-r", "mods", "r.zra"}, dir.path());
  EXPECT_TRUE(PrintedExactly(replace,
                             {"Replaced 3 of 4 files (3 in place, 0 moved to the end)",
                              "Not in the archive: pipe|.txt", "Warning: \"CON.ogg\" cannot be unpacked on Windows",
                              "Warning: \"sounds/nul\" cannot be unpacked on Windows"},
                             0));
  // New contents again: a source that equals its entry is not stored.
  dir.WriteFile("mods/CON.ogg", "newer");
  dir.WriteFile("mods/music/fine.ogg", "newer");
  dir.WriteFile("mods/sounds/nul", "newer");
  const ToolRun add = RunTool({"-q", "-a", "mods", "r.zra"}, dir.path());
  EXPECT_TRUE(PrintedExactly(add,
                             {"Replaced 3, added 1", "Warning: \"CON.ogg\" cannot be unpacked on Windows",
                              "Warning: \"pipe|.txt\" cannot be unpacked on Windows",
                              "Warning: \"sounds/nul\" cannot be unpacked on Windows"},
                             0));
  const ToolRun unpack = RunTool({"-q", "-u", "r.zra", "out"}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  for (const char* name : {"CON.ogg", "sounds/nul", "music/fine.ogg"}) {
    EXPECT_EQ(ReadFileBytes(dir / "out" / name), "newer") << name;
  }
  EXPECT_EQ(ReadFileBytes(dir / "out/pipe|.txt"), "not in the archive");
}

}  // namespace
}  // namespace zra::test
