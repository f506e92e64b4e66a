// Names as every line shows them: a control character escaped (\n, \r, \t,
// \xNN) and, in the Linux build, a backslash doubled, in the rows of list,
// the progress lines of test and unpack, the listing and progress of create
// and add, and the messages that name an entry; so that a stored name can
// neither end a line nor forge a row. Unpack still writes such a file where
// the system can hold its name, and create and add warn of each one they
// store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/replace_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

struct ShownCase {
  const char* label;
  std::string name;     // as stored
  std::string shown;    // as the lines show it
  std::string written;  // where unpack writes it below out, '/' between levels
  std::string folder = {};  // the "Creating:" line's level as shown, or ""
  // The code of its first control character, which Windows cannot hold in
  // a name: the Windows build refuses it; "" when Windows holds the name.
  const char* control = "";
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.label; }

std::vector<ShownCase> Cases() {
  const bool windows = ToolIsWindowsBuild();
  return {
      {"LineBreak", "a\nb.txt", "a\\nb.txt", "a\nb.txt", "", "0x0A"},
      {"CarriageReturn", "a\rb.txt", "a\\rb.txt", "a\rb.txt", "", "0x0D"},
      {"Tab", "a\tb.txt", "a\\tb.txt", "a\tb.txt", "", "0x09"},
      {"ControlOne", "a\x01" "b.txt", "a\\x01b.txt", "a\x01" "b.txt", "", "0x01"},
      {"Delete", "a\x7f" "b.txt", "a\\x7fb.txt", "a\x7f" "b.txt"},  // which Windows holds
      {"InAFolder", "d\x1f/x", "d\\x1f/x", "d\x1f/x", "d\\x1f/", "0x1F"},
      // A backslash separates levels in both builds; only the Linux build
      // doubles it, so that "\n" in a name is never read as a line break.
      {"Backslash", "dir\\file.txt", windows ? "dir\\file.txt" : "dir\\\\file.txt", "dir/file.txt",
       windows ? "dir\\" : "dir\\\\"},
      {"BackslashAndN", "a\\nb.txt", windows ? "a\\nb.txt" : "a\\\\nb.txt", "a/nb.txt", windows ? "a\\" : "a\\\\"},
      {"PlainUtf8", "caf\xC3\xA9/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "caf\xC3\xA9/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt",
       "caf\xC3\xA9/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "caf\xC3\xA9/"},
  };
}

std::string Row(const std::string& size, const std::string& stored, const std::string& ratio, const std::string& offset,
                const std::string& name) {
  char text[80];
  std::snprintf(text, sizeof(text), "%12s %12s %7s %12s  ", size.c_str(), stored.c_str(), ratio.c_str(),
                offset.c_str());
  return text + name;
}

std::string WindowsRefusal(const ShownCase& c) {
  return "\"" + c.shown + "\" cannot be unpacked on this system: a control character (" + c.control +
         ") is not allowed in a Windows file name";
}

bool HasLine(const std::string& out, const std::string& line) {
  const std::vector<std::string> lines = SplitLines(out);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool Refused(const ShownCase& c) { return ToolIsWindowsBuild() && *c.control != '\0'; }

class ShownNamesE2E : public ::testing::TestWithParam<ShownCase> {};

// One entry of the name: the exact lines of list, test and unpack, and the
// file unpack writes.
TEST_P(ShownNamesE2E, ListTestAndUnpackLines) {
  const ShownCase& c = GetParam();
  TempDir dir;
  const BuiltArchive built = WriteArchive(dir / "a.zra", {.entries = {StoredFile(c.name, "abc")}});

  EXPECT_TRUE(PrintedExactly(RunTool({"-v", "a.zra"}, dir.path()),
                             {Row("size", "stored", "ratio", "offset", "name"),
                              Row("3", "3", "100.0%", Hex(built.entries[0].offset), c.shown),
                              "1 files, 3 bytes, 3 bytes stored, archive " + std::to_string(built.bytes.size()) +
                                  " bytes",
                              "Codec: none (every block is stored raw)"},
                             0));

  std::vector<std::string> tested = {"Reading file structure...", "Testing files...", "100.00%: " + c.shown};
  if (Refused(c)) {
    tested.push_back(WindowsRefusal(c));
    tested.push_back("The archive is not damaged, but 1 name cannot be unpacked on this system");
    EXPECT_TRUE(PrintedExactly(RunTool({"-t", "a.zra"}, dir.path()), tested, 1));
    EXPECT_TRUE(PrintedExactly(RunTool({"-u", "a.zra", "out"}, dir.path()),
                               {"Reading file structure...", "Error: " + WindowsRefusal(c)}, 1));
    EXPECT_EQ(dir.Listing(), std::set<std::string>{"a.zra"});
    return;
  }
  tested.push_back("OK: 1 files, 3 bytes");
  EXPECT_TRUE(PrintedExactly(RunTool({"-t", "a.zra"}, dir.path()), tested, 0));

  std::vector<std::string> unpacked = {"Reading file structure...",
                                       "Creating directory structure. Please wait, it may take a while"};
  if (!c.folder.empty()) unpacked.push_back("Creating: " + c.folder);
  for (const char* line : {"", "Collecting size data...", "", "Extracting files...", ""}) unpacked.push_back(line);
  unpacked.back() = "100.00%: " + c.shown;
  unpacked.push_back("Unpacked 1 file, 3 B");
  unpacked.push_back("Done!");
  EXPECT_TRUE(PrintedExactly(RunTool({"-u", "a.zra", "out"}, dir.path()), unpacked, 0));
  EXPECT_EQ(ReadFileBytes(dir / ("out/" + c.written)), "abc");
}

// A message names the entries escaped too: a file where another entry of
// the name needs a folder, refused by test and unpack alike.
TEST_P(ShownNamesE2E, MessagesOfTestAndUnpack) {
  const ShownCase& c = GetParam();
  TempDir dir;
  WriteArchive(dir / "a.zra", {.entries = {StoredFile(c.name, "1"), StoredFile(c.name + "/x", "2")}});
  const std::string in_the_way = "\"" + c.shown + "/x\" needs a folder of that name";
  const ToolRun test = RunTool({"-t", "-q", "a.zra"}, dir.path());
  EXPECT_TRUE(HasLine(test.out, c.shown + ": " + in_the_way)) << test.out;
  EXPECT_EQ(test.exit_status, 1);
  const std::string error = Refused(c) ? WindowsRefusal(c) : "Cannot unpack \"" + c.shown + "\": " + in_the_way;
  EXPECT_TRUE(PrintedExactly(RunTool({"-u", "-q", "a.zra", "out"}, dir.path()), {"Error: " + error}, 1));
}

INSTANTIATE_TEST_SUITE_P(, ShownNamesE2E, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.label); });

