// The Windows build settles what stopped runs left beside an archive: a
// temporary file of a create that was stopped goes, one that a running
// create holds stays; a journal that belongs to another archive is removed
// and never applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "archive/journal.hpp"
#include "ops/operations.hpp"
#include "platform/file.hpp"
#include "support/archive_builder.hpp"
#include "win_temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

// Binary mode matters on Windows, where text mode would change line ends and spoil the byte
// comparisons. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are written and no handle
// is left open when the next call looks at the file.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the jobs print, line by line.
class CapturedConsole {
 public:
  CapturedConsole() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  // Must run before sink_ is destroyed, or std::cout would keep a pointer to a dead buffer.
  ~CapturedConsole() { std::cout.rdbuf(saved_); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(sink_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Declared before saved_, whose initializer already hands this stream's buffer to std::cout.
  std::ostringstream sink_;
  std::streambuf* saved_;
};

struct Fixture {
  zra::testing::WinTempDir tmp;
  // Built from tmp, which therefore has to be declared first.
  std::string archive = tmp.Path() + "\\data.zra";
  std::string bytes;
  Fixture() {
    fs::create_directories(tmp.Path() + "\\src");
    WriteAll(tmp.Path() + "\\src\\a.txt", TextBytes(100000, 1));
    // Swallows what the create prints until the constructor ends, so tests capture just their own
    // job.
    CapturedConsole quiet;
    CreateArchive(tmp.Path() + "\\src", archive, CodecKind::Zlib);
    bytes = ReadAll(archive);
  }
};

TEST(WinSettle, AStoppedCreatesTemporaryFileGoesARunningOnesStays) {
  Fixture f;
  std::string running_path;
  // Stays open until the test ends; closing it earlier would make it look like the stale file
  // below.
  platform::File running = platform::File::CreateTemporaryBeside(f.archive, running_path);
  ASSERT_TRUE(running.IsOpen());
  const std::string stale = f.archive + ".tmp0stale00";
  WriteAll(stale, "left by a create that was stopped");
  std::vector<std::string> lines;
  {
    CapturedConsole console;
    UnpackArchive(f.archive, f.tmp.Path() + "\\out", CodecKind::Zlib);
    lines = console.Lines();
  }
  ASSERT_FALSE(lines.empty());
  // As the first line, the removal is reported ahead of the job's other output.
  EXPECT_EQ(lines[0], "Removed \"" + stale + "\": the unfinished archive of an interrupted create");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running_path));
}

TEST(WinSettle, AJournalOfAnotherArchiveIsRemovedAndNeverApplied) {
  Fixture f;
  const std::string other = f.tmp.Path() + "\\other.zra";
  const BuiltArchive built = BuildArchive({.entries = {StoredFile("b.bin", RandomBytes(300000, 2))}});
  WriteAll(other, std::string(built.bytes.begin(), built.bytes.end()));
  {
    platform::File in(other, platform::OpenMode::Read);
    platform::File journal(f.archive + "-journal", platform::OpenMode::CreateNew);
    ASSERT_TRUE(in.IsOpen() && journal.IsOpen());
    const std::uint64_t size = in.Size();
    // The ranges are the first 400 and the last 16 bytes of the other archive.
    WriteJournal(journal, in, size, NormalizeRanges({{0, 400}, {size - 16, 16}}, size));
    journal.Close();
  }
  std::vector<std::string> lines;
  {
    CapturedConsole console;
    UnpackArchive(f.archive, f.tmp.Path() + "\\out", CodecKind::Zlib);
    lines = console.Lines();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Removed \"" + f.archive + "-journal\": it belongs to an earlier archive");
  EXPECT_FALSE(fs::exists(f.archive + "-journal"));
  // Compared inside EXPECT_TRUE so that a failure does not print whole archives.
  EXPECT_TRUE(ReadAll(f.archive) == f.bytes);
  EXPECT_TRUE(ReadAll(f.tmp.Path() + "\\out\\a.txt") == TextBytes(100000, 1));
}

}  // namespace
}  // namespace zra::test
