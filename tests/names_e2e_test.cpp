// Names outside ASCII, long paths and names stored in a code page, through
// every job of the tool. The same table runs against the Linux build and,
// under wine, against the Windows build: both store and show names as UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/archive_reader.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

struct NamedFile {
  const char* label;
  std::string name;  // the stored name, UTF-8
};

// A path of 300 characters in levels below the 255 bytes a level may hold.
std::string LongPath() {
  return "long/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(90, 'c') + ".txt";
}

const std::vector<NamedFile>& Names() {
  static const std::vector<NamedFile> names = {
      {"ascii", "plain/readme.txt"},
      {"latin-1 letters and spaces", "textures/\xC3\x9Clker Schloss/wall stone 01.dds"},
      {"cjk", "textures/\xE5\x9F\x8E/\xE5\x9F\x8E\xE9\x96\x80_albedo.dds"},
      {"cjk folder", "localization/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE5\xAD\x97\xE5\xB9\x95.txt"},
      {"cyrillic", "\xD0\x9A\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"},
      {"emoji", "emoji \xF0\x9F\x8E\xAE/\xF0\x9F\x8E\xAE.bin"},
      {"spaces", "with spaces/a b  c.txt"},
      {"300-character path", LongPath()},
  };
  return names;
}

std::string ContentOf(const NamedFile& file) { return std::string("content of ") + file.label + "\n"; }

// A name stored by a tool that wrote the Windows code page 1252: "Schloß"
// with ß as the single byte 0xDF. The Linux build takes the bytes as they
// are; the Windows build takes them in the ANSI code page (1252 under wine
// and on western systems) and names its file in UTF-8 terms.
const char kCodePageName[] = "old/Schlo\xDF.txt";
std::string CodePageNameOnThisSystem() {
  return ToolIsWindowsBuild() ? std::string("old/Schlo\xC3\x9F.txt") : std::string(kCodePageName);
}

std::vector<std::string> StoredNames(const std::filesystem::path& archive) {
  const StoredArchive contents = ReadArchiveFile(archive);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < contents.directory.entries.size(); ++i) {
    names.emplace_back(contents.directory.NameOf(i));
  }
  return names;
}

// Create stores every name as UTF-8 in byte order; list shows each; test
// passes; unpack gives each file back under its name.
TEST(NamesE2E, CreateListTestUnpack) {
  TempDir dir;
  std::vector<std::string> expected;
  for (const NamedFile& file : Names()) {
    dir.WriteFile("src/" + file.name, ContentOf(file));
    expected.push_back(file.name);
  }
  std::sort(expected.begin(), expected.end());

  const ToolRun create = RunTool({"-c", "src", "a.zra"}, dir.path());
  ASSERT_EQ(create.exit_status, 0) << create.out;
  EXPECT_EQ(StoredNames(dir / "a.zra"), expected);

  const ToolRun list = RunTool({"-v", "a.zra"}, dir.path());
  EXPECT_EQ(list.exit_status, 0) << list.out;
  const std::vector<std::string> lines = SplitLines(list.out);
  for (const NamedFile& file : Names()) {
    SCOPED_TRACE(file.label);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.size() > file.name.size() && line.ends_with("  " + file.name);
    })) << list.out;
  }

  const ToolRun test = RunTool({"-t", "a.zra"}, dir.path());
  EXPECT_EQ(test.exit_status, 0) << test.out;
  EXPECT_EQ(SplitLines(test.out).back(), "OK: " + std::to_string(Names().size()) + " files, " +
                                             std::to_string([] {
                                               std::size_t total = 0;
                                               for (const NamedFile& file : Names()) total += ContentOf(file).size();
                                               return total;
                                             }()) +
                                             " bytes");

  // Into an output directory whose own path is long already (unpack makes
  // the last level only).
  dir.MakeDirectories("out");
  const std::string out = "out/" + std::string(200, 'o');
  const ToolRun unpack = RunTool({"-u", "a.zra", out}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  for (const NamedFile& file : Names()) {
    SCOPED_TRACE(file.label);
    EXPECT_EQ(ReadFileBytes(dir / (out + "/" + file.name)), ContentOf(file));
  }
}