// A name that holds a line break and a row's columns lists as one row: the
// listing shows two entries, not a third forged after the first.
TEST(ShownNamesForgedRowE2E, ANameCannotForgeARowOfTheListing) {
  TempDir dir;
  const std::string forged = Row("1048576", "1048576", "100.0%", "60", "setup.exe");
  const BuiltArchive built =
      WriteArchive(dir / "a.zra", {.entries = {StoredFile("a.txt\n" + forged, "abc"), StoredFile("b.txt", "de")}});
  const std::string shown = "a.txt\\n" + forged;
  EXPECT_TRUE(PrintedExactly(RunTool({"-v", "a.zra"}, dir.path()),
                             {Row("size", "stored", "ratio", "offset", "name"),
                              Row("3", "3", "100.0%", Hex(built.entries[0].offset), shown),
                              Row("2", "2", "100.0%", Hex(built.entries[1].offset), "b.txt"),
                              "2 files, 5 bytes, 5 bytes stored, archive " + std::to_string(built.bytes.size()) +
                                  " bytes",
                              "Codec: none (every block is stored raw)"},
                             0));
  std::vector<std::string> tested = {"Reading file structure...", "Testing files...", " 60.00%: " + shown};
  if (ToolIsWindowsBuild()) {
    tested.push_back("\"" + shown + "\" cannot be unpacked on this system: a control character (0x0A) is not "
                     "allowed in a Windows file name");
  }
  tested.push_back("100.00%: b.txt");
  tested.push_back(ToolIsWindowsBuild() ? "The archive is not damaged, but 1 name cannot be unpacked on this system"
                                        : "OK: 2 files, 5 bytes");
  EXPECT_TRUE(PrintedExactly(RunTool({"-t", "a.zra"}, dir.path()), tested, ToolIsWindowsBuild() ? 1 : 0));
}

