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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fs/file_writers.hpp"
#include "fs/output_tree.hpp"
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

// A writer, or the job's thread, meets a directory link only when a level
// is swapped for one after the tree made it. A level the tree still holds
// open keeps taking the files into the directory it opened; one it let go
// (it keeps 256 open) is opened again without following the link, and
// nothing is made through it.
TEST(FileWritersLinks, LevelSwappedForALinkOnceLetGoIsRefused) {
  TempDir dir;
  dir.MakeDirectories("elsewhere");
  // 300 levels, made in the order of their names: d0 first (let go by the
  // end), d99 last (still open).
  std::vector<std::string> stored;
  for (int i = 0; i < 300; ++i) stored.push_back("d" + std::to_string(i) + "/x");
  const std::size_t d0 = 0, d99 = 99;
  stored.push_back("d0/large");  // 300: a file a writer writes piece by piece
  stored.push_back("d0/job");    // 301: the job's thread's own file
  const std::vector<std::string_view> names(stored.begin(), stored.end());
  const std::string out = (dir / "out").string();
  const OutputTree tree(out, names, [](const std::string&) {});
  for (const char* level : {"d0", "d99"}) {
    fs::rename(dir / "out" / level, dir / (std::string("aside-") + level));
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / level);
  }
  const auto path = [&](std::size_t index) { return out + "/" + stored[index]; };
  const std::vector<std::uint8_t> bytes = {'b'};
  FileWriters writers(2);
  writers.Submit({FileWrite{0, path(d0), bytes, &tree, d0}, FileWrite{1, path(d99), bytes, &tree, d99},
                  FileWrite{2, path(300), {}, &tree, 300, [](platform::File output) { output.Close(); }, 1}});
  std::map<std::size_t, std::optional<platform::NewFileResult>> outcomes;
  while (outcomes.size() < 3) {
    for (const FileWriteResult& result : writers.Collect(true)) outcomes[result.id] = result.outcome;
  }
  EXPECT_EQ(outcomes.at(0), platform::NewFileResult::Link);
  EXPECT_EQ(outcomes.at(1), platform::NewFileResult::Written);
  EXPECT_EQ(outcomes.at(2), platform::NewFileResult::Link);
  try {
    tree.CreateFile(301, path(301));
    ADD_FAILURE() << "the job's file was made through the link";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write through a link: \"" + path(301) + "\"");
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "made through a link";
  EXPECT_EQ(ReadFileBytes(dir / "aside-d99/x"), "b");
  EXPECT_TRUE(fs::is_empty(dir / "aside-d0"));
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
