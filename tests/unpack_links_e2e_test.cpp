// Unpack's safety below the output directory: links planted there are never
// written through, names are judged by the platform's own rules, and an
// archive path that names a directory is refused as an input that cannot
// be opened.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/file_writers.hpp"
#include "platform/no_follow.hpp"
#include "support/archive_builder.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

// Everything below `root` as relative paths with forward slashes: a link
// ends with "@" (and is not entered), a directory with a slash.
std::set<std::string> ListTree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string name = item.path().lexically_relative(root).generic_string();
    if (item.is_symlink()) {
      name += '@';
    } else if (item.is_directory()) {
      name += '/';
    }
    names.insert(name);
  }
  return names;
}

const std::vector<std::string> kHeader = {"Reading file structure...",
                                          "Creating directory structure. Please wait, it may take a while"};
const std::vector<std::string> kExtracting = {"", "Collecting size data...", "", "Extracting files..."};

std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// ---- Links below the output directory ---------------------------------------

struct LinkCase {
  const char* label;
  // Directories made below the test's directory before the links.
  std::vector<std::string> dirs;
  // Links made in the test's directory before the run: path -> target, the
  // target as the link holds it (relative to the link's directory).
  std::map<std::string, std::string> links;
  std::vector<EntryRecipe> entries;
  std::vector<std::string> lines;
  int exit_status;
  // Everything in the test's directory after the run (see ListTree).
  std::set<std::string> listing;
  // Files to read after the run (through links), with their bytes.
  std::map<std::string, std::string> contents;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

// Every case has this around it: a directory "outside" beside the output
// holding "victim", which no run may change, and "out" with "inside.txt".
const std::set<std::string> kAround = {"a.zra", "outside/", "outside/victim", "out/", "out/inside.txt"};

std::set<std::string> Around(std::initializer_list<std::string> more) {
  std::set<std::string> listing = kAround;
  listing.insert(more.begin(), more.end());
  return listing;
}

class UnpackLinksE2E : public ::testing::TestWithParam<LinkCase> {
 protected:
  struct Result {
    ToolRun run;
    std::set<std::string> listing;
    std::map<std::string, std::string> contents;
  };

  static Result RunCase(const LinkCase& c, bool one_cpu) {
    TempDir dir;
    dir.WriteFile("outside/victim", "precious");
    dir.WriteFile("out/inside.txt", "inside");
    for (const std::string& made : c.dirs) dir.MakeDirectories(made);
    for (const auto& [link, target] : c.links) {
      EXPECT_EQ(::symlink(target.c_str(), (dir / link).c_str()), 0) << link;
    }
    WriteArchive(dir / "a.zra", {.entries = c.entries});
    Result result;
    result.run = RunTool({"-u", "a.zra", "out"}, dir.path(), {.one_cpu = one_cpu});
    result.listing = ListTree(dir.path());
    for (const auto& [path, bytes] : c.contents) result.contents[path] = ReadFileBytes(dir / path);
    EXPECT_EQ(ReadFileBytes(dir / "outside/victim"), "precious");
    EXPECT_EQ(ReadFileBytes(dir / "out/inside.txt"), "inside");
    return result;
  }
};

// One CPU writes every file on the main thread; more CPUs hand small files
// to writer threads, which run ahead of the link and must be taken back.
TEST_P(UnpackLinksE2E, RefusedBeforeWritingWithTheSameResultOnAnyCpuCount) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "needs POSIX symbolic links";
  const LinkCase& c = GetParam();
  for (const bool one_cpu : {true, false}) {
    SCOPED_TRACE(one_cpu ? "one CPU" : "all CPUs");
    const Result result = RunCase(c, one_cpu);
    EXPECT_TRUE(PrintedExactly(result.run, c.lines, c.exit_status));
    EXPECT_EQ(result.listing, c.listing);
    EXPECT_EQ(result.contents, c.contents);
  }
}

