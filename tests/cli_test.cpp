// The command line end to end: every argument form against the exact console
// text, the exit status and what the run leaves in its working directory.

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "support/archive_check.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

std::vector<std::string> Usage(const std::string& message = "") {
  std::vector<std::string> lines = {"Halvarine zra tool v1.3 by Ostrel", ""};
  if (!message.empty()) {
    lines.push_back(message);
    lines.push_back("");
  }
  for (const char* line : {"Usage: tarvik-zra option input output",
                           "",
                           "Options:",
                           "\t-c\t\tcreates output zra from files in input dir",
                           "\t\t\t(output defaults to {input}.zra)",
                           "\t-r\t\treplace files in output zra with files in input dir",
                           "\t\t\t(output zra is required)",
                           "\t-a\t\tlike -r, and add the files of input dir that output zra lacks",
                           "\t\t\t(output zra is required)",
                           "\t-k\t\tcompact input zra: give back the room replaced files left,",
                           "\t\t\twithout recompressing (output defaults to input zra)",
                           "\t-d\t\tdelete from input zra the files the patterns after it select",
                           "\t\t\t(their room stays until -k gives it back)",
                           "\t-m\t\trename a file or folder of input zra: -m zra old new",
                           "\t-u\t\tunpack zra into output dir",
                           "\t\t\t(output defaults to {input}_dir)",
                           "\t-t\t\ttest input zra: decode every file, write nothing",
                           "\t-b\t\ttake back the last edit (-r, -a) of input zra; with N after",
                           "\t\t\tit the last N, with all every one, with forget drop the",
                           "\t\t\thistory of edits (kept in {input}-undo) and keep the archive",
                           "\t-v\t\tlist the files of input zra with sizes and offsets",
                           "\t\t\t(-d, -u, -t and -v take only the files that the",
                           "\t\t\tpatterns after their paths select: a name, a folder,",
                           "\t\t\t* and ? within a level, ** across levels, [a-z])",
                           "\t-l\t\tuse LZ4 instead of default zlib",
                           "\t\t\t(archives read are read with the codec they hold)",
                           "\t-j N\t\tuse N threads (default: every CPU)",
                           "\t-q\t\tprint only errors, warnings and the summary",
                           "",
                           "Examples:",
                           "\ttarvik-zra -u game.zra out \"config/Game Settings.ini\" \"textures/ui\"",
                           "\ttarvik-zra -v game.zra \"textures/**.dds\"",
                           "\ttarvik-zra -q -j 2 -c mods mods.zra",
                           "\ttarvik-zra -r mymod game.zra && tarvik-zra -b game.zra",
                           "\ttarvik-zra -d game.zra \"textures/old/**\"",
                           "\ttarvik-zra -m game.zra textures/ui textures/hud",
                           ""}) {
    lines.push_back(line);
  }
  return lines;
}

const std::vector<std::string> kCannotOpenAZra = {
    "Reading file structure...", WithSystemReason("Error: Cannot open input file \"a.zra\"", ENOENT)};

// An archive a.zra whose one entry d/x needs the directory d/ below the
// output directory, and a regular file already standing at `output_dir`/d.
// Unpacking stops at that directory and names its full path, which shows the
// output directory exactly as the tool formed it.
void BlockedArchive(const TempDir& dir, const std::string& output_dir) {
  WriteArchive(dir / "a.zra", {.entries = {StoredFile("d/x", "x")}});
  dir.WriteFile(output_dir + "/d", "in the way");
}

std::vector<std::string> BlockedAt(const std::string& formed_path) {
  return {"Reading file structure...", "Creating directory structure. Please wait, it may take a while",
          "Creating: d/", "Error: " + formed_path + " is a file, not a directory!"};
}

// Incompressible: stored raw, so the archive's size is the same with every
// codec release.
const std::string kSourceText = RandomBytes(1536, 1);

void SourceDir(const TempDir& dir) { dir.WriteFile("dir/f.txt", kSourceText); }

const std::vector<std::string> kCreatedFromSourceDir = {
    "Reading directory structure", "f.txt (1.50kB)", "Writing headers...", "Compressing files...",
    "100.00%: f.txt", "Packed 1 file, 1.5 KiB into 1.6 KiB (107.0%)", "Done!"};

