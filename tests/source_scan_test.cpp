// The source scan on real directory trees: which files get keys, under which
// names, with which sizes, and in which order.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fs/source_scan.hpp"
#include "platform/fault_seam.hpp"
#include "support/temp_dir.hpp"

namespace zra::test {
namespace {

namespace fs = std::filesystem;

using Listed = std::vector<std::pair<std::string, std::uint64_t>>;

class SourceScan : public ::testing::Test {
 protected:
  // Scans `top` as the top-level directory, the way create calls it.
  static Listed Scan(const std::string& top) {
    SourceFileMap files;
    ScanSourceTree(top, files);
    return Listed(files.begin(), files.end());
  }
  std::string Top(const std::string& relative = "in") const { return (dir_ / relative).string(); }

  TempDir dir_;
};

// Plain unsigned byte order: '-' and '.' before '/', '/' before digits,
// upper case before '_' before lower case, bytes >= 0x80 after all ASCII.
TEST_F(SourceScan, OrdersNamesByUnsignedBytes) {
  const Listed expected = {{"A.bin", 1},  {"B/x", 2}, {"_a", 3}, {"a-b", 4},
                           {"a.bin", 5},  {"a/b", 6}, {"a0", 7}, {"\xC3\xA9t\xC3\xA9", 8}};
  // Written in an order unrelated to the expected one.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
    dir_.WriteFile("in/" + it->first, std::string(it->second, 'x'));
  }
  EXPECT_EQ(Scan(Top()), expected);
}

TEST_F(SourceScan, NestedFilesGetRelativeNamesAndDirectoriesNoKeys) {
  dir_.WriteFile("in/sub/deeper/x.dat", "12345");
  dir_.WriteFile("in/top.txt", "");
  dir_.MakeDirectories("in/empty");
  dir_.MakeDirectories("in/sub/also/empty/too");
  EXPECT_EQ(Scan(Top()), (Listed{{"sub/deeper/x.dat", 5}, {"top.txt", 0}}));
}

TEST_F(SourceScan, TreeOfEmptyDirectoriesYieldsNothing) {
  dir_.MakeDirectories("in/a/b/c");
  dir_.MakeDirectories("in/d");
  EXPECT_EQ(Scan(Top()), Listed{});
}

// The top level may be written with either separator, or end in a
// directory reached through "." and ".."; the names stay relative to it.
TEST_F(SourceScan, TopDirectorySpellingDoesNotChangeNames) {
  dir_.WriteFile("in/data/sub/f.bin", "abc");
  dir_.WriteFile("in/data/g", "defg");
  const Listed expected = {{"g", 4}, {"sub/f.bin", 3}};
  std::string backslashed = Top("in/data");
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  for (const std::string& top : {Top("in/data"), Top() + "\\data", backslashed, Top("in/./data/sub/..")}) {
    SCOPED_TRACE(top);
    EXPECT_EQ(Scan(top), expected);
  }
}

TEST_F(SourceScan, TopThatIsNoDirectoryYieldsNothingAndNoError) {
  dir_.WriteFile("plain.txt", "not a directory");
  for (const std::string& top : {Top("missing"), Top("missing/deeper"), Top("plain.txt"), std::string()}) {
    SCOPED_TRACE(top);
    EXPECT_EQ(Scan(top), Listed{});
  }
}

// A backslash separates levels in every path the scan forms, so a file
// whose own name holds one is asked for under another path and skipped.
TEST_F(SourceScan, LinksAreFollowedAndOtherTypesSkipped) {
  dir_.WriteFile("in/real.bin", "1234567");
  dir_.WriteFile("elsewhere/x/y", "12");
  fs::create_symlink("real.bin", dir_ / "in/to_file");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "in/to_dir");
  fs::create_symlink("nothing-here", dir_ / "in/dangling");
  ASSERT_EQ(::mkfifo((dir_ / "in/fifo").c_str(), 0644), 0);
  EXPECT_EQ(Scan(Top()), (Listed{{"real.bin", 7}, {"to_dir/x/y", 2}, {"to_file", 7}}));
}

// Directory links back to the top level, to a parent and to the directory
// itself are not descended into again; a link to a directory that is not
// on the current path is.
TEST_F(SourceScan, DirectoryLinkCyclesTerminateAndListEachFileOnce) {
  dir_.WriteFile("in/f", "f");
  dir_.WriteFile("in/d/g", "gg");
  dir_.WriteFile("in/d/e/h", "hhh");
  fs::create_directory_symlink(dir_ / "in", dir_ / "in/d/e/to_top");
  fs::create_directory_symlink("..", dir_ / "in/d/up");
  fs::create_directory_symlink(".", dir_ / "in/d/e/self");
  fs::create_directory_symlink("d/e", dir_ / "in/alias");
  EXPECT_EQ(Scan(Top()), (Listed{{"alias/h", 3}, {"d/e/h", 3}, {"d/g", 2}, {"f", 1}}));
}