// Paths on the command line in any script (the Windows build reads them as
// UTF-16): a source directory, the default archive name made from it, an
// output directory, and the messages naming them.
TEST(NamesE2E, ArgumentsOutsideAscii) {
  TempDir dir;
  const std::string source = "mod \xC3\x9C\xE5\x9F\x8E \xF0\x9F\x8E\xAE";
  dir.WriteFile(source + "/x.txt", "x\n");
  const ToolRun create = RunTool({"-c", source}, dir.path());
  ASSERT_EQ(create.exit_status, 0) << create.out;
  const std::string out = "out \xD0\x9A";
  const ToolRun unpack = RunTool({"-u", source + ".zra", out}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  EXPECT_EQ(ReadFileBytes(dir / (out + "/x.txt")), "x\n");
  EXPECT_TRUE(PrintedExactly(RunTool({"-t", source + "x.zra"}, dir.path()),
                             {"Reading file structure...",
                              WithSystemReason("Error: Cannot open input file \"" + source + "x.zra\"", ENOENT)},
                             1));
}

// Replace finds each source's entry by its name, and a name stored in a
// code page by the name its file has on this system; unpack then gives the
// new content back.
TEST(NamesE2E, ReplaceMatchesEveryName) {
  TempDir dir;
  // The first replace moves at least 10 MiB of stored data to the end.
  EntryRecipe lead = StoredFile("0lead.bin", RandomBytes(10 << 20 | 4096, 1));
  lead.raw = true;
  ArchiveRecipe recipe = {.entries = {lead}};
  for (const NamedFile& file : Names()) recipe.entries.push_back(StoredFile(file.name, "old " + ContentOf(file)));
  recipe.entries.push_back(StoredFile(kCodePageName, "old code page\n"));
  std::sort(recipe.entries.begin(), recipe.entries.end(),
            [](const EntryRecipe& a, const EntryRecipe& b) { return a.name < b.name; });
  WriteArchive(dir / "a.zra", recipe);
  for (const NamedFile& file : Names()) dir.WriteFile("mods/" + file.name, ContentOf(file));
  dir.WriteFile("mods/" + CodePageNameOnThisSystem(), "new code page\n");

  const ToolRun replace = RunTool({"-r", "mods", "a.zra"}, dir.path());
  ASSERT_EQ(replace.exit_status, 0) << replace.out;
  EXPECT_EQ(replace.out.find("Warrning"), std::string::npos) << replace.out;

  const ToolRun unpack = RunTool({"-u", "a.zra", "out"}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  for (const NamedFile& file : Names()) {
    SCOPED_TRACE(file.label);
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + file.name)), ContentOf(file));
  }
  EXPECT_EQ(ReadFileBytes(dir / ("out/" + CodePageNameOnThisSystem())), "new code page\n");
}

// Where the system does not tell letter cases apart, a source that differs
// from an entry in letter case only replaces it; elsewhere it is another
// name, and the entry keeps its content.
TEST(NamesE2E, ReplaceMatchesLetterCaseAsTheSystemDoes) {
  TempDir dir;
  EntryRecipe lead = StoredFile("0lead.bin", RandomBytes(10 << 20 | 4096, 2));
  lead.raw = true;
  WriteArchive(dir / "a.zra", {.entries = {lead, StoredFile("Textures/\xC3\x9Clker.dds", "old\n")}});
  dir.WriteFile("mods/textures/\xC3\xBClker.dds", "new\n");
  const ToolRun replace = RunTool({"-r", "mods", "a.zra"}, dir.path());
  const ToolRun unpack = RunTool({"-u", "a.zra", "out"}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  EXPECT_EQ(ReadFileBytes(dir / "out/Textures/\xC3\x9Clker.dds"), ToolIsWindowsBuild() ? "new\n" : "old\n")
      << replace.out;
  // The entry keeps its stored name (the first run adds the capacity table).
  std::vector<std::string> names = StoredNames(dir / "a.zra");
  std::erase(names, "zra_extra.bin");
  EXPECT_EQ(names, (std::vector<std::string>{"0lead.bin", "Textures/\xC3\x9Clker.dds"}));
}

// ---- Letter case outside ASCII ---------------------------------------------
// The Windows build compares names with letter case ignored by the system's
// own upper case, for every script, in patterns, in replace's matching and
// in the check for a file where a folder is needed; the Linux build tells
// every byte apart.

const char kCafe[] = "textures/ui/caf\xC3\xA9_logo.dds";                                     // café
const char kCyrillic[] = "\xD0\xBA\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0/"  // кириллица/
                         "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";                             // файл.txt
const char kCyrillicUpper[] = "\xD0\x9A\xD0\x98\xD0\xA0\xD0\x98\xD0\x9B\xD0\x9B\xD0\x98\xD0\xA6\xD0\x90";  // КИРИЛЛИЦА

// The names that `-v` lists (a row ends with two blanks and the name).
std::vector<std::string> ListedNames(const ToolRun& run, const std::vector<std::string>& names) {
  std::vector<std::string> listed;
  const std::vector<std::string> lines = SplitLines(run.out);
  for (const std::string& name : names) {
    if (std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with("  " + name); })) {
      listed.push_back(name);
    }
  }
  return listed;
}