// Entries before the link are written, the ones after it are not (nor left
// behind by a writer thread that got to them first).
std::vector<EntryRecipe> EntriesAround(const std::string& name) {
  std::vector<EntryRecipe> entries = {StoredFile("first.txt", "1"), StoredFile(name, "2")};
  for (const char* after : {"z1", "z2", "z3", "z4", "z5", "z6", "z7", "z8"}) {
    entries.push_back(StoredFile(after, "3"));
  }
  return entries;
}

// Progress over ten one-byte entries.
const std::vector<std::string> kFirstTwo = {" 10.00%: first.txt"};

INSTANTIATE_TEST_SUITE_P(
    , UnpackLinksE2E,
    ::testing::Values(
        LinkCase{"FileLinkToOutside",
                 {},
                 {{"out/f", "../outside/victim"}},
                 EntriesAround("f"),
                 Lines({kHeader, kExtracting, kFirstTwo,
                        {" 20.00%: f", "Error: Cannot write through a link: \"" + ToolPath("out", "f") + "\""}}),
                 1,
                 Around({"out/first.txt", "out/f@"}),
                 {{"out/first.txt", "1"}}},
        LinkCase{"DanglingFileLink",
                 {},
                 {{"out/f", "../outside/made"}},
                 EntriesAround("f"),
                 Lines({kHeader, kExtracting, kFirstTwo,
                        {" 20.00%: f", "Error: Cannot write through a link: \"" + ToolPath("out", "f") + "\""}}),
                 1,
                 Around({"out/first.txt", "out/f@"}),
                 {{"out/first.txt", "1"}}},
        LinkCase{"LinkToAFileInsideTheOutput",
                 {},
                 {{"out/f", "inside.txt"}},
                 EntriesAround("f"),
                 Lines({kHeader, kExtracting, kFirstTwo,
                        {" 20.00%: f", "Error: Cannot write through a link: \"" + ToolPath("out", "f") + "\""}}),
                 1,
                 Around({"out/first.txt", "out/f@"}),
                 {{"out/first.txt", "1"}}},
        // An entry too large for the writer threads, written on the main thread.
        LinkCase{"LargeFileLink",
                 {},
                 {{"out/big", "../outside/victim"}},
                 {StoredFile("big", RandomBytes(3u << 20, 7))},
                 Lines({kHeader, kExtracting, {"100.00%: big", "Error: Cannot write through a link: \"" + ToolPath("out", "big") + "\""}}),
                 1,
                 Around({"out/big@"}),
                 {}},
        // Directory links are met while the tree is made, before any file.
        LinkCase{"DirectoryLinkAtTheFirstLevel",
                 {},
                 {{"out/a", "../outside"}},
                 EntriesAround("a/x"),
                 Lines({kHeader, {"Creating: a/", "Error: Cannot write through a link: \"" + ToolPath("out", "a") + "\""}}),
                 1,
                 Around({"out/a@"}),
                 {}},
        LinkCase{"DirectoryLinkAtADeeperLevel",
                 {"out/d"},
                 {{"out/d/e", "../../outside"}},
                 EntriesAround("d/e/x"),
                 Lines({kHeader, {"Creating: d/e/", "Error: Cannot write through a link: \"" + ToolPath("out", "d/e") + "\""}}),
                 1,
                 Around({"out/d/", "out/d/e@"}),
                 {}},
        LinkCase{"DanglingDirectoryLink",
                 {},
                 {{"out/g", "../outside/missing"}},
                 EntriesAround("g/h/x"),
                 Lines({kHeader, {"Creating: g/h/", "Error: Cannot write through a link: \"" + ToolPath("out", "g") + "\""}}),
                 1,
                 Around({"out/g@"}),
                 {}},
        // A link to a file where a directory is needed is still a link.
        LinkCase{"LinkToAFileWhereADirectoryIsNeeded",
                 {},
                 {{"out/v", "../outside/victim"}},
                 EntriesAround("v/x"),
                 Lines({kHeader, {"Creating: v/", "Error: Cannot write through a link: \"" + ToolPath("out", "v") + "\""}}),
                 1,
                 Around({"out/v@"}),
                 {}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// The output directory is the user's own argument: a link there is followed.
TEST(UnpackLinkedOutputE2E, OutputDirectoryThatIsALinkIsFollowed) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "needs POSIX symbolic links";
  for (const bool one_cpu : {true, false}) {
    SCOPED_TRACE(one_cpu ? "one CPU" : "all CPUs");
    TempDir dir;
    dir.MakeDirectories("real");
    ASSERT_EQ(::symlink("real", (dir / "out").c_str()), 0);
    WriteArchive(dir / "a.zra", {.entries = {StoredFile("a/x", "12"), StoredFile("y", "34")}});
    const ToolRun run = RunTool({"-u", "a.zra", "out"}, dir.path(), {.one_cpu = one_cpu});
    EXPECT_TRUE(PrintedExactly(
        run, Lines({kHeader, {"Creating: a/"}, kExtracting, {" 50.00%: a/x", "100.00%: y", "Unpacked 2 files, 4 B", "Done!"}}), 0));
    EXPECT_EQ(ListTree(dir.path()), (std::set<std::string>{"a.zra", "out@", "real/", "real/a/", "real/a/x", "real/y"}));
    EXPECT_EQ(ReadFileBytes(dir / "real/a/x"), "12");
    EXPECT_EQ(ReadFileBytes(dir / "real/y"), "34");
  }
}

// ---- The writer threads on their own ----------------------------------------

// A writer meets a directory link only when one appears after the tree was
// made; it must create nothing through it and say so.
TEST(FileWritersLinks, LevelAfterTheBaseThatIsALinkIsRefused) {
  TempDir dir;
  dir.MakeDirectories("base/real");
  dir.MakeDirectories("elsewhere");
  ASSERT_EQ(::symlink("../elsewhere", (dir / "base/real/link").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", (dir / "base/top").c_str()), 0);
  ASSERT_EQ(::symlink("base", (dir / "via").c_str()), 0);
  const std::string root = dir.path().string();
  const std::vector<std::uint8_t> bytes = {'b'};
  const std::size_t base = root.size() + 1 + 5;  // ".../base/" or ".../via\"

  struct Case {
    std::string path;
    std::size_t base_length;
    platform::NewFileResult outcome;
  };
  const std::vector<Case> cases = {
      {root + "/base/real/link/x", base, platform::NewFileResult::Link},
      {root + "/base\\real\\link\\y", base, platform::NewFileResult::Link},
      {root + "/base/top/z", base, platform::NewFileResult::Link},
      {root + "/base/real/link", base, platform::NewFileResult::AlreadyExists},
      {root + "/base/real/missing/x", base, platform::NewFileResult::CreateFailed},
      // The base itself may be a link, and so may levels of the base.
      {root + "/via\\real/ok", root.size() + 5, platform::NewFileResult::Written},
      {root + "/base/top/w", root.size() + 10, platform::NewFileResult::Written},
  };
  FileWriters writers(2);
  for (std::size_t i = 0; i < cases.size(); ++i) writers.Submit({i, cases[i].path, bytes, cases[i].base_length});
  std::map<std::size_t, std::optional<platform::NewFileResult>> outcomes;
  while (outcomes.size() < cases.size()) {
    for (const FileWriteResult& result : writers.Collect(true)) outcomes[result.id] = result.outcome;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outcomes.at(i), cases[i].outcome) << cases[i].path;
  }
  EXPECT_EQ(ListTree(dir.path()), (std::set<std::string>{"base/", "base/real/", "base/real/link@", "base/real/ok",
                                                        "base/top@", "elsewhere/", "elsewhere/w", "via@"}));
}

// ---- Names with colons --------------------------------------------------------

// A colon is an ordinary character of a POSIX file name, so an archive the
// tool made of such files unpacks again; the Windows build refuses it as a
// character Windows does not hold in a name.
TEST(ColonNameE2E, RoundTripsOnPosixAndIsRefusedOnWindows) {
  TempDir dir;
  WriteArchive(dir / "a.zra", {.entries = {StoredFile("man/Dpkg::Build::Info.3perl.gz", "gz"),
                                            StoredFile("foo:/bar/baz", "deep")}});
  const ToolRun run = RunTool({"-u", "a.zra", "out"}, dir.path());
  if (ToolIsWindowsBuild()) {
    EXPECT_TRUE(PrintedExactly(
        run,
        {"Reading file structure...", "Error: \"man/Dpkg::Build::Info.3perl.gz\" cannot be unpacked on this system: "
                                      "':' is not allowed in a Windows file name"},
        1));
    EXPECT_EQ(dir.Listing(), std::set<std::string>{"a.zra"});
    return;
  }
  EXPECT_TRUE(PrintedExactly(run,
                             Lines({kHeader,
                                    {"Creating: foo:/bar/", "Creating: man/"},
                                    kExtracting,
                                    {" 33.33%: man/Dpkg::Build::Info.3perl.gz", "100.00%: foo:/bar/baz", "Unpacked 2 files, 6 B", "Done!"}}),
                             0));
  EXPECT_EQ(ReadFileBytes(dir / "out/man/Dpkg::Build::Info.3perl.gz"), "gz");
  EXPECT_EQ(ReadFileBytes(dir / "out/foo:/bar/baz"), "deep");
}

TEST(ColonNameE2E, FilesMadeByCreateUnpackAgain) {
  if (ToolIsWindowsBuild()) GTEST_SKIP() << "Windows names cannot hold a colon";
  TempDir dir;
  dir.WriteFile("src/man/Dpkg::Build::Info.3perl.gz", "gz bytes");
  dir.WriteFile("src/a:/b:c", "colons");
  ASSERT_EQ(RunTool({"-c", "src", "a.zra"}, dir.path()).exit_status, 0);
  const ToolRun run = RunTool({"-u", "a.zra", "out"}, dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "out/man/Dpkg::Build::Info.3perl.gz"), "gz bytes");
  EXPECT_EQ(ReadFileBytes(dir / "out/a:/b:c"), "colons");
}

// ---- An archive path that names a directory -----------------------------------

TEST(DirectoryAsArchiveE2E, RefusedAsAnInputThatCannotBeOpened) {
  TempDir dir;
  dir.MakeDirectories("d.zra");
  const ToolRun run = RunTool({"-u", "d.zra", "out"}, dir.path());
  EXPECT_TRUE(PrintedExactly(
      run, {"Reading file structure...", "Error: Cannot open input file \"d.zra\": it is a directory"}, 1));
  EXPECT_EQ(dir.Listing(), std::set<std::string>{"d.zra/"});
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// The file unpack's own thread writes is opened level by level without
// following links past the output directory, so a level swapped for a link
// after the check is refused all the same; a link is never written through.
TEST(CreateFileBelow, NeverWritesThroughALinkPastTheBase) {
  TempDir tmp;
  tmp.WriteFile("elsewhere/victim", "keep");
  tmp.MakeDirectories("out/real");
  namespace fs = std::filesystem;
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "out/dir");
  fs::create_symlink(tmp / "elsewhere/victim", tmp / "out/file");
  const std::string base = (tmp / "out").string();
  struct Case {
    std::string path;
    bool link;
  };
  for (const Case& c : {Case{base + "\\dir/victim", true}, Case{base + "\\file", true},
                        Case{base + "\\real/new.txt", false}}) {
    bool through_link = false;
    platform::File file = platform::CreateFileBelow(c.path, base.size() + 1, through_link);
    EXPECT_EQ(through_link, c.link) << c.path;
    EXPECT_EQ(file.IsOpen(), !c.link) << c.path;
    if (file.IsOpen()) {
      file.Write("new", 3);
      file.Close();
    }
  }
  EXPECT_EQ(ReadFileBytes(tmp / "elsewhere/victim"), "keep");
  EXPECT_EQ(ReadFileBytes(tmp / "out/real/new.txt"), "new");
}

}  // namespace
}  // namespace zra::test