// Directories are listed on several threads; the result is that of one
// thread, whatever the number, also with links and cycles in the tree.
TEST_F(SourceScan, ThreadCountDoesNotChangeTheResult) {
  Listed expected;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 5; ++b) {
      for (int c = 0; c < 4; ++c) {
        const std::string name = "d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(c);
        const std::uint64_t size = static_cast<std::uint64_t>(a * 20 + b * 4 + c);
        dir_.WriteFile("in/" + name, std::string(size, 'x'));
        expected.emplace_back(name, size);
      }
    }
  }
  fs::create_directory_symlink("../../d1", dir_ / "in/d0/e0/to_d1");
  fs::create_directory_symlink("..", dir_ / "in/d2/e1/up");
  for (int c = 0; c < 4; ++c) {
    for (int b = 0; b < 5; ++b) {
      expected.emplace_back("d0/e0/to_d1/e" + std::to_string(b) + "/f" + std::to_string(c), 20 + b * 4 + c);
    }
  }
  std::sort(expected.begin(), expected.end());

  const std::string top = Top();
  for (unsigned threads : {1u, 2u, 7u, 32u}) {
    SCOPED_TRACE(threads);
    SourceFileMap files;
    ScanSourceTree(top, files, threads);
    EXPECT_EQ(Listed(files.begin(), files.end()), expected);
  }
}

// A name already in the map keeps its size, as one walk in order would.
TEST_F(SourceScan, NameAlreadyPresentKeepsItsFirstSize) {
  dir_.WriteFile("in/a/b", "12345");
  dir_.WriteFile("in/c", "1");
  SourceFileMap files{{"a/b", 99}};
  const std::string top = Top();
  ScanSourceTree(top, files, 4);
  EXPECT_EQ(Listed(files.begin(), files.end()), (Listed{{"a/b", 99}, {"c", 1}}));
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// What keeps a file from being stored ends the scan with an error naming
// it, so that create and replace stop before writing anything instead of
// leaving files out without a word.
class SourceScanRefusal : public ::testing::Test {
 protected:
  std::string ScanError(const std::string& top) {
    SourceFileMap files;
    try {
      ScanSourceTree(top, files);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }
  TempDir dir_;
};

TEST_F(SourceScanRefusal, ADirectoryThatCannotBeListed) {
  dir_.WriteFile("in/a.txt", "a");
  dir_.WriteFile("in/sub/b.txt", "b");
  const std::string top = (dir_ / "in").string();
  // The first listing is the top's, the second the subdirectory's; one
  // thread, so that the order of listings is the walk's.
  struct Case {
    std::uint64_t nth;
    std::string message;
  };
  // Levels below the top are named as the scan forms their paths, with
  // the system's separator.
  // The injected failure reports the system's input/output error.
  const std::string reason = std::strerror(EIO);
  for (const Case& c : {Case{1, "Cannot list directory \"" + top + "\": " + reason},
                        Case{2, "Cannot list directory \"" + top + "/sub\": " + reason}}) {
    SourceFileMap files;
    platform::ArmFault(platform::FaultPoint::List, c.nth, platform::FaultAction::Fail);
    std::string error;
    try {
      ScanSourceTree(top, files, 1);
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
    platform::DisarmFault();
    EXPECT_EQ(error, c.message) << c.nth;
  }
  // A top that is no directory lists nothing and is no error.
  EXPECT_EQ(ScanError((dir_ / "absent").string()), "");
  EXPECT_EQ(ScanError((dir_ / "in/a.txt").string()), "");
}

TEST_F(SourceScanRefusal, ANameWithABackslashOrAPathTooLongToOpen) {
  dir_.WriteFile("in/a\\b.txt", "x");
  const std::string in = (dir_ / "in").string();
  EXPECT_EQ(ScanError((dir_ / "in").string()),
            "Cannot store \"" + in + "/a\\\\b.txt\": its name holds a backslash, which separates levels in an archive");

  // A tree deeper than a path may be long: made one level at a time, from
  // inside the level before.
  const fs::path here = fs::current_path();
  fs::create_directories(dir_ / "deep");
  fs::current_path(dir_ / "deep");
  const std::string level(200, 'd');
  for (int i = 0; i < 25; ++i) {
    fs::create_directory(level);
    fs::current_path(level);
  }
  { std::ofstream("f.bin") << "f"; }
  fs::current_path(here);
  const std::string error = ScanError((dir_ / "deep").string());
  EXPECT_EQ(error.rfind("Cannot store \"", 0), 0u) << error;
  EXPECT_NE(error.find("\": File name too long"), std::string::npos) << error;
  // The temporary directory's own removal cannot reach that deep either.
  fs::current_path(dir_ / "deep");
  std::error_code ignored;
  fs::remove_all(level, ignored);
  fs::current_path(here);
}

}  // namespace
}  // namespace zra::test

namespace zra::test {
namespace {

// A colon is an ordinary character of names outside Windows: a directory
// whose name ends in one is a level like any other, and its files are kept.
TEST(SourceScanNames, ADirectoryEndingInAColonIsAnOrdinaryLevel) {
  TempDir dir;
  dir.WriteFile("in/foo:/bar.txt", "bar");
  dir.WriteFile("in/Dpkg::Build::Info.3perl.gz", "gz");
  SourceFileMap files;
  const std::string top = (dir / "in").string();
  ScanSourceTree(top, files);
  EXPECT_EQ(files, (SourceFileMap{{"Dpkg::Build::Info.3perl.gz", 2}, {"foo:/bar.txt", 3}}));
}

}  // namespace
}  // namespace zra::test