TEST(NamesE2E, PatternsCompareLetterCaseAsTheSystemDoes) {
  TempDir dir;
  const std::vector<std::string> names = {"plain/readme.txt", kCafe, kCyrillic};
  ArchiveRecipe recipe;
  for (const std::string& name : names) recipe.entries.push_back(StoredFile(name, "content of " + name));
  WriteArchive(dir / "a.zra", recipe);
  struct Case {
    std::string pattern;
    std::vector<std::string> on_windows;
    std::vector<std::string> on_linux;  // empty: the pattern selects nothing
  };
  const std::vector<Case> cases = {
      {"**\\CAF\xC3\x89_LOGO.DDS", {kCafe}, {}},
      {"**/CAF\xC3\x89_LOGO.DDS", {kCafe}, {}},
      {"TEXTURES/UI", {kCafe}, {}},
      {std::string(kCyrillicUpper) + "/*", {kCyrillic}, {}},
      {kCyrillicUpper, {kCyrillic}, {}},
      {"*/\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT", {kCyrillic}, {}},  // */ФАЙЛ.TXT
      {"[\xD0\x9A]*/*", {kCyrillic}, {}},                            // [К]*/*
      {"[\xD0\xBA]*/*", {kCyrillic}, {kCyrillic}},                   // [к]*/*
      {"textures/ui/caf?_logo.dds", {kCafe}, {kCafe}},
      {"**/caf[\xC3\xA9]_*", {kCafe}, {kCafe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::vector<std::string>& expected = ToolIsWindowsBuild() ? c.on_windows : c.on_linux;
    const ToolRun list = RunTool({"-v", "a.zra", c.pattern}, dir.path());
    if (expected.empty()) {
      EXPECT_TRUE(PrintedExactly(list, {BackslashesAsShown("Error: No file of the archive matches \"" + c.pattern + "\"")}, 1));
    } else {
      EXPECT_EQ(list.exit_status, 0) << list.out;
      EXPECT_EQ(ListedNames(list, names), expected) << list.out;
    }
  }
  // Unpack writes what the pattern selects, under its stored name.
  const ToolRun unpack = RunTool({"-u", "a.zra", "out", "**/CAF\xC3\x89_LOGO.DDS"}, dir.path());
  if (ToolIsWindowsBuild()) {
    ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
    EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra", "out/", "out/textures/", "out/textures/ui/",
                                                     std::string("out/") + kCafe}));
    EXPECT_EQ(ReadFileBytes(dir / (std::string("out/") + kCafe)), std::string("content of ") + kCafe);
  } else {
    EXPECT_EQ(unpack.exit_status, 1) << unpack.out;
    EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra"}));
  }
}