struct CliCase {
  const char* label;
  std::vector<std::string> args;
  void (*setup)(const TempDir&);  // prepares the working directory, or nullptr
  std::vector<std::string> lines;
  int exit_status;
  // What the run adds to the working directory (directories end with '/'),
  // and the sizes some of those files must have.
  std::set<std::string> created = {};
  std::map<std::string, std::uintmax_t> sizes = {};
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.label; }

const std::vector<CliCase> kCases = {
    // Wrong argument counts: the usage text without a message line.
    {"NoArguments", {}, nullptr, Usage(), 1},
    {"OneArgument", {"a.zra"}, nullptr, Usage(), 1},
    {"OnlyAnOption", {"-u"}, nullptr, Usage(), 1},

    // Option errors.
    {"TwoOperations", {"-u", "-c", "a.zra"}, nullptr, Usage("Too many options specified"), 1},
    {"SecondOptionInvalid", {"-u", "-x", "a.zra"}, nullptr, Usage("Too many options specified"), 1},
    {"FirstOptionInvalid", {"-x", "-u", "a.zra"}, nullptr, Usage("Invalid option"), 1},
    {"UpperCaseOption", {"-U", "a.zra"}, nullptr, Usage("Invalid option"), 1},
    {"JoinedOptions", {"-ul", "a.zra"}, nullptr, Usage("Invalid option"), 1},
    {"BareDash", {"-", "a.zra"}, nullptr, Usage("Invalid option"), 1},
    {"NoInputPath", {"-u", "-l"}, nullptr, Usage("Invalid parameters"), 1},
    {"NoOperation", {"-l", "a.zra"}, nullptr, Usage("Invalid parameters"), 1},
    {"NoOperationWithOutput", {"-l", "a.zra", "out"}, nullptr, Usage("Invalid parameters"), 1},
    {"ThreePathsForCreate", {"-c", "a", "b", "c"}, nullptr, Usage("Too many files specified"), 1},
    {"ThreePathsForReplace", {"-r", "a", "b", "c"}, nullptr, Usage("Too many files specified"), 1},
    // -b takes a number of edits from 1 on, all or forget after the archive.
    {"UndoCountNotANumber", {"-b", "a.zra", "two"}, nullptr,
     Usage("Invalid number of edits \"two\": -b takes a number, all or forget"), 1},
    {"UndoCountZero", {"-b", "a.zra", "0"}, nullptr,
     Usage("Invalid number of edits \"0\": -b takes a number, all or forget"), 1},
    {"UndoWithNothingRecorded", {"-b", "a.zra", "all"},
     [](const TempDir& dir) { WriteArchive(dir / "a.zra", {.entries = {StoredFile("x", "x")}}); },
     {"Error: \"a.zra\" has no recorded edits to take back"}, 1},

    // -j takes a thread count from 1 to 1024; -q and -j stand anywhere.
    {"ThreadsMissing", {"-u", "a.zra", "-j"}, nullptr, Usage("Invalid thread count \"\": -j takes 1 to 1024"), 1},
    {"ThreadsZero", {"-j", "0", "-u", "a.zra"}, nullptr, Usage("Invalid thread count \"0\": -j takes 1 to 1024"), 1},
    {"ThreadsTooMany", {"-j", "1025", "-u", "a.zra"}, nullptr,
     Usage("Invalid thread count \"1025\": -j takes 1 to 1024"), 1},
    {"ThreadsNotANumber", {"-j", "two", "-u", "a.zra"}, nullptr,
     Usage("Invalid thread count \"two\": -j takes 1 to 1024"), 1},
    {"ThreadsNegative", {"-j", "-2", "-u", "a.zra"}, nullptr,
     Usage("Invalid thread count \"-2\": -j takes 1 to 1024"), 1},
    {"ThreadsAndQuietAreNoJob", {"-q", "-j", "3", "a.zra"}, nullptr, Usage("Invalid parameters"), 1},
    {"QuietMissingArchive", {"-u", "-q", "a.zra", "-j", "1024"}, nullptr,
     {WithSystemReason("Error: Cannot open input file \"a.zra\"", ENOENT)}, 1},
    {"OnlyEmptyArguments", {"", "", ""}, nullptr, Usage("Invalid parameters"), 1},
    {"EmptyPathsOnly", {"-u", "", ""}, nullptr, Usage("Invalid parameters"), 1},

    // Help and version: asked for anywhere, answered, and the run succeeds.
    {"ShortHelp", {"-h"}, nullptr, Usage(), 0},
    {"LongHelp", {"--help"}, nullptr, Usage(), 0},
    {"SlashQuestionHelp", {"/?"}, nullptr, Usage(), 0},
    {"HelpAmongOtherArguments", {"-u", "a.zra", "--help"}, nullptr, Usage(), 0},
    {"Version", {"--version"}, nullptr, {"Halvarine zra tool v1.3 by Ostrel"}, 0},
    {"VersionWithMore", {"--version", "a.zra"}, nullptr, Usage("Invalid option"), 1},

    // Paths after the ones the job needs are patterns: the archive is read.
    {"UnpackPatterns", {"-u", "a.zra", "out", "x", "-l", "y"}, nullptr, kCannotOpenAZra, 1},
    {"TestPattern", {"-t", "a.zra", "out"}, nullptr, kCannotOpenAZra, 1},
    {"ListPattern", {"-v", "a.zra", "out"}, nullptr,
     {WithSystemReason("Error: Cannot open input file \"a.zra\"", ENOENT)}, 1},
    {"TestAndList", {"-t", "-v", "a.zra"}, nullptr, Usage("Too many options specified"), 1},
    {"TestMissingArchive", {"-t", "a.zra"}, nullptr, kCannotOpenAZra, 1},
    {"ListMissingArchive",
     {"-l", "-v", "a.zra"},
     nullptr,
     {WithSystemReason("Error: Cannot open input file \"a.zra\"", ENOENT)},
     1},

    // Replace has no default output.
    {"ReplaceWithoutOutput", {"-r", "dir"}, SourceDir, {"Error: No ZRA file specified"}, 1},
    {"ReplaceWithoutOutputLz4", {"-l", "-r", "dir\\"}, SourceDir, {"Error: No ZRA file specified"}, 1},
    {"AddWithoutOutput", {"-a", "dir"}, SourceDir, {"Error: No ZRA file specified"}, 1},
    {"CompactMissingArchive", {"-k", "a.zra"}, nullptr, kCannotOpenAZra, 1},
    {"CompactTwoOutputs", {"-k", "a.zra", "b.zra", "c.zra"}, nullptr, Usage("Too many files specified"), 1},
    // Delete takes the archive and one pattern at least; rename the archive,
    // the old name and the new one.
    {"DeleteWithoutPattern", {"-d", "a.zra"}, nullptr, Usage("Invalid parameters"), 1},
    {"DeletePatterns", {"-d", "a.zra", "x", "y"}, nullptr, kCannotOpenAZra, 1},
    {"RenameWithoutNewName", {"-m", "a.zra", "x"}, nullptr, Usage("Invalid parameters"), 1},
    {"RenameFourPaths", {"-m", "a.zra", "x", "y", "z"}, nullptr, Usage("Too many files specified"), 1},
    {"RenameMissingArchive", {"-m", "a.zra", "x", "y"}, nullptr, kCannotOpenAZra, 1},

    // Unpack: the input path as given, the output defaulted or stripped.
    {"UnpackMissingArchive", {"-u", "a.zra"}, nullptr, kCannotOpenAZra, 1},
    {"PathBeforeOption", {"a.zra", "-u"}, nullptr, kCannotOpenAZra, 1},
    {"EmptyArgumentTakesNoSlot", {"-u", "", "a.zra"}, nullptr, kCannotOpenAZra, 1},
    {"UnpackInputKeepsSeparator",
     {"-u", "a.zra/"},
     nullptr,
     {"Reading file structure...", WithSystemReason("Error: Cannot open input file \"a.zra/\"", ENOENT)},
     1},
    {"UnpackDefaultOutput",
     {"-u", "a.zra"},
     [](const TempDir& d) { BlockedArchive(d, "a.zra_dir"); },
     BlockedAt(ToolPath("a.zra_dir", "d/")),
     1},
    {"UnpackOutputBackslashStripped",
     {"-u", "a.zra", "out\\"},
     [](const TempDir& d) { BlockedArchive(d, "out"); },
     BlockedAt(ToolPath("out", "d/")),
     1},
    {"UnpackOutputSlashesStripped",
     {"-u", "a.zra", "out//"},
     [](const TempDir& d) { BlockedArchive(d, "out"); },
     BlockedAt(ToolPath("out", "d/")),
     1},
    {"EmptyArgumentBeforeOutput",
     {"-u", "a.zra", "", "out"},
     [](const TempDir& d) { BlockedArchive(d, "out"); },
     BlockedAt(ToolPath("out", "d/")),
     1},
    {"RepeatedLz4Option",
     {"-l", "-l", "-u", "a.zra"},
     [](const TempDir& d) {
       WriteArchive(d / "a.zra", {.entries = {StoredFile("x.txt", TextBytes(1000, 1))}, .codec = CodecKind::Lz4});
     },
     {"Reading file structure...", "Creating directory structure. Please wait, it may take a while", "",
      "Collecting size data...", "", "Extracting files...", "100.00%: x.txt", "Unpacked 1 file, 1000 B", "Done!"},
     0,
     {"a.zra_dir/", "a.zra_dir/x.txt"},
     {{"a.zra_dir/x.txt", 1000}}},

    // Create: the input loses its trailing separators before the default
    // output is formed; the listed name shows the input length the scan used.
    {"CreateInputBackslashStripped",
     {"-c", "dir\\"},
     SourceDir,
     kCreatedFromSourceDir,
     0,
     {"dir.zra"}},
    {"CreateInputSlashesStripped", {"-c", "dir//"}, SourceDir, kCreatedFromSourceDir, 0, {"dir.zra"}},
    // "/" loses its separator and names no directory: refused, nothing made.
    {"CreateFromRootIsEmptyInput",
     {"-c", "/"},
     nullptr,
     {"Error: Input directory \"\" does not exist or is not a directory"},
     1},
};