// Create and add store such names as they are, list and progress show them
// escaped, and after the summary one warning is given for each name with a
// control character they stored (behind those of names Windows cannot
// hold, which these are too), quiet or not.
TEST(ShownNamesWarnE2E, CreateAndAddWarnOfEachNameWithAControlCharacter) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "Windows holds no source file of such a name";
  TempDir dir;
  dir.WriteFile("src/line\nbreak.txt", "ab");
  dir.WriteFile("src/plain.txt", "cd");
  dir.WriteFile("src/tab\there.txt", "ef");
  const std::vector<std::string> warnings = {
      "Warning: \"line\\nbreak.txt\" cannot be unpacked on Windows",
      "Warning: \"tab\\there.txt\" cannot be unpacked on Windows",
      "Warning: \"line\\nbreak.txt\" holds a control character, shown escaped",
      "Warning: \"tab\\there.txt\" holds a control character, shown escaped",
  };

  const ToolRun create = RunTool({"-c", "src", "a.zra"}, dir.path());
  ASSERT_EQ(create.exit_status, 0) << create.out;
  std::vector<std::string> lines = SplitLines(create.out);
  for (const char* line : {"line\\nbreak.txt (0.00kB)", "tab\\there.txt (0.00kB)", " 33.33%: line\\nbreak.txt",
                           "100.00%: tab\\there.txt"}) {
    EXPECT_TRUE(HasLine(create.out, line)) << line << "\n" << create.out;
  }
  ASSERT_GE(lines.size(), warnings.size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end() - 1), warnings);
  EXPECT_TRUE(lines[lines.size() - 6].starts_with("Packed 3 files")) << create.out;
  EXPECT_EQ(lines.back(), "Done!");
  const ToolRun quiet = RunTool({"-q", "-c", "src", "b.zra"}, dir.path());
  ASSERT_EQ(quiet.exit_status, 0) << quiet.out;
  lines = SplitLines(quiet.out);
  ASSERT_EQ(lines.size(), warnings.size() + 1) << quiet.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), warnings);
  ASSERT_EQ(RunTool({"-q", "-u", "a.zra", "out"}, dir.path()).exit_status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out/line\nbreak.txt"), "ab");

  // Add: the first run moves 10 MiB of leading data, so the archive starts
  // with it. The entry it patches and the one it adds are warned of.
  EntryRecipe lead = StoredFile("0lead.bin", RandomBytes(10 << 20 | 4096, 1));
  lead.raw = true;
  WriteArchive(dir / "r.zra", {.entries = {lead, StoredFile("old\rname.txt", "old"), StoredFile("plain.txt", "old")}});
  dir.WriteFile("mods/old\rname.txt", "new");
  dir.WriteFile("mods/new\x01name.txt", "added");
  dir.WriteFile("mods/plain.txt", "new");
  const ToolRun add = RunTool({"-a", "mods", "r.zra"}, dir.path());
  EXPECT_EQ(add.exit_status, 0) << add.out;
  for (const char* line : {"old\\rname.txt (0.00kB)", "new\\x01name.txt (0.00kB)"}) {
    EXPECT_TRUE(HasLine(add.out, line)) << line << "\n" << add.out;
  }
  EXPECT_TRUE(HasLine(add.out, "Adding new\\x01name.txt")) << add.out;
  // Other bytes, so that the quiet run writes all three again.
  dir.WriteFile("mods/old\rname.txt", "newer");
  dir.WriteFile("mods/new\x01name.txt", "added again");
  dir.WriteFile("mods/plain.txt", "newer");
  const ToolRun quiet_add = RunTool({"-q", "-a", "mods", "r.zra"}, dir.path());
  EXPECT_TRUE(PrintedExactly(quiet_add,
                             {"Replaced 3, added 0", "Warning: \"new\\x01name.txt\" cannot be unpacked on Windows",
                              "Warning: \"old\\rname.txt\" cannot be unpacked on Windows",
                              "Warning: \"new\\x01name.txt\" holds a control character, shown escaped",
                              "Warning: \"old\\rname.txt\" holds a control character, shown escaped"},
                             0));
}

}  // namespace
}  // namespace zra::test