// A source spelled in other letter case patches its entry on Windows, and
// the run names the entry as the archive spells it.
TEST(NamesE2E, ReplaceFromSourcesInOtherLetterCaseShowsTheStoredNames) {
  TempDir dir;
  EntryRecipe lead = StoredFile("0lead.bin", RandomBytes(10 << 20 | 4096, 3));
  lead.raw = true;
  WriteArchive(dir / "a.zra", {.entries = {lead, StoredFile(kCafe, "old\n"), StoredFile(kCyrillic, "old\n")}});
  const std::string cafe_upper = "TEXTURES/UI/CAF\xC3\x89_LOGO.DDS";
  const std::string cyrillic_upper = std::string(kCyrillicUpper) + "/\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.TXT";
  dir.WriteFile("mods/" + cafe_upper, "new\n");
  dir.WriteFile("mods/" + cyrillic_upper, "new\n");
  const ToolRun replace = RunTool({"-r", "mods", "a.zra"}, dir.path());
  std::vector<std::string> patched;
  for (const std::string& line : SplitLines(replace.out)) {
    if (line.starts_with("Patching ")) patched.push_back(line.substr(0, line.rfind(' ')));
  }
  if (ToolIsWindowsBuild()) {
    EXPECT_EQ(replace.exit_status, 0) << replace.out;
    EXPECT_EQ(patched, (std::vector<std::string>{std::string("Patching ") + kCafe, std::string("Patching ") + kCyrillic}))
        << replace.out;
  } else {
    EXPECT_EQ(replace.exit_status, 1) << replace.out;
    EXPECT_EQ(SplitLines(replace.out).back(), "Error: Nothing to replace: no file of \"mods\" is in the archive");
  }
  const ToolRun unpack = RunTool({"-u", "a.zra", "out"}, dir.path());
  ASSERT_EQ(unpack.exit_status, 0) << unpack.out;
  const std::string expected = ToolIsWindowsBuild() ? "new\n" : "old\n";
  EXPECT_EQ(ReadFileBytes(dir / (std::string("out/") + kCafe)), expected);
  EXPECT_EQ(ReadFileBytes(dir / (std::string("out/") + kCyrillic)), expected);
}

// "КАФЕ" is where "кафе/x" needs a folder on Windows: test reports it and
// unpack refuses, writing nothing; on Linux they are two names. A selection
// without "кафе/x" makes no folder, and writes "КАФЕ" on either system.
TEST(NamesE2E, AFileWhereAFolderOfOtherLetterCaseIsNeeded) {
  TempDir dir;
  const std::string upper = "\xD0\x9A\xD0\x90\xD0\xA4\xD0\x95";    // КАФЕ
  const std::string lower = "\xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5/x";  // кафе/x
  WriteArchive(dir / "a.zra", {.entries = {StoredFile(upper, "1"), StoredFile(lower, "2")}});
  const ToolRun test = RunTool({"-t", "a.zra"}, dir.path());
  const ToolRun unpack = RunTool({"-u", "a.zra", "out"}, dir.path());
  const std::vector<std::string> test_lines = SplitLines(test.out);
  if (ToolIsWindowsBuild()) {
    const std::string problem = "\"" + lower + "\" needs a folder of that name";
    EXPECT_NE(test.exit_status, 0) << test.out;
    EXPECT_NE(std::find(test_lines.begin(), test_lines.end(), upper + ": " + problem), test_lines.end()) << test.out;
    EXPECT_EQ(unpack.exit_status, 1) << unpack.out;
    EXPECT_EQ(SplitLines(unpack.out).back(), "Error: Cannot unpack \"" + upper + "\": " + problem) << unpack.out;
    EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra"}));
  } else {
    EXPECT_EQ(test.exit_status, 0) << test.out;
    EXPECT_EQ(test_lines.back(), "OK: 2 files, 2 bytes") << test.out;
    EXPECT_EQ(unpack.exit_status, 0) << unpack.out;
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + lower)), "2");
  }
  // "[К]*" takes "КАФЕ" alone ('*' stays within a level).
  std::filesystem::remove_all(dir / "out");
  const std::string only_upper = "[\xD0\x9A]*";
  EXPECT_EQ(RunTool({"-t", "a.zra", only_upper}, dir.path()).exit_status, 0);
  const ToolRun selected = RunTool({"-u", "a.zra", "out", only_upper}, dir.path());
  ASSERT_EQ(selected.exit_status, 0) << selected.out;
  EXPECT_EQ(dir.Listing(), (std::set<std::string>{"a.zra", "out/", "out/" + upper}));
}

}  // namespace
}  // namespace zra::test