class CliArguments : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliArguments, PrintsExactTextAndStatus) {
  const CliCase& c = GetParam();
  TempDir dir;
  if (c.setup != nullptr) c.setup(dir);
  const std::set<std::string> before = dir.Listing();

  const ToolRun run = RunTool(c.args, dir.path());

  EXPECT_TRUE(PrintedExactly(run, c.lines, c.exit_status));
  std::set<std::string> expected = before;
  expected.insert(c.created.begin(), c.created.end());
  EXPECT_EQ(dir.Listing(), expected) << "files in the working directory after the run";
  for (const auto& [file, size] : c.sizes) {
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(dir / file, error), size) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(, CliArguments, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// Console output that cannot be written does not stop the job, but the run
// then exits 1: its messages were lost. Standard output on a full disk, and
// a pipe whose reader has gone (before the tool starts: it exits at once).
TEST(CliConsoleE2E, LostOutputMakesTheRunFailAfterTheJob) {
  TempDir tmp;
  tmp.WriteFile("src/a.txt", TextBytes(100000, 1));
  std::string command;
  for (const std::string& word : ToolCommand()) command += "'" + word + "' ";
  struct Case {
    const char* label;
    std::string shell;
  };
  for (const Case& c : {Case{"full disk", "cd '" + tmp.path().string() + "' && " + command + "-c src full.zra > /dev/full"},
                        Case{"closed pipe", "cd '" + tmp.path().string() + "' && { sleep 0.3; " + command +
                                                "-c src pipe.zra; echo $? > pipe.status; } | true; exit $(cat pipe.status)"}}) {
    SCOPED_TRACE(c.label);
    tmp.WriteFile("run.sh", c.shell + "\n");
    const int status = std::system(("bash '" + (tmp / "run.sh").string() + "' 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  // The jobs ran to their end all the same.
  EXPECT_EQ(DecodeArchive(tmp / "full.zra", CodecKind::Zlib).at("a.txt"), TextBytes(100000, 1));
  EXPECT_EQ(DecodeArchive(tmp / "pipe.zra", CodecKind::Zlib).at("a.txt"), TextBytes(100000, 1));
}

}  // namespace
}  // namespace zra::test
